#include "loader/LoaderParameterValue.h"

#include <cstdint>
#include <limits>

#include "support/util/IntegerScan.h"

std::optional<long long> loaderParameterNumber(std::string_view text) {
    const hx::ScannedUnsigned scanned = hx::scanUnsignedBase0(text);
    if (scanned.consumed == 0 || scanned.consumed != text.size() || scanned.overflow) {
        return std::nullopt;
    }
    // The scan negates modulo 2^64; the magnitude says whether the signed value fits.
    const std::uint64_t magnitude = scanned.negative ? 0 - scanned.value : scanned.value;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) + (scanned.negative ? 1 : 0);
    if (magnitude > limit) {
        return std::nullopt;
    }
    return static_cast<long long>(scanned.value);
}
