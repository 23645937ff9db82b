#include "plugins/builtin/cpi/CpiParser.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "plugins/builtin/cpi/CpiAttributes.h"
#include "plugins/builtin/cpi/CpiMixIns.h"
#include "support/util/Environment.h"

namespace CPIPerClass {
namespace {

constexpr const char* kLibraryHomeVariable = "KTLIB_HOME";
constexpr size_t kReadChunk = 64 * 1024;

// The whole file, or false when it cannot be opened or read; a directory is not a readable file.
bool readFile(const char* path, std::string& data) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    std::string chunk(kReadChunk, '\0');
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
        data.append(chunk.data(), static_cast<size_t>(file.gcount()));
        if (file.eof()) {
            break;
        }
    }
    return !file.bad();
}

size_t skipBlanks(std::string_view text, size_t position) {
    while (position < text.size() && isBlank(text[position])) {
        ++position;
    }
    return position;
}

// The text after the keyword when the line, after leading blanks, begins with it.
std::optional<std::string_view> afterKeyword(std::string_view line, std::string_view keyword) {
    const std::string_view rest = line.substr(skipBlanks(line, 0));
    if (rest.substr(0, keyword.size()) != keyword) {
        return std::nullopt;
    }
    return rest.substr(keyword.size());
}

struct Statement {
    std::string_view name;        // empty when missing
    std::string_view attributes;  // everything after the name
};

Statement GetStatementName(std::string_view remainder) {
    const size_t begin = skipBlanks(remainder, 0);
    size_t end = begin;
    while (end < remainder.size() && !isBlank(remainder[end])) {
        ++end;
    }
    return {remainder.substr(begin, end - begin), remainder.substr(end)};
}

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool hasInvalidNameCharacter(std::string_view name) {
    return !std::all_of(name.begin(), name.end(), isNameCharacter);
}

// Include paths may be written with either separator; where '\' is not one, it becomes '/'.
std::string toPlatformPath(std::string path) {
    if constexpr (std::filesystem::path::preferred_separator != '\\') {
        std::replace(path.begin(), path.end(), '\\', '/');
    }
    return path;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

int32_t CPIPerClassParser::ParseFile(const char* path, const CpiFileContents* context) {
    IncludeChain chain;
    return parseFile(path, context, chain);
}

int32_t CPIPerClassParser::parseFile(const char* path, const CpiFileContents* context, IncludeChain& chain) {
    fileName_ = path != nullptr ? path : "";
    std::string data;
    if (path == nullptr || !readFile(path, data)) {
        ReportFileError("File could not be opened");
        return -1;
    }
    chain.push_back({fileName_, fileName_});
    chain_ = &chain;
    struct PopOnExit {
        IncludeChain& chain;
        ~PopOnExit() { chain.pop_back(); }
    } pop{chain};

    int lineNumber = 0;
    size_t position = 0;
    while (position < data.size()) {
        const size_t newline = data.find('\n', position);
        const size_t end = newline == std::string::npos ? data.size() : newline;
        std::string_view line(data.data() + position, end - position);
        position = newline == std::string::npos ? data.size() : newline + 1;
        ++lineNumber;
        // One carriage return ends a line written with CRLF; messages show the line without it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!ParseLine(line, lineNumber)) {
            reportErrorLine("ERROR [" + fileName_ + ", Line:" + std::to_string(lineNumber) + "] \"" +
                            std::string(line) + "\" Line Contains Errors");
            return -1;
        }
    }
    if (!ApplyMixIns(contents_, context)) {
        return -1;
    }
    if (!contents_.SortAndCheckAmbiguity()) {
        reportErrorLine("Failed to sort or deal with ambiguity");
        return -1;
    }
    return 0;
}

bool CPIPerClassParser::ParseLine(std::string_view line, int lineNumber) {
    line_ = line;
    lineNumber_ = lineNumber;
    const size_t first = skipBlanks(line, 0);
    if (first == line.size() || line[first] == '#') {
        return true;
    }
    return ParseDefineCpi(line) || ParseDefineClass(line) || ParseDefineGroup(line) || ParseMapCpu(line) ||
           ParseDefineCpuType(line) || ParseDefaults(line) || ParseInclude(line) || ParseDefineMixIn(line);
}

