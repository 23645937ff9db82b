#include "kova/codec/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kova::r0main {
namespace {

size_t skipSpace(std::string_view text, size_t pos) {
    while (pos < text.size() && isAsciiSpace(text[pos])) {
        ++pos;
    }
    return pos;
}

bool isHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool startsWithWord(std::string_view text, size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        if (asciiToLower(text[pos + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

ScannedDouble scanDouble(std::string_view text) {
    ScannedDouble result;
    size_t pos = skipSpace(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const double sign = negative ? -1.0 : 1.0;
    if (startsWithWord(text, pos, "nan")) {
        result.value = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        result.consumed = pos + 3;
        return result;
    }
    if (startsWithWord(text, pos, "inf")) {
        result.value = sign * std::numeric_limits<double>::infinity();
        result.consumed = pos + (startsWithWord(text, pos, "infinity") ? 8 : 3);
        return result;
    }
    auto format = std::chars_format::general;
    size_t digits = pos;
    if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X') &&
        pos + 2 < text.size() && (isHexDigit(text[pos + 2]) || text[pos + 2] == '.')) {
        format = std::chars_format::hex;
        digits = pos + 2;
    }
    const char* first = text.data() + digits;
    const char* last = text.data() + text.size();
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value, format);
    if (end == first) {
        if (format == std::chars_format::hex) {
            // "0x" without hexadecimal digits: the zero alone is the number
            result.consumed = pos + 1;
            result.value = sign * 0.0;
        }
        return result;
    }
    result.consumed = static_cast<size_t>(end - text.data());
    if (ec == std::errc::result_out_of_range) {
        // Subnormal results are representable; only overflow and underflow to zero are range errors.
        result.rangeError = true;
        return result;
    }
    result.value = sign * value;
    return result;
}

}  // namespace kova::r0main
