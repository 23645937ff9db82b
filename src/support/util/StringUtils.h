#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Small text operations shared by every subsystem. All work on bytes and none depends on the locale.
namespace hx {

// Reads an unsigned 64-bit integer after optional white space and a sign; a '-' negates the result modulo 2^64.
// Base 0 picks the base from the prefix ("0x" hexadecimal, "0b" binary, a leading 0 octal, else decimal); base 16 and
// base 2 skip their own prefix. Only in base 10, after at least one digit, one size suffix k, m, g, t or p (either
// case) shifts by 10, 20, 30, 40 or 50 bits. The value wraps without notice. When end is not null it receives the
// index of the first character not consumed.
uint64_t parseInteger(std::string_view text, size_t* end = nullptr, int base = 0);

const char* boolToString(bool value);

// true for "1", "t", "y", "yes", "on", "true", false for "0", "f", "n", "no", "off", "false" (letters in any case);
// both clear *error. Any other text returns false and sets *error.
bool stringToBool(std::string_view text, bool* error = nullptr);

// The value formatted with the printf format, which takes the width first (for a '*') unless width is kNoWidth.
constexpr int kNoWidth = 2147483647;
std::string formatUint32(const char* format, uint32_t value, int width = kNoWidth);
std::string formatUint64(const char* format, uint64_t value, int width = kNoWidth);

// Removes leading and trailing spaces, tabs and line feeds (carriage returns stay).
void trimSpaceTabNewline(std::string& text);
// Removes leading and trailing white space: space, \t, \n, \v, \f and \r.
void trimWhitespace(std::string& text);

// A C string literal of text, quotes included. In multi-line mode each \n also ends the literal and starts the next
// one on a new line.
std::string quoteCString(std::string_view text, bool multiLine = false);
// text in double quotes, with every backslash doubled and every double quote escaped.
std::string quoteWord(std::string_view text);
// The words with separator between them; with quote set, every word that is not an identifier goes through quoteWord.
std::string joinStrings(const std::vector<std::string>& words, std::string_view separator, bool quote = false);
// Replaces every occurrence of pattern, scanning on after each inserted replacement; returns how many. An empty pattern
// replaces nothing.
size_t replaceAll(std::string& text, std::string_view pattern, std::string_view replacement);
bool startsWith(std::string_view text, std::string_view prefix);
// A copy with the ASCII letters in lower case.
std::string toLowerCopy(std::string_view text);

struct ScanResult {
    bool valid;
    size_t position;  // where scanning stopped: the first character that does not fit, or the end
};

// Whether text[start, end) is one or more identifiers joined by "::". end npos means the end of text.
ScanResult scanScopedName(std::string_view text, size_t start = 0, size_t end = std::string_view::npos);
// Whether text[start, end) is a scoped name, a '.' and one identifier, as "ZYN::Builtin.ControlProtocol".
ScanResult validateProtocolName(std::string_view text, size_t start = 0, size_t end = std::string_view::npos);

}  // namespace hx
