#include "kova/codec/KovaUtil.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "kova/codec/NumberText.h"
#include "os/ThreadName.h"
#include "support/util/Environment.h"
#include "support/util/IntegerScan.h"

namespace kova::r0main {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiToLower(a[i]) != asciiToLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return prefix.size() <= text.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool matchesInstanceNamePrefix(std::string_view name, std::string_view prefix) {
    if (prefix.empty()) {
        return true;
    }
    if (!startsWith(name, prefix)) {
        return false;
    }
    return name.size() == prefix.size() || name[prefix.size()] == '.';
}

std::string makeIdentifier(std::string_view name) {
    std::string result;
    result.reserve(name.size() + 1);
    if (!name.empty() && isAsciiDigit(name.front())) {
        result += '_';
    }
    for (char c : name) {
        result += (isAsciiAlpha(c) || isAsciiDigit(c)) ? c : '_';
    }
    return result;
}

uint64_t getEnvU64(const char* name, uint64_t defaultValue) {
    std::string value;
    if (!hx::getEnVarIfSet(name, value)) {
        return defaultValue;
    }
    return hx::scanUnsignedBase0(value).value;
}

std::string formatU64(uint64_t value, const char* format) {
    char buffer[80];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(value));
#pragma GCC diagnostic pop
    return buffer;
}

std::string formatWithUnitPrefix(double value, int precision, bool base1024, bool plainWhenUnprefixed) {
    static constexpr const char* kPrefixes[] = {"y", "z", "a", "f", "p", "n", "u", "m", "",
                                                "k", "M", "G", "T", "P", "E", "Z", "Y"};
    constexpr int kUnprefixed = 8;
    constexpr int kLargest = 16;
    const double base = base1024 ? 1024.0 : 1000.0;
    int index = kUnprefixed;
    while (value >= base && index < kLargest) {
        value /= base;
        ++index;
    }
    if (!base1024) {
        while (value < 0.999999 && index > 0) {
            value *= 1000.0;
            --index;
        }
    }
    if (index == kUnprefixed && plainWhenUnprefixed) {
        precision = 0;
    }
    // As "%*.*f %.1s", but with a decimal point whatever the host's locale.
    char digits[80];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits - 1, value, std::chars_format::fixed, precision);
    if (ec != std::errc()) {
        end = digits;
    }
    std::string text(digits, end);
    const size_t width = static_cast<size_t>(precision) + 4;
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    text += ' ';
    text += kPrefixes[index];
    return text.substr(0, 79);
}

std::string u64ToHexString(uint64_t value, int width, bool withPrefix, bool lowerCase) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    char reversed[16];
    int count = 0;
    do {
        reversed[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string body = withPrefix ? "0x" : "";
    while (count > 0) {
        body += reversed[--count];
    }
    if (width > 0 && body.size() < static_cast<size_t>(width)) {
        body.insert(0, static_cast<size_t>(width) - body.size(), ' ');
    }
    return body;
}

namespace {

template <class T>
std::string joinHex(const std::vector<T>& items, std::string_view separator, int padDigits) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        std::string digits = u64ToHexString(items[i], 0, false, false);
        if (digits.size() < static_cast<size_t>(padDigits)) {
            out.append(static_cast<size_t>(padDigits) - digits.size(), '0');
        }
        out += digits;
    }
    return out;
}

}  // namespace

std::string bytesToHexString(const std::vector<uint8_t>& bytes, std::string_view separator, bool twoDigits) {
    return joinHex(bytes, separator, twoDigits ? 2 : 0);
}

std::string u64ArrayToHexString(const std::vector<uint64_t>& words, std::string_view separator, bool sixteenDigits) {
    return joinHex(words, separator, sixteenDigits ? 16 : 0);
}

