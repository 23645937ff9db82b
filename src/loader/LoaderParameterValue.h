#pragma once

#include <optional>
#include <string_view>

// The number that a loader parameter's value text states: optional white space and sign, then "0x" and hexadecimal
// digits, a leading 0 and octal digits, or decimal digits, as strtoll with base 0 reads them. Nothing when the text is
// empty, holds anything more, or states a value outside the range of long long: such a value is refused, never read
// as 0 or as the nearest number.
std::optional<long long> loaderParameterNumber(std::string_view text);
