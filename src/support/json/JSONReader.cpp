/*
 * Turns a stream of single characters into a JSONValue tree by recursive descent. parse() resets
 * the nesting depth, then parseValue() looks at one character and hands over to the routine for
 * that kind of value; arrays and objects call back into parseValue() for their contents. The
 * routines share the source's read position and depth_, and the grammar never looks further ahead
 * than the one character peek() shows. A routine that fails returns false without rewinding, so a
 * failure ends the whole parse. The stream reader at the end supplies the characters, the line and
 * column count and the error text.
 */
#include "support/json/JSONReader.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <string_view>

namespace hx {
namespace {

// Takes the int that peek() returns; kEnd matches none of these, so loops built on this test stop
// at the end of the source.
bool isWhitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hex digit, kEnd included, so callers can test the sign
// alone to find where the digits stop.
int hexDigitValue(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Whether a decimal number text (sign, digits, optional fraction and exponent) is below 1 in magnitude: the order of
// its first non-zero digit plus its exponent is negative. Tells a text too small for a double, whose nearest double
// is zero, from one too large.
bool isBelowOne(std::string_view number) {
    // Capping after each digit keeps the running exponent at or below this value, so a very long
    // exponent cannot overflow int64_t.
    constexpr int64_t kExponentCap = 1000000;
    size_t pos = !number.empty() && number[0] == '-' ? 1 : 0;
    int64_t integralDigits = 0;
    int64_t digits = 0;
    int64_t firstNonZero = -1;
    bool fraction = false;
    for (; pos < number.size() && number[pos] != 'e' && number[pos] != 'E'; ++pos) {
        if (number[pos] == '.') {
            fraction = true;
            continue;
        }
        if (firstNonZero < 0 && number[pos] != '0') {
            firstNonZero = digits;
        }
        ++digits;
        if (!fraction) {
            ++integralDigits;
        }
    }
    // Every digit is zero, so the number is zero whatever its exponent says.
    if (firstNonZero < 0) {
        return true;
    }
    int64_t exponent = 0;
    bool negativeExponent = false;
    if (pos < number.size()) {
        ++pos;
        if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) {
            negativeExponent = number[pos] == '-';
            ++pos;
        }
        for (; pos < number.size(); ++pos) {
            exponent = std::min<int64_t>(exponent * 10 + (number[pos] - '0'), kExponentCap);
        }
    }
    // The power of ten of the first non-zero digit. For "0.001e2" there is 1 integral digit and
    // the first non-zero digit has index 3, so the order is 1 - 1 - 3 = -3; adding the exponent 2
    // gives -1, which is below one (0.1). For "12e-400" the order is 1 and the sum -399.
    const int64_t order = integralDigits - 1 - firstNonZero;
    return order + (negativeExponent ? -exponent : exponent) < 0;
}

constexpr const char* kUnicodeDigits = "\\u must be followed by 4 hex digits in the range 0000-00FF";
constexpr const char* kUnicodeRange = "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range";

}  // namespace

bool JSONReader::parse(JSONValue& target, bool allowTrailingText) {
    // A reader can parse several values in turn, and each one starts with the full nesting
    // allowance.
    depth_ = 0;
    skipWhitespace();
    JSONValue value;
    if (!parseValue(value)) {
        target = JSONValue();
        return false;
    }
    target = std::move(value);
    if (!allowTrailingText) {
        skipWhitespace();
        // atEnd() turns true only once a peek has met the end.
        peek();
        if (!atEnd()) {
            error("Non-whitespace characters found after object");
        }
    }
    return true;
}

// Ends at the end of the source too, because kEnd is not white space.
void JSONReader::skipWhitespace() {
    while (isWhitespace(peek())) {
        advance();
    }
}

// Consumes the next character only if it is c, and otherwise leaves the source as it was. The cast
// matches peek(), which gives bytes as 0 to 255, while a plain char may be negative.
bool JSONReader::consumeIf(char c) {
    if (peek() != static_cast<unsigned char>(c)) {
        return false;
    }
    advance();
    return true;
}

bool JSONReader::parseValue(JSONValue& value) {
    // Each alternative is told apart by its first character, so choosing by it equals trying them in order.
    int c = peek();
    switch (c) {
    case 'n':
        return parseLiteral("ull", JSONValue(), value);
    case 't':
        return parseLiteral("rue", JSONValue(true), value);
    case 'f':
        return parseLiteral("alse", JSONValue(false), value);
    case '"': {
        std::string text;
        if (!parseString(text)) {
            return false;
        }
        value = JSONValue(std::move(text));
        return true;
    }
    case '{':
        return parseObject(value);
    case '[':
        return parseArray(value);
    default:
        if (c == '-' || isDigit(c)) {
            return parseNumber(value);
        }
        // No value starts with this character, or the source has ended. Nothing is consumed or
        // recorded here; parsePair() adds its own message on the way out.
        return false;
    }
}

// parseValue() has already matched the first letter, so it is consumed unchecked and rest holds
// only what must follow. The character after the word is not looked at: for "nullx" this succeeds
// and leaves the x to the caller.
bool JSONReader::parseLiteral(const char* rest, JSONValue literal, JSONValue& value) {
    advance();
    for (const char* expected = rest; *expected != '\0'; ++expected) {
        if (!consumeIf(*expected)) {
            error("Invalid value");
            return false;
        }
    }
    value = std::move(literal);
    return true;
}

// Moves a run of digits from the source to the end of number; false means there was not even one,
// which the callers treat as an error.
bool JSONReader::appendDigits(std::string& number) {
    bool any = false;
    while (isDigit(peek())) {
        number.push_back(static_cast<char>(get()));
        any = true;
    }
    return any;
}

bool JSONReader::parseHexNumber(JSONValue& value) {
    uint64_t result = 0;
    bool any = false;
    for (int digit = hexDigitValue(peek()); digit >= 0; digit = hexDigitValue(peek())) {
        advance();
        // Tested before the shift: if any of the top four bits is already set, shifting would push
        // it out. Sixteen significant digits therefore fit and a seventeenth fails, while leading
        // zeros do not count. "1F" goes 1, then 1 << 4 | 15 = 31.
        if (result > (UINT64_MAX >> 4)) {
            error("Number out of range");
            return false;
        }
        result = result << 4 | static_cast<uint64_t>(digit);
        any = true;
    }
    if (!any) {
        error("Number has no integral part");
        return false;
    }
    value = JSONValue(result);
    return true;
}

// Checks the grammar while copying the characters into number, then converts the whole text at
// once. The text decides the conversion: a fraction or exponent means double, a minus sign
// int64_t, anything else uint64_t. JSONValue may still store a whole double as an integer, so
// "1e3" ends as the integer 1000.
bool JSONReader::parseNumber(JSONValue& value) {
    std::string number;
    bool negative = consumeIf('-');
    if (negative) {
        number.push_back('-');
    }
    if (consumeIf('0')) {
        if (peek() == 'x' || peek() == 'X') {
            advance();
            if (negative) {
                error("Negative hexadecimal number");
                return false;
            }
            // The hex digits go straight to their own routine; number is not used on this path.
            return parseHexNumber(value);
        }
        if (isDigit(peek()) && peek() != '0') {
            advance();
            error("Invalid non-zero number with leading zero");
            return false;
        }
        number.push_back('0');
    } else if (!appendDigits(number)) {
        error("Number has no integral part");
        return false;
    }
    bool integral = true;
    if (consumeIf('.')) {
        integral = false;
        number.push_back('.');
        if (!appendDigits(number)) {
            error("Number has a decimal point but no fractional digits");
            return false;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        integral = false;
        number.push_back(static_cast<char>(get()));
        if (peek() == '+' || peek() == '-') {
            number.push_back(static_cast<char>(get()));
        }
        if (!appendDigits(number)) {
            error("Number has exponent with no digits");
            return false;
        }
    }

    const char* first = number.data();
    const char* last = first + number.size();
    std::from_chars_result converted;
    if (!integral) {
        double result = 0;
        converted = std::from_chars(first, last, result);
        // from_chars reports the same error for too large and too small and leaves result unset,
        // so the text itself has to tell them apart: "1e-400" becomes 0, "1e400" stays an error.
        if (converted.ec == std::errc::result_out_of_range && converted.ptr == last && isBelowOne(number)) {
            // Too small to tell from zero: the nearest double is zero, as a stream extraction gives it.
            converted.ec = std::errc();
            result = 0;
        }
        if (converted.ec == std::errc()) {
            value = JSONValue(result);
        }
    } else if (negative) {
        // The minus sign is converted together with the digits, so the lowest int64_t, whose
        // magnitude has no positive int64_t, can be read. "-0" gives 0, which JSONValue stores as
        // unsigned.
        int64_t result = 0;
        converted = std::from_chars(first, last, result);
        if (converted.ec == std::errc()) {
            value = JSONValue(result);
        }
    } else {
        uint64_t result = 0;
        converted = std::from_chars(first, last, result);
        if (converted.ec == std::errc()) {
            value = JSONValue(result);
        }
    }
    if (converted.ec != std::errc() || converted.ptr != last) {
        error("Number out of range");
        return false;
    }
    return true;
}

bool JSONReader::parseUnicodeEscape(std::string& text) {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = hexDigitValue(peek());
        if (digit < 0) {
            error(kUnicodeDigits);
            return false;
        }
        advance();
        code = code << 4 | static_cast<unsigned>(digit);
    }
    // Tested after all four digits are consumed, so the recorded position lies behind the escape.
    if (code > 0xFF) {
        error(kUnicodeRange);
        return false;
    }
    text.push_back(static_cast<char>(code));
    return true;
}

bool JSONReader::parseString(std::string& text) {
    text.clear();
    // parseValue() comes here only on a quote, but parsePair() calls without looking, so a key
    // that is not a string is caught here.
    if (!consumeIf('"')) {
        error("Invalid string");
        return false;
    }
    for (;;) {
        int c = peek();
        if (c == '"') {
            advance();
            return true;
        }
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            advance();
            text.push_back(static_cast<char>(c));
            continue;
        }
        if (c != '\\') {
            break;  // a control character, a byte outside ASCII, or the end
        }
        advance();
        // At the end of the source this is kEnd, which no case matches, so a lone backslash fails
        // as an unknown escape.
        int escaped = get();
        char plain = 0;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            plain = static_cast<char>(escaped);
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            if (!parseUnicodeEscape(text)) {
                error("Invalid string");
                return false;
            }
            // The byte is already appended; going on to the push_back below would add a stray zero
            // byte.
            continue;
        default:
            error("Invalid string");
            return false;
        }
        text.push_back(plain);
    }
    error("Invalid string");
    return false;
}

