#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Instruction sets, instruction sizes, CPU type names and the path helpers of the include search, shared by the CPI
// file parser, its record store, the class trees and the profile database. Every message of these modules is one line
// on standard error, written at once and flushed.
namespace CPIPerClass {

// One prohibited region of a class: an opcode with (opcode & mask) == value is not in the class.
struct ProhibitedPair {
    uint32_t mask = 0;
    uint32_t value = 0;
    friend bool operator==(const ProhibitedPair&, const ProhibitedPair&) = default;
};
using ProhibitedList = std::vector<ProhibitedPair>;

// Writes text and a line end to standard error and flushes.
void reportErrorLine(std::string_view text);
// Writes text and a line end to standard output and flushes.
void reportInfoLine(std::string_view text);

namespace Utils {

// The four instruction sets double as the indices of a profile's trees.
enum EnumInstructSet : uint32_t {
    R32 = 0,
    R64 = 1,
    Quill = 2,
    QXE = 3,
    InvalidInstructSet = 4,
    AnyInstructSet = 5,
};

inline constexpr int kInstructSetCount = 4;
inline constexpr const char* kAnyCpuType = "*";

// The set of a name as written in CPI files: "R32", "R64", "Quill" (alias "Q32"), "QXE" or "*". An unknown name
// prints "Unknown Instruction Set : '<name>'" and gives InvalidInstructSet.
EnumInstructSet GetInstructSet(std::string_view name);

// The printed name of a set. A value outside 0 to 5 is an internal fault: it prints a line and throws
// std::runtime_error.
const char* GetInstructSetName(EnumInstructSet set);

// The size in bytes (2 or 4) of the instruction in an opcode word. Quill and QXE keep a 16-bit instruction in the low
// halfword and mark a 32-bit one by one of three 5-bit prefixes in the top bits.
uint32_t GetInstructionSize(uint32_t opcode, EnumInstructSet set);

// The size of the instructions that a class admits, from its encoding; prints a line for an unknown set name (and
// gives 4) or for a class that no 32-bit prefix can begin (and gives 2).
uint32_t GetInstructionSize(uint32_t mask, uint32_t value, const ProhibitedList& prohibited, std::string_view setName);

// Whether two set values overlap: either is "any", or both are equal.
bool SetsOverlap(EnumInstructSet a, EnumInstructSet b);

// Whether two CPU type names match: either is "*", or both are equal.
bool CpuTypeMatches(std::string_view a, std::string_view b);

// Whether the name is one of the CPU types that every CPI file knows.
bool IsBuiltInCpuType(std::string_view name);

// Whether both lists hold the same number of pairs and every pair of a occurs in b, in any order.
bool ProhibitedSetsEqual(const ProhibitedList& a, const ProhibitedList& b);

// The text before the last '\' or '/', or the empty text when there is neither.
std::string GetDirectory(std::string_view path);

// directory, the platform's path separator and fileName; the separator is added even to an empty directory.
std::string JoinPath(std::string_view directory, std::string_view fileName);

// Whether the path names a regular, readable file (a directory is not one).
bool FileExists(const std::string& path);

}  // namespace Utils
}  // namespace CPIPerClass
