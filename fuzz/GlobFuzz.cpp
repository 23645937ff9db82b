// Glob patterns and texts: the matcher agrees with the recursive definition on short inputs, throws only
// std::runtime_error, and stays fast on long ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/util/GlobStyleMatch.h"

namespace {

// Reads a set after '[' at pattern[0]; false when the pattern ends first.
bool referenceSet(std::string_view pattern, unsigned char c, bool& in, size_t& end) {
    // Starts after the '['.
    size_t i = 1;
    bool negate = i < pattern.size() && pattern[i] == '!';
    if (negate) {
        ++i;
    }
    in = false;
    // A ']' in first place, also after '!', is an ordinary member: "[]a]" holds ']' and 'a', while
    // "[]" never closes.
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) {
            return false;
        }
        const auto member = static_cast<unsigned char>(pattern[i]);
        if (member == ']' && !first) {
            // The index after the ']', 4 for "[ab]c", where the caller goes on matching.
            end = i + 1;
            in = in != negate;
            return true;
        }
        // A '-' makes a range only with an end before the ']': "[a-]" holds 'a' and '-'. A
        // reversed range such as "[z-a]" matches nothing.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            in = in || (c >= member && c <= static_cast<unsigned char>(pattern[i + 2]));
            i += 3;
        } else {
            in = in || c == member;
            ++i;
        }
    }
}

bool reference(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    switch (pattern[0]) {
    case '*':
        // The star either matches nothing more or takes one character and stays, which makes the
        // time exponential.
        return reference(pattern.substr(1), text) || (!text.empty() && reference(pattern, text.substr(1)));
    case '?':
        return !text.empty() && reference(pattern.substr(1), text.substr(1));
    case '[': {
        // Comes before the set is read, so an unclosed set against an empty text is a mismatch,
        // not an error. The matcher must agree on this too.
        if (text.empty()) {
            return false;
        }
        bool in = false;
        size_t end = 0;
        if (!referenceSet(pattern, static_cast<unsigned char>(text[0]), in, end)) {
            throw std::runtime_error("runaway");
        }
        return in && reference(pattern.substr(end), text.substr(1));
    }
    case '\\':
        // Tested before the text, so a trailing backslash throws even when the text is empty.
        if (pattern.size() == 1) {
            throw std::runtime_error("trailing backslash");
        }
        return !text.empty() && pattern[1] == text[0] && reference(pattern.substr(2), text.substr(1));
    default:
        return !text.empty() && pattern[0] == text[0] && reference(pattern.substr(1), text.substr(1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte splits the input into pattern and text.
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    // A first byte beyond the end is capped: 200 with 10 bytes left makes all of them pattern and
    // the text empty.
    const size_t cut = data[0] < input.size() ? data[0] : input.size();
    const std::string_view pattern = input.substr(0, cut);
    const std::string_view text = input.substr(cut);
    bool threw = false;
    bool matched = false;
    // Any other exception type leaves the function and ends the run as a finding.
    try {
        matched = hx::GlobStyleMatch(pattern, text);
    } catch (const std::runtime_error&) {
        threw = true;
    }
    // Longer inputs still run the matcher, but only for crashes, wrong exceptions and time.
    if (pattern.size() <= 12 && text.size() <= 12) {
        bool expectedThrow = false;
        bool expected = false;
        try {
            expected = reference(pattern, text);
        } catch (const std::runtime_error&) {
            expectedThrow = true;
        }
        if (threw != expectedThrow || (!threw && matched != expected)) {
            std::abort();
        }
    }
    return 0;
}
