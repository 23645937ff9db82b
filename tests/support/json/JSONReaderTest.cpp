/*
 * Feeds short JSON texts to hx::JSONStreamReader and checks the success flag, the parsed JSONValue
 * and the collected error text. The cases go through parseText, which builds a fresh stream and
 * reader for each text, so no message or position carries over from one case to the next. The
 * three results are checked separately because they are not tied together: text after a complete
 * value leaves a message although the parse succeeds, while a failed parse is expected to leave a
 * Null value.
 */
#include "support/json/JSONReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using hx::JSONValue;

struct Parsed {
    bool ok;
    JSONValue value;
    std::string errors;
};

// Calls errors() only after parse() has run, and returns the results by value so that they stay
// usable once the stream and the reader are gone.
Parsed parseText(const std::string& text, bool allowTrailing = false) {
    std::istringstream in(text);
    hx::JSONStreamReader reader(in);
    Parsed parsed;
    parsed.ok = reader.parse(parsed.value, allowTrailing);
    parsed.errors = reader.errors();
    return parsed;
}

TEST(JSONReader, ReadsEveryKindOfValue) {
    Parsed doc =
        parseText(" {\"s\" : \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\", \"n\":[1, -2, 2.5, true, false, null],"
                  "\"o\":{}, \"e\" : [ ], \"a\":1, \"a\":2}\n");
    ASSERT_TRUE(doc.ok) << doc.errors;
    EXPECT_EQ(doc.errors, "");
    // The escape for 00e9 becomes the single byte 0xE9, not a two-byte UTF-8 sequence.
    EXPECT_EQ(doc.value.getMember("s").asString(), "a\"\\/\b\f\n\r\tA\xE9");
    const JSONValue& n = doc.value.getMember("n");
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n.at(1).asInt64(), -2);
    EXPECT_EQ(n.at(2).asDouble(), 2.5);
    EXPECT_TRUE(n.at(3).asBool());
    EXPECT_EQ(n.at(5).getType(), JSONValue::Null);
    EXPECT_EQ(doc.value.getMember("o").size(), 0u);
    EXPECT_EQ(doc.value.getMember("e").getType(), JSONValue::Array);
    // The text holds six pairs, but a appears twice: the later value, 2, replaces 1, and the
    // object ends up with five members.
    EXPECT_EQ(doc.value.getMember("a").asInt32(), 2);
    EXPECT_EQ(doc.value.size(), 5u);
}

// The type follows the value and not the spelling: 3.0 and 1e2 are whole and not negative, so they
// become Unsigned, -4e0 becomes Signed, and 2.5 stays Double. -0 loses its sign and becomes
// Unsigned zero.
TEST(JSONReader, NumbersFollowTheDialect) {
    const struct {
        const char* text;
        uint32_t type;
        double value;
    } cases[] = {
        {"0x1F", JSONValue::Unsigned, 31}, {"0XfF", JSONValue::Unsigned, 255}, {"-0", JSONValue::Unsigned, 0},
        {"2.5", JSONValue::Double, 2.5},   {"3.0", JSONValue::Unsigned, 3},    {"-4e0", JSONValue::Signed, -4},
        {"1e2", JSONValue::Unsigned, 100}, {"1E+2", JSONValue::Unsigned, 100}, {"-1.5e-1", JSONValue::Double, -0.15},
        {"0.1", JSONValue::Double, 0.1},
    };
    for (const auto& c : cases) {
        Parsed parsed = parseText(c.text);
        ASSERT_TRUE(parsed.ok) << c.text << parsed.errors;
        EXPECT_EQ(parsed.value.getType(), c.type) << c.text;
        EXPECT_EQ(parsed.value.asDouble(), c.value) << c.text;
    }
    EXPECT_EQ(parseText("18446744073709551615").value.asUint64(), UINT64_MAX);
    EXPECT_EQ(parseText("0xFFFFFFFFFFFFFFFF").value.asUint64(), UINT64_MAX);
    EXPECT_EQ(parseText("-9223372036854775808").value.asInt64(), INT64_MIN);
    // Too small for a double: the nearest one is zero, as a stream reads it. Only too large fails.
    for (const char* tiny : {"1e-400", "-2.5e-999", "0.000001e-320"}) {
        Parsed parsed = parseText(tiny);
        ASSERT_TRUE(parsed.ok) << tiny << parsed.errors;
        EXPECT_EQ(parsed.value, JSONValue(uint64_t{0})) << tiny;
    }
    // The smallest positive double must survive: a reader that turned denormals into zero would
    // pass the loop above and fail here.
    EXPECT_EQ(parseText("4.9e-324").value.asDouble(), 4.9e-324);
}

