/*
 * Reads a parameter file line by line into assignments and errors; a bad line is recorded and the
 * rest is still read.
 */
#include "Framework/Engine/ParameterFile.h"

namespace dov {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

void ParameterFile::parseLine(std::string_view line, unsigned number) {
    line = trimmed(line);
    // Trimmed again, as cutting the comment off leaves the space before '#'.
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) {
        return;
    }
    // The first '=' splits, so "a = b=c" gives the value "b=c".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        errors.push_back({number, "Missing '='"});
        return;
    }
    const std::string_view name = trimmed(line.substr(0, equals));
    if (name.empty()) {
        errors.push_back({number, "Missing lvalue"});
        return;
    }
    std::string_view value = trimmed(line.substr(equals + 1));
    // The length test keeps a lone quote as it is; spaces inside the quotes survive, as trimming
    // came before.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    assignments.push_back({number, std::string(name), std::string(value)});
}

ParameterFile ParameterFile::parse(std::istream& in) {
    ParameterFile file;
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        file.parseLine(line, ++number);
    }
    // A normal end sets both fail and eof, so fail without eof means a real failure.
    file.readFailed = in.bad() || (in.fail() && !in.eof());
    return file;
}

}  // namespace dov