int CPIPerClassParser::CountAttributes(const AttributeText& attributes) {
    const AttributeText::Count count = attributes.CountAttributes();
    if (count.error != nullptr) {
        ReportError(count.error);
    }
    return count.count;
}

std::optional<std::vector<std::string>> CPIPerClassParser::GetStringListAttribute(const AttributeText& attributes,
                                                                                  std::string_view name) {
    AttributeText::List list = attributes.GetStringListAttribute(name);
    if (list.illFormed) {
        ReportFileError("Ill Formed Comma-separated list");
    }
    return std::move(list.items);
}

bool CPIPerClassParser::GetCpiAttributes(const AttributeText& attributes, CpiAttributes& out) {
    const int count = CountAttributes(attributes);
    if (count != 2 && count != 3) {
        ReportLineError("Should have attributes ISet and Cpi with optional attribute CpuType.");
        return false;
    }
    const std::optional<std::string> iset = attributes.GetStringAttribute("ISet");
    if (!iset) {
        ReportError("Missing ISet attribute");
        return false;
    }
    const std::optional<double> cpi = attributes.GetNumberAttribute("Cpi");
    if (!cpi) {
        ReportError("Missing Cpi attribute");
        return false;
    }
    if (!(*cpi > 0.0)) {
        ReportLineError("Cpi needs to be a positive non-zero number");
        return false;
    }
    std::optional<std::string> cpuType = attributes.GetStringAttribute("CpuType");
    if (!cpuType) {
        if (count == 3) {
            ReportLineError("Unknown attribute present. Accepts ISet, Cpi and CpuType");
            return false;
        }
        cpuType = Utils::kAnyCpuType;
    }
    out = {*iset, *cpuType, *cpi};
    return true;
}

bool CPIPerClassParser::ParseDefineCpi(std::string_view line) {
    const auto remainder = afterKeyword(line, "DefineCpi");
    if (!remainder) {
        return false;
    }
    const Statement statement = GetStatementName(*remainder);
    if (statement.name.empty()) {
        ReportError("Missing Instruction Class Name property");
        return false;
    }
    CpiAttributes cpi;
    if (!GetCpiAttributes(AttributeText(statement.attributes), cpi)) {
        return false;
    }
    return contents_.AddClassCpi(std::string(statement.name), cpi.iset, cpi.cpuType, cpi.cpi);
}

