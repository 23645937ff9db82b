#include "Framework/Runtime/NumberText.h"

#include <charconv>
#include <cmath>

namespace dov::runtime {
namespace {

template <class T>
std::optional<T> parseWhole(std::string_view text, int base) {
    T value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> atMost(std::optional<uint64_t> value, uint64_t maxValue) {
    if (value && *value > maxValue) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<uint64_t> parseUnsignedWithPrefix(std::string_view text, uint64_t maxValue) {
    int base = 10;
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // from_chars takes no sign of its own for unsigned types, so "0x-1" and "-1" fail here.
    return atMost(parseWhole<uint64_t>(text, base), maxValue);
}

std::optional<uint64_t> parseUnsignedDecimal(std::string_view text, uint64_t maxValue) {
    return atMost(parseWhole<uint64_t>(text, 10), maxValue);
}

std::optional<int64_t> parseSignedDecimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '-') {
            return std::nullopt;
        }
    }
    return parseWhole<int64_t>(text, 10);
}

std::optional<double> parseFloatingPoint(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || error != std::errc() || stop != end || std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace dov::runtime