// key is filled before the value is read, so after a failure it may hold text that belongs to no
// member.
bool JSONReader::parsePair(std::string& key, JSONValue& value) {
    if (!parseString(key)) {
        return false;
    }
    skipWhitespace();
    if (!consumeIf(':')) {
        return false;
    }
    skipWhitespace();
    if (!parseValue(value)) {
        error("Invalid pair");
        return false;
    }
    return true;
}

// Counts one more open array or object. The limit bounds the recursion, and so the stack, whatever
// the input: 512 may be open and the 513th fails. The count goes up only on success, so a caller
// that gets false must not lower it, and one that gets true must lower it on every way out.
bool JSONReader::enterContainer() {
    if (depth_ >= kMaxDepth) {
        error("Nesting too deep");
        return false;
    }
    ++depth_;
    return true;
}

bool JSONReader::parseObject(JSONValue& value) {
    if (!enterContainer()) {
        return false;
    }
    advance();
    skipWhitespace();
    // Built aside and moved into value only when complete, so a failed object leaves value
    // untouched.
    JSONValue object = JSONValue::makeObject();
    bool ok = true;
    if (!consumeIf('}')) {
        for (;;) {
            std::string key;
            JSONValue member;
            if (!parsePair(key, member)) {
                ok = false;
                break;
            }
            // A repeated key finds the existing entry and overwrites it, so the last value wins.
            object[key] = std::move(member);
            skipWhitespace();
            if (!consumeIf(',')) {
                break;
            }
            skipWhitespace();
            // Rejects a comma before the closing brace, as in {"a":1,}, with a message of its own
            // rather than the one for a bad string.
            if (peek() != '"') {
                error("Invalid object, expecting another member after ','");
                ok = false;
                break;
            }
        }
        // After a failed member the brace is not looked for, which would only add a misleading
        // second message.
        if (ok && !consumeIf('}')) {
            error("Invalid object, expecting '}'");
            ok = false;
        }
    }
    --depth_;
    if (ok) {
        value = std::move(object);
    }
    return ok;
}

