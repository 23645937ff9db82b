#include "support/util/GlobStyleMatch.h"

#include <stdexcept>

namespace hx {
namespace {

// Reads the set that starts after '[' at pattern[0] and tells whether c is in it; returns the pattern after ']'.
std::string_view matchSet(std::string_view pattern, unsigned char c, bool& matched) {
    size_t i = 1;  // past '['
    bool negate = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negate = true;
        ++i;
    }
    bool in = false;
    bool first = true;
    while (true) {
        if (i >= pattern.size()) {
            throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
        }
        const unsigned char member = static_cast<unsigned char>(pattern[i]);
        if (member == ']' && !first) {
            ++i;
            break;
        }
        first = false;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            const unsigned char last = static_cast<unsigned char>(pattern[i + 2]);
            if (c >= member && c <= last) {
                in = true;
            }
            i += 3;
            continue;
        }
        if (c == member) {
            in = true;
        }
        ++i;
    }
    matched = in != negate;
    return pattern.substr(i);
}

}  // namespace

bool GlobStyleMatch(std::string_view pattern, std::string_view text) {
    // Greedy matching that remembers the last '*': on a mismatch the star takes one more character and the rest
    // of the pattern is tried again from there. This visits pattern elements in the order a recursive matcher
    // would, so a malformed element throws exactly when it is reached, but takes at most pattern * text steps.
    constexpr size_t kNoStar = std::string_view::npos;
    size_t p = 0;
    size_t t = 0;
    size_t starPattern = kNoStar;
    size_t starText = 0;
    while (t < text.size()) {
        bool advanced = false;
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                starPattern = ++p;
                starText = t;
                continue;
            }
            if (c == '?') {
                ++p;
                advanced = true;
            } else if (c == '[') {
                bool matched = false;
                const std::string_view rest = matchSet(pattern.substr(p), static_cast<unsigned char>(text[t]), matched);
                if (matched) {
                    p = pattern.size() - rest.size();
                    advanced = true;
                }
            } else if (c == '\\') {
                if (p + 1 == pattern.size()) {
                    throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
                }
                if (pattern[p + 1] == text[t]) {
                    p += 2;
                    advanced = true;
                }
            } else if (c == text[t]) {
                ++p;
                advanced = true;
            }
        }
        if (advanced) {
            ++t;
            continue;
        }
        if (starPattern == kNoStar) {
            return false;
        }
        p = starPattern;
        t = ++starText;
    }
    // The text is used up: what is left of the pattern must match the empty text.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    if (p + 1 == pattern.size() && pattern[p] == '\\') {
        throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
    }
    return p == pattern.size();
}

}  // namespace hx
