#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hx {

struct ScannedUnsigned {
    uint64_t value = 0;     // negated (wrapping) when a minus sign was read; all ones on overflow
    size_t consumed = 0;    // characters used; 0 when no digit was read
    bool negative = false;  // a minus sign stood before the digits
    bool overflow = false;  // the digits did not fit 64 bits
};

// Reads an unsigned integer as strtoull with base 0 does, without regard to the locale: optional leading white space
// (when skipSpace), an optional sign, then "0x" or "0X" and at least one hexadecimal digit, a leading 0 and octal
// digits, or decimal digits. A "0x" without a hexadecimal digit after it is the number 0, followed by the 'x'.
ScannedUnsigned scanUnsignedBase0(std::string_view text, bool skipSpace = true);

}  // namespace hx
