#pragma once

#include <string_view>

namespace hx {

// Whether the whole text matches the pattern, where '*' matches any run of characters (also an empty one), '?' exactly
// one character, and every other character itself, byte by byte and case-sensitively. Brackets and backslashes have no
// special meaning. Constant memory, at most |pattern| * |text| steps.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace hx
