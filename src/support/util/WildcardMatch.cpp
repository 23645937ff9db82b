#include "support/util/WildcardMatch.h"

namespace hx {

bool wildcardMatch(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: the last '*' seen and the text position it is tried against.
    // A later '*' makes every earlier choice final, so nothing before it needs revisiting.
    size_t p = 0;
    size_t t = 0;
    size_t starPattern = std::string_view::npos;
    size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace hx
