#pragma once

#include <string>
#include <string_view>

// Name patterns of dependent parameters. A placeholder is "$<" + inner text + ">"; the inner text is itself a
// wildcard pattern. After the placeholders are replaced by their inner texts, '*' matches any run of characters
// (also an empty one), '?' exactly one character, and every other character itself, byte by byte.
namespace dov::runtime {

// Whether the name holds at least one placeholder.
bool hasPlaceholder(std::string_view name);

// The name with every placeholder replaced by its inner text.
std::string expandPlaceholders(std::string_view name);

// Whether name matches the pattern of a dependent parameter, placeholders and all.
bool patternMatches(std::string_view pattern, std::string_view name);

}  // namespace dov::runtime
