// The wildcard match agrees with its recursive definition on short inputs, and placeholders expand to their inner
// patterns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Framework/Runtime/ParameterPattern.h"
#include "support/util/WildcardMatch.h"

namespace {

bool recursiveMatch(std::string_view p, std::string_view t) {
    if (p.empty()) {
        return t.empty();
    }
    if (p[0] == '*') {
        return recursiveMatch(p.substr(1), t) || (!t.empty() && recursiveMatch(p, t.substr(1)));
    }
    if (t.empty() || (p[0] != '?' && p[0] != t[0])) {
        return false;
    }
    return recursiveMatch(p.substr(1), t.substr(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte splits the input into pattern and name.
    if (size == 0) {
        return 0;
    }
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t split = data[0] % (input.size() + 1);
    std::string_view pattern = input.substr(0, split);
    std::string_view name = input.substr(split);
    bool fast = hx::wildcardMatch(pattern, name);
    if (pattern.size() <= 12 && name.size() <= 16 && fast != recursiveMatch(pattern, name)) {
        std::abort();
    }
    if (dov::runtime::patternMatches(pattern, name) !=
        hx::wildcardMatch(dov::runtime::expandPlaceholders(pattern), name)) {
        std::abort();
    }
    return 0;
}
