#include "Framework/Runtime/ParameterPattern.h"

#include "support/util/WildcardMatch.h"

namespace dov::runtime {
namespace {

struct Placeholder {
    size_t begin;  // the '$'
    size_t end;    // after the '>'
};

// The first placeholder at or after from: "$<", at least one character other than '>', and '>'.
bool findPlaceholder(std::string_view name, size_t from, Placeholder& found) {
    for (size_t at = name.find("$<", from); at != std::string_view::npos; at = name.find("$<", at + 1)) {
        size_t close = name.find('>', at + 2);
        if (close == std::string_view::npos) {
            return false;
        }
        if (close > at + 2) {
            found = {at, close + 1};
            return true;
        }
    }
    return false;
}

}  // namespace

bool hasPlaceholder(std::string_view name) {
    Placeholder found{};
    return findPlaceholder(name, 0, found);
}

std::string expandPlaceholders(std::string_view name) {
    std::string result;
    size_t copied = 0;
    Placeholder found{};
    while (findPlaceholder(name, copied, found)) {
        result.append(name.substr(copied, found.begin - copied));
        result.append(name.substr(found.begin + 2, found.end - found.begin - 3));
        copied = found.end;
    }
    result.append(name.substr(copied));
    return result;
}

bool patternMatches(std::string_view pattern, std::string_view name) {
    return hx::wildcardMatch(expandPlaceholders(pattern), name);
}

}  // namespace dov::runtime