bool JSONReader::parseArray(JSONValue& value) {
    if (!enterContainer()) {
        return false;
    }
    advance();
    skipWhitespace();
    JSONValue array = JSONValue::makeArray();
    bool ok = true;
    if (!consumeIf(']')) {
        for (;;) {
            JSONValue element;
            // Also rejects a comma before the closing bracket: in "[1,]" the element would have to
            // start with ']', which no value does.
            if (!parseValue(element)) {
                ok = false;
                break;
            }
            array.append(std::move(element));
            skipWhitespace();
            if (!consumeIf(',')) {
                break;
            }
            skipWhitespace();
        }
        if (ok && !consumeIf(']')) {
            error("Invalid array, expecting ']'");
            ok = false;
        }
    }
    // Lowered on success and failure alike, to balance enterContainer().
    --depth_;
    if (ok) {
        value = std::move(array);
    }
    return ok;
}

JSONStreamReader::JSONStreamReader(std::istream& in) : in_(in), buffer_(in.rdbuf()) {}

// Leaves the character in the buffer. A stream without a buffer counts as being at its end.
// Meeting the end sets the stream's eofbit, which is what atEnd() reads. The unsigned cast keeps
// byte FF at 255, apart from kEnd.
int JSONStreamReader::peek() {
    auto c = buffer_ != nullptr ? buffer_->sgetc() : std::istream::traits_type::eof();
    if (c == std::istream::traits_type::eof()) {
        in_.setstate(std::ios_base::eofbit);
        return kEnd;
    }
    return static_cast<int>(static_cast<unsigned char>(std::istream::traits_type::to_char_type(c)));
}

// Does the consuming for advance() as well, so the position stays right whichever is called. After
// "a\nb" the line is 1 and the column 1. At the end nothing is consumed or counted.
int JSONStreamReader::get() {
    int c = peek();
    if (c == kEnd) {
        return kEnd;
    }
    if (c == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
    buffer_->sbumpc();
    return c;
}

bool JSONStreamReader::atEnd() {
    return in_.eof();
}

// The position is that of the next unread character, so it depends on how much the caller consumed
// before reporting.
void JSONStreamReader::error(const std::string& message) {
    errors_ += "Error: " + message + "\nat line " + std::to_string(line_) + " column " + std::to_string(column_) + "\n";
}

}  // namespace hx
