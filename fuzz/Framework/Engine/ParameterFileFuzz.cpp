#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "Framework/Engine/ParameterFile.h"

// Any bytes give assignments or numbered errors, and a plain value comes through the file unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const dov::ParameterFile file = dov::ParameterFile::parse(in);
    for (const auto& assignment : file.assignments) {
        if (assignment.name.empty() || assignment.line == 0) {
            std::abort();
        }
    }

    // A value without enclosing quotes, '#', line ends or outer white space survives a round trip.
    const size_t cut = text.find_first_of("#\n\r");
    std::string value = text.substr(0, cut);
    while (!value.empty() && std::string(" \t\v\f").find(value.front()) != std::string::npos) {
        value.erase(0, 1);
    }
    while (!value.empty() && std::string(" \t\v\f").find(value.back()) != std::string::npos) {
        value.pop_back();
    }
    const bool quoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    if (!quoted) {
        std::istringstream line("name = " + value + "\n");
        const dov::ParameterFile one = dov::ParameterFile::parse(line);
        if (one.assignments.size() != 1 || one.assignments[0].value != value) {
            std::abort();
        }
    }
    return 0;
}
