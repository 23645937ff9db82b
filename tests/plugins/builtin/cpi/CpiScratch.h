#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "plugins/builtin/cpi/CpiParser.h"

namespace cpi_test {

// A scratch directory of real CPI files for one test, removed afterwards. Restores the working directory.
class ScratchFiles {
public:
    ScratchFiles();
    ~ScratchFiles();

    const std::filesystem::path& root() const { return root_; }

    // Writes text to root()/relative, creating folders; with crlf, every "\n" becomes "\r\n". Returns the path.
    std::string write(const std::string& relative, const std::string& text, bool crlf = false) const;

private:
    std::filesystem::path root_;
    std::filesystem::path previousDirectory_;
};

// What one parse printed, and the parser that holds its contents.
struct Parsed {
    int32_t status = 0;
    std::string errors;
    std::string output;
    std::unique_ptr<CPIPerClass::CPIPerClassParser> parser;
};
Parsed parseFile(const std::string& path);

// Replaces every "{name}" in text with value.
std::string substitute(std::string text, const std::string& name, const std::string& value);

}  // namespace cpi_test
