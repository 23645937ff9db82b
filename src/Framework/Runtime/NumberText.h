#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Strict conversions of the numbers that users type: the whole text must be one number that fits its destination.
// None of them reads white space, a sign that the destination cannot hold, or the locale.
namespace dov::runtime {

// An unsigned number with C's base prefixes: "0x" or "0X" hexadecimal, a leading 0 octal, otherwise decimal.
// Empty when the text is empty, has characters left over, or exceeds maxValue.
std::optional<uint64_t> parseUnsignedWithPrefix(std::string_view text, uint64_t maxValue = UINT64_MAX);

// An unsigned decimal number in full, at most maxValue.
std::optional<uint64_t> parseUnsignedDecimal(std::string_view text, uint64_t maxValue = UINT64_MAX);

// A signed decimal number in full, with an optional '+' or '-'.
std::optional<int64_t> parseSignedDecimal(std::string_view text);

// A floating-point number in full (decimal or "inf"); NaN is refused.
std::optional<double> parseFloatingPoint(std::string_view text);

}  // namespace dov::runtime