void appendJsonString(std::string& out, std::string_view text, bool quoted) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (quoted) {
        out += '"';
    }
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte <= 0x7E && byte != '"' && byte != '\\') {
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (byte) {
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            break;
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    if (quoted) {
        out += '"';
    }
}

void writeJsonString(std::ostream& stream, const char* characters, size_t length, bool quoted) {
    std::string out;
    appendJsonString(out, std::string_view(characters, length), quoted);
    stream << out;
}

std::string toJsonString(std::string_view text, bool quoted) {
    std::string out;
    appendJsonString(out, text, quoted);
    return out;
}

namespace {

constexpr bool isTrimBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v';
}

std::string_view trimView(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isTrimBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string trimCopy(std::string_view text) {
    return std::string(trimView(text));
}

std::vector<std::string> splitString(std::string_view text, char separator, int maxSplits, bool trim, bool skipEmpty) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    size_t position = 0;
    int produced = 0;
    for (;;) {
        const size_t next = text.find(separator, position);
        const bool limitUsed = maxSplits > 0 && produced >= maxSplits;
        const bool last = next == std::string_view::npos || limitUsed;
        std::string_view part = last ? text.substr(position) : text.substr(position, next - position);
        if (trim) {
            part = trimView(part);
        }
        ++produced;
        if (!(skipEmpty && part.empty())) {
            parts.emplace_back(part);
        }
        if (last) {
            return parts;
        }
        position = next + 1;
    }
}

bool parseBool(std::string_view text, bool& error) {
    error = false;
    std::string word = trimCopy(text);
    for (char& c : word) {
        c = asciiToLower(c);
    }
    for (const char* yes : {"true", "t", "yes", "y", "enable", "enabled"}) {
        if (word == yes) {
            return true;
        }
    }
    for (const char* no : {"false", "f", "no", "n", "disable", "disabled"}) {
        if (word == no) {
            return false;
        }
    }
    if (!word.empty()) {
        const hx::ScannedUnsigned integer = hx::scanUnsignedBase0(word);
        if (integer.consumed == word.size()) {
            return integer.value != 0 || integer.overflow;
        }
        const ScannedDouble real = scanDouble(word);
        if (real.consumed == word.size()) {
            return real.value != 0 && !std::isnan(real.value);
        }
    }
    error = true;
    return false;
}

uint64_t parseU64WithSuffix(std::string_view text, bool& error) {
    error = false;
    const hx::ScannedUnsigned number = hx::scanUnsignedBase0(text);
    if (number.consumed == 0) {
        error = true;
        return 0;
    }
    uint64_t value = number.value;
    bool overflow = number.overflow;
    size_t position = number.consumed;
    if (position < text.size()) {
        int shift = 0;
        switch (text[position]) {
        case 'k':
            shift = 10;
            break;
        case 'M':
            shift = 20;
            break;
        case 'G':
            shift = 30;
            break;
        case 'T':
            shift = 40;
            break;
        case 'P':
            shift = 50;
            break;
        case 'E':
            shift = 60;
            break;
        default:
            break;
        }
        if (shift != 0) {
            overflow = overflow || (value >> (64 - shift)) != 0;
            value <<= shift;
            ++position;
        }
    }
    if (position != text.size()) {
        error = true;
        return 0;
    }
    return overflow ? ~uint64_t{0} : value;
}

void setCurrentThreadName(const char* name) {
    os::setThreadName(nullptr, name);
}

namespace {

enum class ClassMatch { Matched, NotMatched, Malformed };

// Matches one text byte against the class that starts after '[' at pattern; end receives the position after ']'.
ClassMatch matchClass(const char* pattern, unsigned char c, const char*& end) {
    const char* p = pattern;
    bool negated = false;
    if (*p == '!') {
        negated = true;
        ++p;
    }
    const char* first = p;
    bool matched = false;
    unsigned char previous = 0;
    for (;; ++p) {
        if (*p == '\0') {
            return ClassMatch::Malformed;
        }
        if (*p == ']' && p != first) {
            break;
        }
        const auto member = static_cast<unsigned char>(*p);
        if (member == '-' && p != first && p[1] != ']' && p[1] != '\0') {
            const auto upper = static_cast<unsigned char>(p[1]);
            matched = matched || (c >= previous && c <= upper);
            previous = upper;
            ++p;
            continue;
        }
        matched = matched || c == member;
        previous = member;
    }
    end = p + 1;
    return matched != negated ? ClassMatch::Matched : ClassMatch::NotMatched;
}

}  // namespace

bool wildcardMatch(const char* pattern, const char* text) {
    // Backtracking returns only to the last '*': an earlier star can never do better than the last one, which
    // keeps the cost at O(pattern x text) without changing any answer.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    const char* p = pattern;
    const char* t = text;
    for (;;) {
        bool step = false;
        if (*p == '*') {
            starPattern = ++p;
            starText = t;
            continue;
        }
        if (*p == '\0') {
            if (*t == '\0') {
                return true;
            }
        } else if (*p == '?') {
            if (*t != '\0') {
                ++p;
                step = true;
            }
        } else if (*p == '[') {
            if (*t != '\0') {
                const char* end = nullptr;
                const ClassMatch result = matchClass(p + 1, static_cast<unsigned char>(*t), end);
                if (result == ClassMatch::Malformed) {
                    return false;
                }
                if (result == ClassMatch::Matched) {
                    p = end;
                    step = true;
                }
            }
        } else if (*p == '\\') {
            if (p[1] == '\0') {
                return false;
            }
            if (*t != '\0' && *t == p[1]) {
                p += 2;
                step = true;
            }
        } else if (*t != '\0' && *t == *p) {
            ++p;
            step = true;
        }
        if (step) {
            ++t;
            continue;
        }
        if (starPattern == nullptr || *starText == '\0') {
            return false;
        }
        p = starPattern;
        t = ++starText;
    }
}

bool wildcardMatch(const std::string& pattern, const std::string& text) {
    return wildcardMatch(pattern.c_str(), text.c_str());
}

}  // namespace kova::r0main
