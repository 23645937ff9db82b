#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Locale-independent scanning of floating-point numbers with the conventions of the C library, built on from_chars
// (integers: hx::scanUnsignedBase0): the host may have set any locale, so nothing here consults it. Characters are
// classified as ASCII.
namespace kova::r0main {

constexpr bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char asciiToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

struct ScannedDouble {
    double value = 0;
    size_t consumed = 0;      // 0 when nothing was read
    bool rangeError = false;  // overflow, or underflow to zero
};

// Reads a floating-point number as strtod does: optional white space, a sign, decimal or "0x" hexadecimal digits
// with fraction and exponent, "inf", "infinity" or "nan". Subnormal results are accepted.
ScannedDouble scanDouble(std::string_view text);

}  // namespace kova::r0main
