#include "support/util/StringUtils.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <string>

namespace {

TEST(StringUtils, ParseInteger) {
    const struct {
        const char* text;
        int base;
        uint64_t value;
        size_t end;
    } cases[] = {
        {"  -0x10", 0, uint64_t(0) - 16, 7},
        {"4k", 0, 4096, 2},
        {"4K", 10, 4096, 2},
        {"3g", 0, uint64_t(3) << 30, 2},
        {"1p", 0, uint64_t(1) << 50, 2},
        {"0x4k", 0, 4, 3},
        {"010", 0, 8, 3},
        {"08", 0, 0, 1},
        {"0b101", 0, 5, 5},
        {"0B11", 2, 3, 4},
        {"0xff", 16, 255, 4},
        {"ff", 16, 255, 2},
        {"+12z", 0, 12, 3},
        {"k", 0, 0, 0},
        {"", 0, 0, 0},
        {"z", 36, 35, 1},
        // Wraps without notice.
        {"18446744073709551617", 10, 1, 20},
    };
    for (const auto& c : cases) {
        size_t end = 99;
        EXPECT_EQ(hx::parseInteger(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
    EXPECT_EQ(hx::parseInteger("12"), 12u);
}

TEST(StringUtils, BooleanWords) {
    for (const char* word : {"1", "t", "y", "yes", "on", "true", "TRUE", "Yes", "oN"}) {
        bool error = true;
        EXPECT_TRUE(hx::stringToBool(word, &error)) << word;
        EXPECT_FALSE(error) << word;
    }
    for (const char* word : {"0", "f", "n", "no", "off", "false", "FALSE"}) {
        bool error = true;
        EXPECT_FALSE(hx::stringToBool(word, &error)) << word;
        EXPECT_FALSE(error) << word;
    }
    for (const char* word : {"10", "yes ", "", "2"}) {
        bool error = false;
        EXPECT_FALSE(hx::stringToBool(word, &error)) << word;
        EXPECT_TRUE(error) << word;
    }
    EXPECT_FALSE(hx::stringToBool("maybe"));
    EXPECT_STREQ(hx::boolToString(true), "true");
    EXPECT_STREQ(hx::boolToString(false), "false");
}

TEST(StringUtils, FormatAndTrim) {
    EXPECT_EQ(hx::formatUint32("0x%08x", 0xabc), "0x00000abc");
    EXPECT_EQ(hx::formatUint32("%*u|", 7, 5), "    7|");
    EXPECT_EQ(hx::formatUint64("%0*" PRIx64, UINT64_MAX, 18), "00ffffffffffffffff");
    EXPECT_EQ(hx::formatUint64("%*" PRIu64, 1, 200), std::string(199, ' ') + "1");

    std::string text = " \t\nab c\r\n\t ";
    hx::trimSpaceTabNewline(text);
    EXPECT_EQ(text, "ab c\r");
    text = " \v\f\r\nab c\r\n\t ";
    hx::trimWhitespace(text);
    EXPECT_EQ(text, "ab c");
    text = " \n\t";
    hx::trimSpaceTabNewline(text);
    EXPECT_EQ(text, "");
}

TEST(StringUtils, Quoting) {
    EXPECT_EQ(hx::quoteCString("a\tb\"\\\xC8"), "\"a\\tb\\\"\\\\\\310\"");
    EXPECT_EQ(hx::quoteCString(std::string("\0\a\b\v\f\r\x7f", 7)), "\"\\000\\a\\b\\v\\f\\r\\177\"");
    EXPECT_EQ(hx::quoteCString("a\nb"), "\"a\\nb\"");
    EXPECT_EQ(hx::quoteCString("a\nb", true), "\"a\\n\"\n\"b\"");
    EXPECT_EQ(hx::quoteWord("a\\b\"c"), "\"a\\\\b\\\"c\"");
    EXPECT_EQ(hx::joinStrings({"a_1", "2b", "", "_x"}, ",", true), "a_1,\"2b\",\"\",_x");
    EXPECT_EQ(hx::joinStrings({"a b", "c"}, ", "), "a b, c");
    EXPECT_EQ(hx::joinStrings({}, ","), "");
}

TEST(StringUtils, ReplaceAndCase) {
    std::string text = "aaaa";
    EXPECT_EQ(hx::replaceAll(text, "aa", "a"), 2u);
    EXPECT_EQ(text, "aa");
    text = "abab";
    EXPECT_EQ(hx::replaceAll(text, "b", "bb"), 2u);
    EXPECT_EQ(text, "abbabb");
    EXPECT_EQ(hx::replaceAll(text, "", "x"), 0u);
    EXPECT_TRUE(hx::startsWith("prefix", "pre"));
    EXPECT_FALSE(hx::startsWith("pr", "pre"));
    EXPECT_EQ(hx::toLowerCopy("MiXeD\xC9"), "mixed\xC9");
}

TEST(StringUtils, ScopedAndProtocolNames) {
    const struct {
        const char* text;
        bool scopedValid;
        size_t scopedPosition;
        bool protocolValid;
        size_t protocolPosition;
    } cases[] = {
        {"a::b", true, 4, false, 4},
        {"a::b.c", false, 4, true, 6},
        {"a::", false, 3, false, 3},
        {"a.b", false, 1, true, 3},
        {"a:.b", false, 1, false, 1},
        {"a::.b", false, 3, false, 3},
        {"a.b.c", false, 1, false, 3},
        {".b", false, 0, false, 0},
        {"a.", false, 1, false, 2},
        {"1a", false, 0, false, 0},
        {"ZYN::Builtin.ControlProtocol", false, 12, true, 28},
        {"", false, 0, false, 0},
    };
    for (const auto& c : cases) {
        hx::ScanResult scoped = hx::scanScopedName(c.text);
        EXPECT_EQ(scoped.valid, c.scopedValid) << c.text;
        EXPECT_EQ(scoped.position, c.scopedPosition) << c.text;
        hx::ScanResult protocol = hx::validateProtocolName(c.text);
        EXPECT_EQ(protocol.valid, c.protocolValid) << c.text;
        EXPECT_EQ(protocol.position, c.protocolPosition) << c.text;
    }
    // A sub-range.
    EXPECT_TRUE(hx::validateProtocolName("xx a.b yy", 3, 6).valid);
    EXPECT_EQ(hx::scanScopedName("xx a::b yy", 3, 7).position, 7u);
}

}  // namespace
