#include "support/util/IntegerScan.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace hx {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

ScannedUnsigned scanUnsignedBase0(std::string_view text, bool skipSpace) {
    ScannedUnsigned result;
    size_t pos = 0;
    while (skipSpace && pos < text.size() && isSpace(text[pos])) {
        ++pos;
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        result.negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (pos < text.size() && text[pos] == '0') {
        if (pos + 2 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X') && isHexDigit(text[pos + 2])) {
            base = 16;
            pos += 2;
        } else {
            base = 8;
        }
    }
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value, base);
    if (end == first) {
        result.negative = false;
        return result;
    }
    if (ec == std::errc::result_out_of_range) {
        result.overflow = true;
        value = std::numeric_limits<uint64_t>::max();
    } else if (result.negative) {
        value = 0 - value;
    }
    result.value = value;
    result.consumed = static_cast<size_t>(end - text.data());
    return result;
}

}  // namespace hx
