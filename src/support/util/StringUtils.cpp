#include "support/util/StringUtils.h"

#include <cstdio>

namespace hx {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isIdentifierStart(char c) {
    return isLetter(c) || c == '_';
}
bool isIdentifierChar(char c) {
    return isIdentifierStart(c) || isDigit(c);
}
char toLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int digitValue(char c) {
    c = toLower(c);
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return 99;
}

bool hasPrefix(std::string_view text, size_t at, char letter) {
    return at + 1 < text.size() && text[at] == '0' && toLower(text[at + 1]) == letter;
}

bool isIdentifier(std::string_view word) {
    if (word.empty() || !isIdentifierStart(word[0])) {
        return false;
    }
    for (char c : word) {
        if (!isIdentifierChar(c)) {
            return false;
        }
    }
    return true;
}

template <class T>
std::string formatValue(const char* format, T value, int width) {
    char buffer[128];
    int length = width == kNoWidth ? std::snprintf(buffer, sizeof buffer, format, value)
                                   : std::snprintf(buffer, sizeof buffer, format, width, value);
    if (length < 0) {
        return std::string();
    }
    if (static_cast<size_t>(length) < sizeof buffer) {
        return std::string(buffer, static_cast<size_t>(length));
    }
    std::string result(static_cast<size_t>(length) + 1, '\0');
    if (width == kNoWidth) {
        std::snprintf(result.data(), result.size(), format, value);
    } else {
        std::snprintf(result.data(), result.size(), format, width, value);
    }
    result.resize(static_cast<size_t>(length));
    return result;
}

size_t clampEnd(std::string_view text, size_t end) {
    return end > text.size() ? text.size() : end;
}

}  // namespace

uint64_t parseInteger(std::string_view text, size_t* end, int base) {
    size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (base == 0) {
        if (hasPrefix(text, pos, 'x')) {
            base = 16;
            pos += 2;
        } else if (hasPrefix(text, pos, 'b')) {
            base = 2;
            pos += 2;
        } else if (pos < text.size() && text[pos] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if ((base == 16 && hasPrefix(text, pos, 'x')) || (base == 2 && hasPrefix(text, pos, 'b'))) {
        pos += 2;
    }
    uint64_t value = 0;
    bool anyDigit = false;
    for (; pos < text.size(); ++pos) {
        int digit = digitValue(text[pos]);
        if (digit >= base) {
            break;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        anyDigit = true;
    }
    if (base == 10 && anyDigit && pos < text.size()) {
        static constexpr struct {
            char letter;
            unsigned shift;
        } kSuffixes[] = {{'k', 10}, {'m', 20}, {'g', 30}, {'t', 40}, {'p', 50}};
        for (const auto& suffix : kSuffixes) {
            if (toLower(text[pos]) == suffix.letter) {
                value <<= suffix.shift;
                ++pos;
                break;
            }
        }
    }
    if (end != nullptr) {
        *end = pos;
    }
    return negative ? 0 - value : value;
}

const char* boolToString(bool value) {
    return value ? "true" : "false";
}

bool stringToBool(std::string_view text, bool* error) {
    static constexpr std::string_view kTrue[] = {"1", "t", "y", "yes", "on", "true"};
    static constexpr std::string_view kFalse[] = {"0", "f", "n", "no", "off", "false"};
    std::string lower = toLowerCopy(text);
    for (auto word : kTrue) {
        if (lower == word) {
            if (error != nullptr) {
                *error = false;
            }
            return true;
        }
    }
    for (auto word : kFalse) {
        if (lower == word) {
            if (error != nullptr) {
                *error = false;
            }
            return false;
        }
    }
    if (error != nullptr) {
        *error = true;
    }
    return false;
}

std::string formatUint32(const char* format, uint32_t value, int width) {
    return formatValue(format, value, width);
}
std::string formatUint64(const char* format, uint64_t value, int width) {
    return formatValue(format, value, width);
}

namespace {

template <class Predicate>
void trimIf(std::string& text, Predicate trimmed) {
    size_t first = 0;
    while (first < text.size() && trimmed(text[first])) {
        ++first;
    }
    size_t last = text.size();
    while (last > first && trimmed(text[last - 1])) {
        --last;
    }
    text = text.substr(first, last - first);
}

}  // namespace

void trimSpaceTabNewline(std::string& text) {
    trimIf(text, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

void trimWhitespace(std::string& text) {
    trimIf(text, isSpace);
}

std::string quoteCString(std::string_view text, bool multiLine) {
    std::string result = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case 0:
            result += "\\000";
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\r':
            result += "\\r";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += c;
            break;
        case '\n':
            result += multiLine ? "\\n\"\n\"" : "\\n";
            break;
        default:
            if (byte >= 32 && byte <= 126) {
                result += c;
            } else {
                const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                      static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
                result.append(octal, sizeof octal);
            }
        }
    }
    result += '"';
    return result;
}

std::string quoteWord(std::string_view text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            result += '\\';
        }
        result += c;
    }
    result += '"';
    return result;
}

std::string joinStrings(const std::vector<std::string>& words, std::string_view separator, bool quote) {
    std::string result;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += !quote || isIdentifier(words[i]) ? words[i] : quoteWord(words[i]);
    }
    return result;
}

size_t replaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) {
        return 0;
    }
    size_t count = 0;
    for (size_t pos = text.find(pattern); pos != std::string::npos; pos = text.find(pattern, pos)) {
        text.replace(pos, pattern.size(), replacement);
        pos += replacement.size();
        ++count;
    }
    return count;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string toLowerCopy(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = toLower(c);
    }
    return result;
}

ScanResult scanScopedName(std::string_view text, size_t start, size_t end) {
    end = clampEnd(text, end);
    size_t pos = start;
    for (;;) {
        if (pos >= end || !isIdentifierStart(text[pos])) {
            return {false, pos < end ? pos : end};
        }
        while (pos < end && isIdentifierChar(text[pos])) {
            ++pos;
        }
        if (pos == end) {
            return {true, end};
        }
        if (text[pos] != ':' || pos + 1 >= end || text[pos + 1] != ':') {
            return {false, pos};
        }
        pos += 2;
    }
}

ScanResult validateProtocolName(std::string_view text, size_t start, size_t end) {
    end = clampEnd(text, end);
    ScanResult scoped = scanScopedName(text, start, end);
    if (scoped.valid) {
        return {false, end};  // no '.' before the last identifier
    }
    size_t dot = scoped.position;
    if (dot >= end || text[dot] != '.' || dot == start || text[dot - 1] == ':') {
        return {false, dot};
    }
    size_t pos = dot + 1;
    if (pos >= end || !isIdentifierStart(text[pos])) {
        return {false, pos};
    }
    while (pos < end && isIdentifierChar(text[pos])) {
        ++pos;
    }
    return {pos == end, pos};
}

}  // namespace hx
