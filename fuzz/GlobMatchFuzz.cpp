// Any short pattern and text: the matcher agrees with the recursive reading of its rules, in its answer and in
// whether a malformed pattern throws.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/util/GlobStyleMatch.h"

namespace {

constexpr size_t kMaxLength = 12;  // the reference takes exponential time

// A type of its own, so the reference's errors cannot be mistaken for the matcher's
// std::runtime_error.
struct Malformed {};

// Whether c is in the set that starts with '[' at pattern[0]; rest is the pattern after its ']'.
bool inSet(std::string_view pattern, unsigned char c, std::string_view& rest) {
    size_t i = 1;
    const bool negate = i < pattern.size() && pattern[i] == '!';
    i += negate ? 1 : 0;
    bool in = false;
    // Until one member has been read, ']' is a plain character, so "[!]]" means anything but ']'.
    for (bool first = true;; first = false) {
        if (i >= pattern.size()) {
            // Thrown even if c has already matched a member: "[ab" is malformed for the text "a".
            throw Malformed{};
        }
        if (pattern[i] == ']' && !first) {
            rest = pattern.substr(i + 1);
            return in != negate;
        }
        const auto low = static_cast<unsigned char>(pattern[i]);
        // Without an end before the ']' the '-' is a member itself. Bytes compare as unsigned, so
        // values from 0x80 up sort after ASCII.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            in = in || (c >= low && c <= static_cast<unsigned char>(pattern[i + 2]));
            i += 3;
        } else {
            in = in || c == low;
            ++i;
        }
    }
}

// A malformed part throws only when matching reaches it: "a[" against "b" is just false, because
// the 'a' fails first.
bool reference(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    switch (pattern[0]) {
    case '*':
        return reference(pattern.substr(1), text) || (!text.empty() && reference(pattern, text.substr(1)));
    case '\\':
        if (pattern.size() == 1) {
            throw Malformed{};
        }
        return !text.empty() && pattern[1] == text[0] && reference(pattern.substr(2), text.substr(1));
    case '?':
        return !text.empty() && reference(pattern.substr(1), text.substr(1));
    case '[': {
        if (text.empty()) {
            return false;
        }
        std::string_view rest;
        // inSet must run first, since it sets the rest that the second operand reads; &&
        // guarantees that order.
        return inSet(pattern, static_cast<unsigned char>(text[0]), rest) && reference(rest, text.substr(1));
    }
    default:
        return !text.empty() && pattern[0] == text[0] && reference(pattern.substr(1), text.substr(1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The + 1 lets the pattern take all the bytes and avoids a division by zero when none follow.
    // With 10 bytes, a first byte of 25 gives 25 % 11 = 3.
    const size_t split = data[0] % (rest.size() + 1);
    const std::string_view pattern = rest.substr(0, split);
    const std::string_view text = rest.substr(split);
    // Skips the matcher as well, so each input that gets past here is compared.
    if (pattern.size() > kMaxLength || text.size() > kMaxLength) {
        return 0;
    }
    bool expectThrow = false;
    bool expected = false;
    try {
        expected = reference(pattern, text);
    } catch (const Malformed&) {
        expectThrow = true;
    }
    bool threw = false;
    bool matched = false;
    try {
        matched = hx::GlobStyleMatch(pattern, text);
    } catch (const std::runtime_error&) {
        threw = true;
    }
    // The answers count only when neither side threw, as matched and expected are otherwise still
    // their initial false.
    if (threw != expectThrow || (!threw && matched != expected)) {
        std::abort();
    }
    return 0;
}
