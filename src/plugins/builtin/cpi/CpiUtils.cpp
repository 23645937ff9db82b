/*
 * Supplies the stateless helpers behind CPI files: line output, instruction set names and sizes,
 * wildcard matching and path handling. Set names sit in one table indexed by the enum value, so
 * both directions of translation read the same strings. Instruction size comes either from a
 * concrete opcode or from a class's mask, value and prohibited pairs, and both ways test the same
 * three prefixes. An unknown set name is reported and answered with a fallback, while an enum
 * value outside the defined ones throws.
 */
#include "plugins/builtin/cpi/CpiUtils.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace CPIPerClass {

// Text and line end are joined first so that they reach the stream in one insertion; with two,
// output from another thread could land between them.
void reportErrorLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::cerr << line << std::flush;
}

void reportInfoLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::cout << line << std::flush;
}

namespace Utils {
namespace {

// The order must follow EnumInstructSet: GetInstructSet casts the index to the enum, and
// GetInstructSetName indexes with the enum value.
constexpr std::array<const char*, kInstructSetCount> kSetNames = {"R32", "R64", "Quill", "QXE"};
constexpr const char* kInvalidSetName = "MAX Instruct Set (alias Invalid Instruct Set)";
constexpr const char* kUnknownSizeSet = "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:";

// The top five bits of a 32-bit Quill or QXE instruction's first halfword, in the order in which they are tried.
constexpr uint32_t kPrefixMask = 0xF8000000u;
constexpr std::array<uint32_t, 3> kLongPrefixes = {0xE8000000u, 0xF0000000u, 0xF8000000u};
constexpr uint32_t kLowHalfword = 0x0000FFFFu;

constexpr std::array<const char*, 19> kBuiltInCpuTypes = {
    "Zyn_Pellon-Tovel",  "Zyn_Pellon-Brisa",  "Zyn_Pellon-Kesh",   "Zyn_Pellon-Lunde",  "Zyn_Pellon-Lunet",
    "Zyn_Pellon-Osker",  "Zyn_Pellon-Ibbet",  "Zyn_Pellon-Tarrow", "Zyn_Pellon-Pirn",   "Zyn_Pellon-Sorrel",
    "Zyn_Pellon-Vantel", "Zyn_Pellon-Wend",   "Zyn_Pellon-Darrow", "Zyn_Pellon-Dasset", "Zyn_Pellon-Fenn",
    "Zyn_Pellon-Gile",   "Zyn_Pellon-Hobbet", "Zyn_Pellon-Hobbin", "Zyn_Pellon-Ulla",
};

// Called after switches that return for each enumerator, so it is reached by a value cast from
// some other integer, such as 7. It must not return, because its callers have no result to give at
// that point.
[[noreturn]] void brokenSetValue() {
    reportErrorLine("Unknown Enum Instruction Set Value");
    throw std::runtime_error("Error with broken CPIPerClass::Utils::EnumInstructSet values");
}

bool hasLongPrefix(uint32_t opcode) {
    const uint32_t top = opcode & kPrefixMask;
    return std::find(kLongPrefixes.begin(), kLongPrefixes.end(), top) != kLongPrefixes.end();
}

void reportUnknownSet(std::string_view name) {
    std::string text = "Unknown Instruction Set : '";
    text += name;
    text += '\'';
    reportErrorLine(text);
}

}  // namespace

EnumInstructSet GetInstructSet(std::string_view name) {
    if (name == "*") {
        return AnyInstructSet;
    }
    for (int set = 0; set < kInstructSetCount; ++set) {
        if (name == kSetNames[set]) {
            return static_cast<EnumInstructSet>(set);
        }
    }
    // The alias is matched outside the table, so a set read as "Q32" is printed as "Quill" from
    // then on.
    if (name == "Q32") {
        return Quill;
    }
    reportUnknownSet(name);
    return InvalidInstructSet;
}

const char* GetInstructSetName(EnumInstructSet set) {
    switch (set) {
    case R32:
    case R64:
    case Quill:
    case QXE:
        return kSetNames[set];
    case InvalidInstructSet:
        return kInvalidSetName;
    case AnyInstructSet:
        return "*";
    }
    brokenSetValue();
}

uint32_t GetInstructionSize(uint32_t opcode, EnumInstructSet set) {
    switch (set) {
    case R32:
    case R64:
    case AnyInstructSet:
        return 4;
    case Quill:
    case QXE:
        // For example, 0xF0001234 starts with the prefix 0xF0000000 and takes 4 bytes, while
        // 0x00001234 has no prefix and takes 2.
        return hasLongPrefix(opcode) ? 4 : 2;
    case InvalidInstructSet:
        reportErrorLine(std::string(kUnknownSizeSet) + kInvalidSetName);
        return 4;
    }
    brokenSetValue();
}

uint32_t GetInstructionSize(uint32_t mask, uint32_t value, const ProhibitedList& prohibited, std::string_view setName) {
    if (setName == "*" || setName == "R32" || setName == "R64") {
        return 4;
    }
    if (setName != "Quill" && setName != "QXE" && setName != "Q32") {
        reportUnknownSet(setName);
        reportErrorLine(std::string(kUnknownSizeSet) + std::string(setName));
        return 4;
    }
    // A class that neither fixes nor prohibits a bit of the upper halfword is taken as 16-bit. One
    // pair with mask 0xF8000000 is enough to go on to the prefix test, even if the class mask is
    // 0x0000FF00.
    const bool shortOnly =
        (mask & ~kLowHalfword) == 0 &&
        std::all_of(prohibited.begin(), prohibited.end(), [](auto& p) { return (p.mask & ~kLowHalfword) == 0; });
    if (shortOnly) {
        return 2;
    }
    for (uint32_t prefix : kLongPrefixes) {
        // A prefix stays possible when it agrees with the class in the top bits that the class
        // fixes. With mask 0xF8000000 and value 0xF0000000, the prefix 0xE8000000 is skipped and
        // 0xF0000000 fits, which gives 4.
        if ((prefix & mask & kPrefixMask) != (value & kPrefixMask)) {
            continue;
        }
        const bool ruledOut = std::any_of(prohibited.begin(), prohibited.end(), [prefix](const ProhibitedPair& p) {
            const uint32_t top = p.mask & kPrefixMask;
            // A pair that fixes none of the top five bits says nothing about a prefix. Without the
            // test for zero, such a pair would compare 0 with 0 and rule out all three.
            return top != 0 && (top & prefix) == (p.value & kPrefixMask);
        });
        if (!ruledOut) {
            return 4;
        }
    }
    reportErrorLine(
        "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction");
    return 2;
}

bool SetsOverlap(EnumInstructSet a, EnumInstructSet b) {
    // This is not an equivalence: R32 and R64 both overlap "any" but not each other, so the result
    // cannot serve to group sets.
    return a == AnyInstructSet || b == AnyInstructSet || a == b;
}

bool CpuTypeMatches(std::string_view a, std::string_view b) {
    return a == kAnyCpuType || b == kAnyCpuType || a == b;
}

bool IsBuiltInCpuType(std::string_view name) {
    return std::find(kBuiltInCpuTypes.begin(), kBuiltInCpuTypes.end(), name) != kBuiltInCpuTypes.end();
}

bool ProhibitedSetsEqual(const ProhibitedList& a, const ProhibitedList& b) {
    // Without the size test, a list would count as equal to a longer one that contains it.
    if (a.size() != b.size()) {
        return false;
    }
    return std::all_of(a.begin(), a.end(),
                       [&b](const ProhibitedPair& pair) { return std::find(b.begin(), b.end(), pair) != b.end(); });
}

std::string GetDirectory(std::string_view path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator));
}

std::string JoinPath(std::string_view directory, std::string_view fileName) {
    std::string joined(directory);
    joined += static_cast<char>(std::filesystem::path::preferred_separator);
    joined += fileName;
    return joined;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // Directories are refused first because some platforms let a stream open one. The error_code
    // overload does not throw; if the query fails, the attempt to open the file decides.
    if (std::filesystem::is_directory(path, error)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    return file.is_open() && file.good();
}

}  // namespace Utils
}  // namespace CPIPerClass
