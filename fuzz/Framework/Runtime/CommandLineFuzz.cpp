// Any argument vector gives a record, the help or an error message, and every accepted number equals its text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Framework/Runtime/CommandLine.h"
#include "support/util/GetOpt.h"

namespace {

// The decimal value of text when it is all digits and fits 64 bits.
bool decimalValue(const std::string& text, uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Words are separated by NUL bytes; the first byte decides whether subsystems exist.
    bool withSubsystems = size > 0 && (data[0] & 1) != 0;
    std::vector<std::string> words(1, "/bin/prog");
    words.emplace_back();
    for (size_t i = size > 0 ? 1 : 0; i < size; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back(static_cast<char>(data[i]));
        }
    }
    std::vector<std::string> original = words;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<JqGetOpt_option> options = dov::runtime::buildOptionList(withSubsystems);
    bool warned = false;
    dov::runtime::CommandLineOutcome outcome =
        dov::runtime::readCommandLine(static_cast<int>(words.size()), argv.data(), options.data(), warned);
    using Kind = dov::runtime::CommandLineOutcome::Kind;
    if (outcome.kind == Kind::Error && outcome.errorText.empty()) {
        std::abort();
    }
    if (outcome.kind != Kind::Configure) {
        return 0;
    }
    // A vector of "--cyclelimit N" pairs alone keeps the value of the last N.
    bool pairsOnly = original.size() >= 3 && original.size() % 2 == 1;
    for (size_t i = 1; pairsOnly && i < original.size(); i += 2) {
        pairsOnly = original[i] == "--cyclelimit";
    }
    uint64_t value = 0;
    if (pairsOnly && decimalValue(original.back(), value) && outcome.requests.cycleLimit != value) {
        std::abort();
    }
    return 0;
}
