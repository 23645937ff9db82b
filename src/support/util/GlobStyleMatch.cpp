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
    while (!pattern.empty()) {
        switch (pattern.front()) {
        case '*':
            // Try the rest of the pattern at every position of the text, the empty tail included.
            pattern.remove_prefix(1);
            for (size_t skip = 0;; ++skip) {
                if (GlobStyleMatch(pattern, text.substr(skip))) {
                    return true;
                }
                if (skip == text.size()) {
                    return false;
                }
            }
        case '?':
            if (text.empty()) {
                return false;
            }
            pattern.remove_prefix(1);
            text.remove_prefix(1);
            break;
        case '[': {
            if (text.empty()) {
                return false;
            }
            bool matched = false;
            pattern = matchSet(pattern, static_cast<unsigned char>(text.front()), matched);
            if (!matched) {
                return false;
            }
            text.remove_prefix(1);
            break;
        }
        case '\\':
            if (pattern.size() == 1) {
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            }
            if (text.empty() || pattern[1] != text.front()) {
                return false;
            }
            pattern.remove_prefix(2);
            text.remove_prefix(1);
            break;
        default:
            if (text.empty() || pattern.front() != text.front()) {
                return false;
            }
            pattern.remove_prefix(1);
            text.remove_prefix(1);
            break;
        }
    }
    return text.empty();
}

}  // namespace hx