bool CPIPerClassParser::ParseDefineClass(std::string_view line) {
    const auto remainder = afterKeyword(line, "DefineClass");
    if (!remainder) {
        return false;
    }
    const Statement statement = GetStatementName(*remainder);
    if (hasInvalidNameCharacter(statement.name)) {
        ReportError("Invalid Instruction class name. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    if (statement.name.empty()) {
        ReportError("Missing Instruction Class Name property");
        return false;
    }
    const AttributeText attributes(statement.attributes);
    const auto mask = attributes.GetUnsignedAttribute("Mask");
    if (!mask) {
        ReportError("Missing Mask attribute");
        return false;
    }
    const auto value = attributes.GetUnsignedAttribute("Value");
    if (!value) {
        ReportError("Missing Value attribute");
        return false;
    }
    const std::optional<std::string> iset = attributes.GetStringAttribute("ISet");
    if (!iset) {
        ReportError("Missing ISet attribute");
        return false;
    }
    const std::optional<std::string> cpuType = attributes.GetStringAttribute("CpuType");

    // The n-th ProhibitedMask pairs with the n-th ProhibitedValue, wherever each stands.
    ProhibitedList prohibited;
    size_t maskFrom = 0;
    size_t valueFrom = 0;
    for (;;) {
        const auto pairMask = attributes.GetUnsignedAttribute("ProhibitedMask", maskFrom);
        const auto pairValue = attributes.GetUnsignedAttribute("ProhibitedValue", valueFrom);
        if (pairMask && pairValue) {
            prohibited.push_back({pairMask->value, pairValue->value});
            maskFrom = pairMask->end;
            valueFrom = pairValue->end;
            continue;
        }
        if (pairMask || pairValue) {
            ReportLineError(
                "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are "
                "present.");
            return false;
        }
        break;
    }
    const int expected = 3 + (cpuType ? 1 : 0) + 2 * static_cast<int>(prohibited.size());
    if (CountAttributes(attributes) != expected) {
        ReportLineError(
            "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, ProhibitedMask and "
            "ProhibitedValue");
        return false;
    }
    const uint32_t size = Utils::GetInstructionSize(mask->value, value->value, prohibited, *iset);
    return contents_.AddClass(std::string(statement.name), mask->value, value->value, std::move(prohibited), *iset,
                              cpuType.value_or(Utils::kAnyCpuType), true, size);
}

bool CPIPerClassParser::ParseDefineGroup(std::string_view line) {
    const auto remainder = afterKeyword(line, "DefineGroup");
    if (!remainder) {
        return false;
    }
    const Statement statement = GetStatementName(*remainder);
    if (hasInvalidNameCharacter(statement.name)) {
        ReportError("Invalid Instruction group name. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    if (statement.name.empty()) {
        ReportError("Missing Instruction Class Group property");
        return false;
    }
    const AttributeText attributes(statement.attributes);
    const int count = CountAttributes(attributes);
    if (count < 2 || count > 4) {
        ReportLineError("Should have attributes ISet and Classes with optional attributes CpuType and Mix");
        return false;
    }
    const std::optional<std::string> iset = attributes.GetStringAttribute("ISet");
    if (!iset) {
        ReportError("Missing ISet attribute");
        return false;
    }
    std::optional<std::vector<std::string>> classes = GetStringListAttribute(attributes, "Classes");
    if (!classes) {
        ReportError("Missing Classes attribute");
        return false;
    }
    const std::optional<std::string> cpuType = attributes.GetStringAttribute("CpuType");
    std::optional<std::vector<std::string>> mix = GetStringListAttribute(attributes, "Mix");
    if (count != 2 + (cpuType ? 1 : 0) + (mix ? 1 : 0)) {
        ReportLineError("Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.");
        return false;
    }
    return contents_.AddGroup(std::string(statement.name), std::move(*classes), *iset,
                              cpuType.value_or(Utils::kAnyCpuType), mix ? std::move(*mix) : std::vector<std::string>{});
}

bool CPIPerClassParser::ParseMapCpu(std::string_view line) {
    const auto remainder = afterKeyword(line, "MapCpu");
    if (!remainder) {
        return false;
    }
    const Statement statement = GetStatementName(*remainder);
    if (statement.name.empty()) {
        ReportError("Missing CPU Instance Name property");
        return false;
    }
    const AttributeText attributes(statement.attributes);
    if (CountAttributes(attributes) != 1) {
        ReportLineError("Should have attribute ToCpuType");
        return false;
    }
    const std::optional<std::string> cpuType = attributes.GetStringAttribute("ToCpuType");
    if (!cpuType) {
        ReportError("Missing ToCpuType attribute");
        return false;
    }
    return contents_.AddCpuMapping(std::string(statement.name), *cpuType);
}

bool CPIPerClassParser::ParseDefineCpuType(std::string_view line) {
    const auto remainder = afterKeyword(line, "DefineCpuType");
    if (!remainder) {
        return false;
    }
    const Statement statement = GetStatementName(*remainder);
    if (statement.name.empty()) {
        ReportError("Missing CPU Type Name property");
        return false;
    }
    const AttributeText attributes(statement.attributes);
    if (CountAttributes(attributes) != 1) {
        ReportLineError("Should have attribute ISets");
        return false;
    }
    const std::optional<std::vector<std::string>> sets = GetStringListAttribute(attributes, "ISets");
    if (!sets) {
        ReportError("Missing ISets attribute");
        return false;
    }
    return contents_.AddCpuType(std::string(statement.name), *sets);
}

bool CPIPerClassParser::ParseDefaults(std::string_view line) {
    const auto remainder = afterKeyword(line, "Defaults");
    if (!remainder) {
        return false;
    }
    CpiAttributes cpi;
    if (!GetCpiAttributes(AttributeText(*remainder), cpi)) {
        return false;
    }
    return contents_.AddDefaultCpi(cpi.iset, cpi.cpuType, cpi.cpi);
}

bool CPIPerClassParser::FindIncludeFile(const std::string& value, std::string& found, std::vector<std::string>& tried,
                                        std::string& libraryHome) const {
    const std::string path = toPlatformPath(value);
    const auto accept = [&](std::string candidate) {
        tried.push_back(candidate);
        if (Utils::FileExists(candidate)) {
            found = std::move(candidate);
            return true;
        }
        return false;
    };
    if (accept(path) || accept(Utils::JoinPath(Utils::GetDirectory(fileName_), path))) {
        return true;
    }
    return hx::getEnVarIfSet(kLibraryHomeVariable, libraryHome) && accept(Utils::JoinPath(libraryHome, path));
}

bool CPIPerClassParser::ParseInclude(std::string_view line) {
    const auto remainder = afterKeyword(line, "Include");
    if (!remainder) {
        return false;
    }
    const AttributeText attributes(*remainder);
    if (CountAttributes(attributes) != 1) {
        ReportLineError("Should have a single attribute FilePath");
        return false;
    }
    const std::optional<std::string> value = attributes.GetStringAttribute("FilePath");
    if (!value) {
        ReportError("Missing FilePath attribute");
        return false;
    }
    std::string found;
    std::vector<std::string> tried;
    std::string libraryHome;
    if (!FindIncludeFile(*value, found, tried, libraryHome)) {
        // Each line of the message ends with its own line end, so the report ends with an empty line.
        std::string message = "The File \"" + *value + "\" included in \"" + fileName_ + "\" could not be read.\n";
        for (const std::string& path : tried) {
            message += "\tINFO: Tried to read \"" + path + "\"\n";
        }
        ReportError(message);
        if (libraryHome.empty()) {
            ReportError("KTLIB_HOME enviroment variable not defined. Is the Include file path relative to it?");
        }
        return false;
    }
    IncludeChain& chain = *chain_;
    const bool cyclic =
        std::any_of(chain.begin(), chain.end(), [&found](const OpenFile& open) { return sameFile(open.path, found); });
    if (cyclic) {
        std::string message = "Circular dependency detected: ";
        for (const OpenFile& open : chain) {
            message += open.name + " includes ";
        }
        ReportError(message + found);
        return false;
    }
    CPIPerClassParser included;
    if (included.parseFile(found.c_str(), &contents_, chain) != 0) {
        return false;
    }
    return contents_.MergeIncluded(included.contents_);
}

bool CPIPerClassParser::ParseDefineMixIn(std::string_view line) {
    const auto remainder = afterKeyword(line, "DefineMixIn");
    if (!remainder) {
        return false;
    }
    const Statement statement = GetStatementName(*remainder);
    if (hasInvalidNameCharacter(statement.name)) {
        ReportError("Invalid Mix-In name. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    if (statement.name.empty()) {
        ReportError("Missing Mix In Class Name property");
        return false;
    }
    const AttributeText attributes(statement.attributes);
    if (CountAttributes(attributes) != 3) {
        ReportLineError("Should have attributes Mask, Value and Suffix");
        return false;
    }
    const std::optional<std::string> suffix = attributes.GetStringAttribute("Suffix");
    if (!suffix) {
        ReportError("Missing Suffix attribute");
        return false;
    }
    if (hasInvalidNameCharacter(*suffix)) {
        ReportError("Invalid Mix-In Suffix. Alphanumerical values only with '_ 'and '-' characters.");
        return false;
    }
    const auto mask = attributes.GetUnsignedAttribute("Mask");
    if (!mask) {
        ReportError("Missing Mask attribute");
        return false;
    }
    const auto value = attributes.GetUnsignedAttribute("Value");
    if (!value) {
        ReportError("Missing Value attribute");
        return false;
    }
    return contents_.AddMixIn(std::string(statement.name), mask->value, value->value, *suffix);
}

void CPIPerClassParser::ReportLineError(std::string_view message) const {
    reportErrorLine("ERROR [" + fileName_ + ", Line:" + std::to_string(lineNumber_) + "] \"" + std::string(line_) +
                    "\" " + std::string(message));
}

void CPIPerClassParser::ReportError(std::string_view message) const {
    reportErrorLine("ERROR [" + fileName_ + ", Line:" + std::to_string(lineNumber_) + "] " + std::string(message));
}

void CPIPerClassParser::ReportFileError(std::string_view message) const {
    reportErrorLine("ERROR [" + fileName_ + "] " + std::string(message));
}

}  // namespace CPIPerClass