TEST(JSONReader, BadTextFailsWithItsMessage) {
    // Two range cases are easy to misread. 0x10000000000000001 needs 65 bits and would wrap to 1
    // if the overflow went unnoticed, and 0.001e312 is 1e309, which is above the largest double.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"-0x1", "Negative hexadecimal number"},
        {"0x", "Number has no integral part"},
        {"0x10000000000000001", "Number out of range"},
        {"18446744073709551616", "Number out of range"},
        {"-9223372036854775809", "Number out of range"},
        {"1e999", "Number out of range"},
        {"0.001e312", "Number out of range"},
        {"01", "Invalid non-zero number with leading zero"},
        {"-", "Number has no integral part"},
        {"-[1]", "Number has no integral part"},
        {"1.", "Number has a decimal point but no fractional digits"},
        {"1e", "Number has exponent with no digits"},
        {"1e+", "Number has exponent with no digits"},
        {"nul", "Invalid value"},
        {"n{}", "Invalid value"},
        {"{\"a\":1,}", "Invalid object, expecting another member after ','"},
        {"{\"a\":}", "Invalid pair"},
        {"\"\\u0100\"", "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range"},
        {"\"\\u12\"", "\\u must be followed by 4 hex digits in the range 0000-00FF"},
        {"\"a\tb\"", "Invalid string"},
        {"\"\x80\"", "Invalid string"},
        {"\"\x7F\"", "Invalid string"},
        {"\"\\x\"", "Invalid string"},
        {"\"open", "Invalid string"},
        {"{a:1}", "Invalid string"},
    };
    for (const auto& c : cases) {
        Parsed parsed = parseText(c.text);
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_EQ(parsed.value.getType(), JSONValue::Null) << c.text;
        // The newline ends the match: without it, the short message about 4 hex digits would also
        // be found inside the longer one that ends in "Value out of range".
        EXPECT_NE(parsed.errors.find(std::string("Error: ") + c.message + "\n"), std::string::npos)
            << c.text << " gave " << parsed.errors;
    }
    // For these texts only the failure matters; the wording of the message is left open.
    for (const char* text : {"", "[1,]", "[1,,2]", "[1", "{\"a\" [1]}", "+1", ".5", "NaN", "Infinity", "\x01"}) {
        EXPECT_FALSE(parseText(text).ok) << text;
    }
}

TEST(JSONReader, TrailingTextIsRecordedButDoesNotFail) {
    Parsed parsed = parseText("true false");
    EXPECT_TRUE(parsed.ok);
    EXPECT_TRUE(parsed.value.asBool());
    EXPECT_NE(parsed.errors.find("Non-whitespace characters found after object"), std::string::npos);
    // 01 fails outright, but 00 is read as the number 0 followed by trailing text, so it succeeds
    // and leaves a message.
    Parsed zeros = parseText("00");
    EXPECT_TRUE(zeros.ok);
    EXPECT_EQ(zeros.value.asUint64(), 0u);
    EXPECT_NE(zeros.errors.find("Non-whitespace"), std::string::npos);
    EXPECT_EQ(parseText("true false", true).errors, "");
}

TEST(JSONReader, ErrorsCarryLineAndColumn) {
    Parsed parsed = parseText("[\n1,\n  01]");
    EXPECT_FALSE(parsed.ok);
    // The leading zero was consumed, the offending 1 with it: column 4 counts the two spaces, 0 and 1.
    EXPECT_EQ(parsed.errors, "Error: Invalid non-zero number with leading zero\nat line 2 column 4\n");
    Parsed third = parseText("\n\n  nx");
    // Column 3 is the n. The x that breaks the literal is not counted, unlike the offending digit
    // above.
    EXPECT_EQ(third.errors, "Error: Invalid value\nat line 2 column 3\n");
}

TEST(JSONReader, NestingIsLimited) {
    const unsigned limit = hx::JSONReader::kMaxDepth;
    Parsed deepest = parseText(std::string(limit, '[') + std::string(limit, ']'));
    EXPECT_TRUE(deepest.ok) << deepest.errors;
    Parsed tooDeep = parseText(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
    EXPECT_FALSE(tooDeep.ok);
    EXPECT_NE(tooDeep.errors.find("Nesting too deep"), std::string::npos);
    // Deep enough to overflow the stack without the limit.
    std::string hostile;
    // The objects are left unclosed, so the parse would fail in any case; what this shows is that
    // it returns at all.
    for (int i = 0; i < 200000; ++i) {
        hostile += "{\"a\":";
    }
    EXPECT_FALSE(parseText(hostile).ok);
}

}  // namespace
