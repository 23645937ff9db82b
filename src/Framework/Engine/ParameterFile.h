#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace dov {

// The parameter file: one assignment "name = value" per line, '#' starting a comment (also between quotes), white
// space around name and value ignored, a value enclosed in a pair of the same quotes unwrapped.
struct ParameterFile {
    struct Assignment {
        unsigned line;
        std::string name;
        std::string value;
    };
    struct Error {
        unsigned line;
        std::string text;  // "Missing '='" or "Missing lvalue"
    };

    std::vector<Assignment> assignments;
    std::vector<Error> errors;
    bool readFailed = false;  // the stream failed before its end

    // Never throws on content; any bytes give assignments and numbered errors.
    static ParameterFile parse(std::istream& in);
    // One line, already numbered; appends to the result.
    void parseLine(std::string_view line, unsigned number);
};

}  // namespace dov
