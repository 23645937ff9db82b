#pragma once

#include <string_view>

namespace hx {

// Shell-style matching of text against pattern: '*' any run, '?' one character, "[set]" with ranges and a leading
// '!' for negation, and '\' quoting the next character. Throws std::runtime_error for an unclosed set or a trailing
// backslash. Matching is by bytes and does not depend on the locale.
bool GlobStyleMatch(std::string_view pattern, std::string_view text);

}  // namespace hx
