// Texts from outside through the wide-integer parser and the glob matcher; the matcher is compared with a plain
// recursive one on short inputs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kova/codec/KovaUtil.h"
#include "kova/codec/ParameterValue.h"

using namespace kova::r0main;

namespace {

// Plain backtracking matcher that serves as the yardstick for wildcardMatch. Each call settles one
// pattern element and recurses on what is left, so the cost can grow exponentially with the number
// of stars. Both texts must end in a null, which is the sole end marker here.
bool reference(const char* p, const char* t) {
    if (*p == '\0') {
        return *t == '\0';
    }
    if (*p == '*') {
        // Offers the rest of the pattern the whole remaining text first, then one character less
        // each round. The empty tail is tried before giving up, so "a*" matches "a".
        for (;; ++t) {
            if (reference(p + 1, t)) {
                return true;
            }
            if (*t == '\0') {
                return false;
            }
        }
    }
    if (*p == '?') {
        return *t != '\0' && reference(p + 1, t + 1);
    }
    if (*p == '\\') {
        return p[1] != '\0' && *t == p[1] && reference(p + 2, t + 1);
    }
    if (*p == '[') {
        if (*t == '\0') {
            return false;
        }
        const char* q = p + 1;
        const bool negate = *q == '!';
        q += negate ? 1 : 0;
        const char* first = q;
        bool matched = false;
        unsigned char previous = 0;
        const auto c = static_cast<unsigned char>(*t);
        // A ']' directly after '[' or '[!' is a member and not the end, so "[]a]" matches ']' or
        // 'a'. A set that is never closed matches nothing.
        for (; *q != ']' || q == first; ++q) {
            if (*q == '\0') {
                return false;
            }
            // For "[a-c]" the 'a' becomes previous, the dash tests 'a' to 'c', and *++q steps onto
            // 'c' so that the loop moves on to ']'. A dash that comes first or last in the set is
            // an ordinary member.
            if (*q == '-' && q != first && q[1] != ']' && q[1] != '\0') {
                matched = matched || (c >= previous && c <= static_cast<unsigned char>(q[1]));
                previous = static_cast<unsigned char>(*++q);
                continue;
            }
            matched = matched || c == static_cast<unsigned char>(*q);
            previous = static_cast<unsigned char>(*q);
        }
        return matched != negate && reference(q + 1, t + 1);
    }
    return *p == *t && reference(p + 1, t + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<uint64_t> words;
    parseWideInteger(input.substr(0, 2000), words, false);
    parseWideInteger(input.substr(0, 2000), words, true);

    const size_t split = input.find('\n');
    if (split == std::string::npos) {
        return 0;
    }
    const std::string pattern = input.substr(0, split);
    const std::string text = input.substr(split + 1);
    const bool fast = wildcardMatch(pattern, text);
    // The sizes bound the recursion of reference(). Texts with a null inside are left out because
    // c_str() would end them early for reference(), while wildcardMatch gets the full strings.
    if (pattern.size() <= 12 && text.size() <= 12 && pattern.find('\0') == std::string::npos &&
        text.find('\0') == std::string::npos && fast != reference(pattern.c_str(), text.c_str())) {
        std::abort();
    }
    return 0;
}
