#include "plugins/builtin/cpi/CpiAttributes.h"

#include <gtest/gtest.h>

namespace {

using CPIPerClass::AttributeText;

TEST(CpiAttributes, CountsNamesAndRejectsMalformedText) {
    struct Case {
        const char* text;
        int count;
        const char* error;
    } cases[] = {
        {"", 0, nullptr},
        {" ISet=R32\tCpi = 2 ", 2, nullptr},
        {" Classes=a, b ,c ISet=R32", 2, nullptr},
        {" Classes=a,\tb CpuType=\"x y\"", 2, nullptr},
        {" Name", 1, nullptr},
        {" Name =", 1, nullptr},
        {" \"quoted name\"=1", 1, nullptr},
        {" =1", -1, "Syntax Error: '=' missing Left Hand Side"},
        {" ISet=R32 Cpi=2 # note", -1, "Syntax Error: Unexpected token"},
        {" \"open=1", -1, "Contains un-matched '\"'"},
        {" A=\"open", -1, "Contians un-matched '\"'"},
        {" A=\"", -1, "Contians un-matched '\"'"},
        {" A==1", 1, nullptr},
    };
    for (const Case& c : cases) {
        const AttributeText::Count count = AttributeText(c.text).CountAttributes();
        EXPECT_EQ(count.count, c.count) << c.text;
        EXPECT_STREQ(count.error, c.error) << c.text;
    }
}

TEST(CpiAttributes, NamesAreFoundOnlyWhole) {
    const AttributeText text(" ProhibitedMask=0x10 ProhibitedValue=0 Value = 0x22 Mask=0xF3 ISet=\"R 32\"");
    EXPECT_EQ(text.GetUnsignedAttribute("Mask")->value, 0xF3u);
    EXPECT_EQ(text.GetUnsignedAttribute("Value")->value, 0x22u);
    EXPECT_EQ(text.GetUnsignedAttribute("ProhibitedValue")->value, 0u);
    EXPECT_EQ(*text.GetStringAttribute("ISet"), "\"R 32\"");
    EXPECT_FALSE(text.GetStringAttribute("Set"));
    EXPECT_FALSE(AttributeText(" Cpi=").GetStringAttribute("Cpi"));
    EXPECT_FALSE(AttributeText(" Cpi=\"2").GetStringAttribute("Cpi"));
}

TEST(CpiAttributes, UnsignedValuesConvertLikeThirtyTwoBitStrtoul) {
    struct Case {
        const char* value;
        std::optional<uint32_t> expected;
    } cases[] = {
        {"0", 0u},
        {"0x0", 0u},
        {"-0", 0u},
        {"+00", 0u},
        {"abc", std::nullopt},
        {"\"0\"", std::nullopt},
        {"0y", std::nullopt},
        {"12abc", 12u},
        {"0x1F", 0x1Fu},
        {"0X1f", 0x1Fu},
        {"017", 15u},
        {"019", 1u},
        {"-1", 0xFFFFFFFFu},
        {"-2", 0xFFFFFFFEu},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFFu},
        {"0x123456789", 0xFFFFFFFFu},
        {"-4294967296", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        const auto value = AttributeText(std::string(" Mask=") + c.value).GetUnsignedAttribute("Mask");
        ASSERT_EQ(value.has_value(), c.expected.has_value()) << c.value;
        if (value) {
            EXPECT_EQ(value->value, *c.expected) << c.value;
        }
    }
}

TEST(CpiAttributes, CpiNumbersReadTheLongestDecimalPrefix) {
    struct Case {
        const char* value;
        double expected;
    } cases[] = {
        {"1.5x", 1.5}, {"+2.25", 2.25}, {".5", 0.5},    {"1e1", 10.0},  {"-1", -1.0}, {"abc", 0.0},
        {"inf", 0.0},  {"nan", 0.0},    {"1e999", 0.0}, {"\"2\"", 0.0}, {"+-1", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPIPerClass::parseCpiNumber(c.value), c.expected) << c.value;
    }
}

TEST(CpiAttributes, ListsSplitOnCommasAndRejectADanglingOne) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::string>> items;
        bool illFormed;
    } cases[] = {
        {" Classes=a,b", std::vector<std::string>{"a", "b"}, false},
        {" Classes = a , b ISet=R32", std::vector<std::string>{"a", "b"}, false},
        {" Classes=\"x, y\",z", std::vector<std::string>{"\"x, y\"", "z"}, false},
        {" ISet=R32 Classes=a\tCpuType=X", std::vector<std::string>{"a"}, false},
        {" Classes=a,", std::nullopt, true},
        {" Classes=\"a", std::nullopt, true},
        {" Classes=", std::nullopt, false},
        {" Mix=a", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const AttributeText::List list = AttributeText(c.text).GetStringListAttribute("Classes");
        EXPECT_EQ(list.items, c.items) << c.text;
        EXPECT_EQ(list.illFormed, c.illFormed) << c.text;
    }
}

}  // namespace
