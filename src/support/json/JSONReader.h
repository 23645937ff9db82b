#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "support/json/JSONValue.h"

namespace hx {

// Reads JSON text into a JSONValue by recursive descent over a character source, one character at a time. The dialect
// is the one the framework's writers produce: unsigned integers may be written in hexadecimal with "0x", a \u escape
// names one byte (0000 to 00FF), and only printable ASCII stands unescaped in a string. More than kMaxDepth open
// containers fail with "Nesting too deep". Numbers are converted without regard to the locale. Nothing is thrown:
// every failure is a false result, with messages recorded through error().
class JSONReader {
public:
    static constexpr unsigned kMaxDepth = 512;
    // What peek() returns at the end of the source; it matches no character the grammar looks for.
    static constexpr int kEnd = -1;

    // Skips white space and reads one value into target. Unless trailing text is allowed, text after the value other
    // than white space is recorded as an error but does not change the result. On failure target is null.
    bool parse(JSONValue& target, bool allowTrailingText = false);

    // The character source.
    // The next character as an unsigned byte value, not consumed; kEnd at the end.
    virtual int peek() = 0;
    virtual void advance() = 0;
    virtual int get() {
        int c = peek();
        advance();
        return c;
    }
    virtual bool atEnd() = 0;
    // Records one error message.
    virtual void error(const std::string& message) = 0;

    // One object member: a string key, ':', a value.
    virtual bool parsePair(std::string& key, JSONValue& value);
    // One string literal, quotes included.
    virtual bool parseString(std::string& text);

    virtual ~JSONReader() = default;

private:
    bool parseValue(JSONValue& value);
    bool parseLiteral(const char* rest, JSONValue literal, JSONValue& value);
    bool parseNumber(JSONValue& value);
    bool parseObject(JSONValue& value);
    bool parseArray(JSONValue& value);
    bool parseHexNumber(JSONValue& value);
    bool parseUnicodeEscape(std::string& text);
    bool enterContainer();
    void skipWhitespace();
    bool consumeIf(char c);
    bool appendDigits(std::string& number);

    unsigned depth_ = 0;
};

// The reader over an input stream (borrowed; the caller keeps it alive). Counts lines and columns from 0 and
// collects every recorded error as "Error: <message>\nat line L column C" and a line end.
class JSONStreamReader : public JSONReader {
public:
    explicit JSONStreamReader(std::istream& in);

    // The errors recorded so far. They may include those of alternatives that were tried and did not match; only the
    // result of parse() tells success.
    const std::string& errors() const { return errors_; }
    uint32_t line() const { return line_; }
    uint32_t column() const { return column_; }

    int peek() override;
    void advance() override { get(); }
    int get() override;
    bool atEnd() override;
    void error(const std::string& message) override;

private:
    std::istream& in_;
    std::streambuf* buffer_;  // in_'s, read directly: the stream's own peek and get build a sentry per character
    uint32_t line_ = 0;
    uint32_t column_ = 0;
    std::string errors_;
};

}  // namespace hx
