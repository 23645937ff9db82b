#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/builtin/cpi/CpiFileContents.h"

namespace CPIPerClass {

class AttributeText;

// Reads one CPI file, and every file it includes, into a CpiFileContents. The first line in error ends the file:
// its messages and the offending line go to standard error and ParseFile returns -1. Not thread-safe; one parser
// per file.
class CPIPerClassParser {
public:
    CPIPerClassParser() = default;
    CPIPerClassParser(const CPIPerClassParser&) = delete;
    CPIPerClassParser& operator=(const CPIPerClassParser&) = delete;

    // Parses the file at path; 0 on success, -1 on failure. context is the including file's contents, consulted for
    // classes and groups that mix-ins reach (null for a top-level file).
    int32_t ParseFile(const char* path, const CpiFileContents* context);

    const CpiFileContents& contents() const { return contents_; }

private:
    // A file being read, outermost first; an include of any of them is refused.
    struct OpenFile {
        std::string name;
        std::string path;
    };
    using IncludeChain = std::vector<OpenFile>;

    int32_t parseFile(const char* path, const CpiFileContents* context, IncludeChain& chain);
    // Accepts or rejects one line, already without its line end.
    bool ParseLine(std::string_view line, int lineNumber);

    bool ParseDefineCpi(std::string_view line);
    bool ParseDefineClass(std::string_view line);
    bool ParseDefineGroup(std::string_view line);
    bool ParseMapCpu(std::string_view line);
    bool ParseDefineCpuType(std::string_view line);
    bool ParseDefaults(std::string_view line);
    bool ParseInclude(std::string_view line);
    bool ParseDefineMixIn(std::string_view line);

    struct CpiAttributes {
        std::string iset;
        std::string cpuType;
        double cpi = 0.0;
    };
    bool GetCpiAttributes(const AttributeText& attributes, CpiAttributes& out);
    int CountAttributes(const AttributeText& attributes);
    std::optional<std::vector<std::string>> GetStringListAttribute(const AttributeText& attributes,
                                                                   std::string_view name);
    bool FindIncludeFile(const std::string& value, std::string& found, std::vector<std::string>& tried,
                         std::string& libraryHome) const;

    void ReportLineError(std::string_view message) const;
    void ReportError(std::string_view message) const;
    void ReportFileError(std::string_view message) const;

    std::string fileName_;
    CpiFileContents contents_;
    IncludeChain* chain_ = nullptr;  // set while parseFile runs
    std::string_view line_;          // the line being parsed, without its carriage return
    int lineNumber_ = 0;
};

}  // namespace CPIPerClass
