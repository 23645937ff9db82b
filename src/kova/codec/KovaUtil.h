#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// Small text, number and environment helpers of the Kova library. All are reentrant and locale-independent:
// letters are compared and lower-cased as ASCII, numbers are converted without the C locale.
namespace kova::r0main {

// Same length and equal bytes after ASCII lower-casing.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
// The prefix is not longer than the text and matches its start after ASCII lower-casing; "" always matches.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool startsWith(std::string_view text, std::string_view prefix);
// True for an empty prefix, or when the name is the prefix or continues with "." right after it.
bool matchesInstanceNamePrefix(std::string_view name, std::string_view prefix);
// Every byte that is not an ASCII letter or digit becomes "_"; a leading decimal digit gets "_" in front.
std::string makeIdentifier(std::string_view name);

// The variable as an unsigned number with base prefixes (its leading number only; no digits give 0), or the
// default when it is not set. Reads through the library's guarded environment accessors.
uint64_t getEnvU64(const char* name, uint64_t defaultValue);

// One value formatted with a printf format taking one unsigned long long ("%#llx"); cut to 79 characters.
std::string formatU64(uint64_t value, const char* format);
// A non-negative value scaled to a unit prefix (k, M, G, ... or m, u, n, ... for base 1000), "%*.*f %.1s".
std::string formatWithUnitPrefix(double value, int precision, bool base1024, bool plainWhenUnprefixed);
// "0x" when asked, the hexadecimal digits, blank-padded on the left to width.
std::string u64ToHexString(uint64_t value, int width, bool withPrefix, bool lowerCase);
// Upper-case hexadecimal bytes (two digits each when twoDigits) joined by the separator.
std::string bytesToHexString(const std::vector<uint8_t>& bytes, std::string_view separator, bool twoDigits);
std::string u64ArrayToHexString(const std::vector<uint64_t>& words, std::string_view separator, bool sixteenDigits);

// Appends text as a JSON string body: printable ASCII as it is, the usual short escapes, every other byte
// (0x7F and up included) as \u00XX, so that the output is pure ASCII. Quoted adds the double quotes.
void appendJsonString(std::string& out, std::string_view text, bool quoted);
void writeJsonString(std::ostream& stream, const char* characters, size_t length, bool quoted);
std::string toJsonString(std::string_view text, bool quoted);

// Splits at the separator; maxSplits <= 0 means no limit, else at most maxSplits parts are cut off before the
// rest. Trim removes the blanks of trimCopy from each part; skipEmpty drops empty parts (they still count).
std::vector<std::string> splitString(std::string_view text, char separator, int maxSplits, bool trim, bool skipEmpty);
// Without leading and trailing blanks, tabs, line feeds, carriage returns and vertical tabs.
std::string trimCopy(std::string_view text);

// true/t/yes/y/enable/enabled, false/f/no/n/disable/disabled (any case, trimmed), or a number that is not zero.
// Sets error (and gives false) for anything else; never throws.
bool parseBool(std::string_view text, bool& error);
// An unsigned number with base prefixes and an optional case-sensitive suffix k, M, G, T, P or E (shift by 10 to
// 60 bits). Sets error and gives 0 without digits or with anything left over. A value beyond 64 bits, before or
// after the shift, gives all ones, which every range check refuses.
uint64_t parseU64WithSuffix(std::string_view text, bool& error);

// Names the calling thread, cut to 15 characters; failures are ignored.
void setCurrentThreadName(const char* name);

// Glob matching: '*', '?', "[set]" with ranges and leading '!', '\' quoting; bytes compared case-sensitively.
// A class without its closing ']' and a pattern ending in '\' fail to match. Runs in O(pattern x text).
bool wildcardMatch(const char* pattern, const char* text);
bool wildcardMatch(const std::string& pattern, const std::string& text);

}  // namespace kova::r0main
