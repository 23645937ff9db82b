/*
 * Pins down the exact text of the listings and the values that the text conversions accept.
 * Descriptions and current values go in separately and are joined by parameter name. The text
 * listing is compared whole, while the JSON listing is parsed back so that entries can be looked
 * up by name. For the conversions the target variable is checked after a refusal as well as after
 * a success.
 */
#include "Framework/Runtime/ParameterListing.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "support/json/JSONReader.h"
#include "support/json/JSONValue.h"

namespace dov::runtime {
namespace {

using nubix::VEPUParameterInfo_t;

// The order is not alphabetical, so output in name order shows that the writer sorted it. Two
// entries must leave no trace in the text listing: TRANSLATOR.level and the second sys.core.mask,
// because the first description of a name wins.
std::vector<VEPUParameterInfo_t> sampleInfos() {
    return {
        {0, "sys.core.mask", nubix::VEPU_PARAM_INT, "mask", 1, 0, 255, 16, ""},
        {0, "TRANSLATOR.level", nubix::VEPU_PARAM_INT, "hidden", 0, 0, 9, 0, ""},
        {0, "sys.core.name", nubix::VEPU_PARAM_STRING, "first line\nsecond line", 0, 0, 0, 0, "a long default"},
        {0, "sys.core.enabled", nubix::VEPU_PARAM_BOOL, "switch", 0, 0, 1, 1, ""},
        {0, "sys.core.mask", nubix::VEPU_PARAM_STRING, "a later duplicate", 0, 0, 0, 0, ""},
    };
}

TEST(ParameterListing, TextLinesHaveTheirColumnsRangesAndContinuations) {
    std::ostringstream out;
    writeTextListing(out, sampleInfos(), {{"sys.core.mask", "0x10"}, {"sys.core.name", "n"}});
    const std::string dashes = "#------------------------------------------------------------------------------\n";
    // sys.core.enabled has no current value, so nothing follows its equals sign although a default
    // is known. Only the integer shows a range. The long default pushes its own colon to the
    // right, but the continuation line keeps the regular column: 2 + 37 + 1 characters after the #
    // put its colon under those of the '1' and '0x10' lines.
    const std::string expected =
        "# Parameters:\n"
        "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n" +
        dashes +
        "sys.core.enabled=                                     # (bool  , init-time) default = '1'      : switch\n"
        "sys.core.mask=0x10                                    # (int   , run-time ) default = '0x10'   : mask : "
        "[0x0:0xff]\n"
        "sys.core.name=n                                       # (string, init-time) default = 'a long default' : "
        "first line\n" +
        std::string(52, ' ') + "  #  " + std::string(37, ' ') + " : second line\n" + dashes;
    EXPECT_EQ(out.str(), expected);
}

TEST(ParameterListing, JsonListsIntegersAsTheConversionReadsThem) {
    std::vector<VEPUParameterInfo_t> infos = {
        {0, "a.hex", nubix::VEPU_PARAM_INT, "", 0, 0, 0, 0, ""},
        {0, "a.octal", nubix::VEPU_PARAM_INT, "", 0, 0, 0, 0, ""},
        {0, "a.negative", nubix::VEPU_PARAM_INT, "", 1, 0, 0, -1, ""},
        {0, "a.word", nubix::VEPU_PARAM_INT, "", 0, 0, 0, 0, ""},
        {0, "a.text", nubix::VEPU_PARAM_STRING, "d", 0, 0, 0, 0, "x"},
    };
    std::ostringstream out;
    // Integer texts are parsed and rewritten as 64-bit hex: 010 is octal and becomes 0x8, and -2
    // becomes 0xfffffffffffffffe. Text that is no number, and the value of a string parameter,
    // pass through unchanged.
    writeJsonListing(
        out, infos,
        {{"a.hex", "0x10"}, {"a.octal", "010"}, {"a.negative", "-2"}, {"a.word", "many"}, {"a.text", "0x10"}});
    std::string text = out.str();
    EXPECT_EQ(text.rfind("{\n    \"parameter_list\" : [{\n        \"data_type\" : \"int\",", 0), 0u) << text;
    EXPECT_EQ(text.back(), '}');

    std::istringstream in(text);
    hx::JSONStreamReader reader(in);
    hx::JSONValue root;
    ASSERT_TRUE(reader.parse(root)) << reader.errors();
    const hx::JSONValue& list = root.getMember("parameter_list");
    ASSERT_EQ(list.size(), 5u);
    auto valueOf = [&](const char* name) {
        for (const hx::JSONValue& entry : list) {
            if (entry.getMember("parameter_name").asString() == name) {
                return entry.getMember("value").asString();
            }
        }
        return std::string("(missing)");
    };
    EXPECT_EQ(valueOf("a.hex"), "0x10");
    EXPECT_EQ(valueOf("a.octal"), "0x8");
    EXPECT_EQ(valueOf("a.negative"), "0xfffffffffffffffe");
    EXPECT_EQ(valueOf("a.word"), "many");
    EXPECT_EQ(valueOf("a.text"), "0x10");
    // Entries come in name order, not in the order of infos: index 1 is a.negative, the third
    // description.
    EXPECT_EQ(list.at(0).getMember("mode").asString(), "init-time");
    EXPECT_EQ(list.at(1).getMember("mode").asString(), "run-time ");
    EXPECT_EQ(list.at(1).getMember("default_value").asString(), "0xffffffffffffffff");

    std::ostringstream empty;
    writeJsonListing(empty, {}, {});
    EXPECT_EQ(empty.str(), "{\n    \"parameter_list\" : []\n}");
}

TEST(ParameterListing, TypedConversionsCheckTheirTypesRange) {
    short s = 5;
    // 0x8000 is 32768, one above the largest short. A refused number leaves the variable as it
    // was.
    EXPECT_FALSE(convertParameterText("0x8000", s));
    EXPECT_EQ(s, 5);
    EXPECT_TRUE(convertParameterText("-32768", s));
    EXPECT_EQ(s, -32768);
    unsigned short us = 0;
    EXPECT_TRUE(convertParameterText("40000", us));
    EXPECT_EQ(us, 40000);
    unsigned long long ull = 0;
    // Minus one wraps to the maximum for this type but is refused for unsigned int below.
    EXPECT_TRUE(convertParameterText("-1", ull));
    EXPECT_EQ(ull, ULLONG_MAX);
    unsigned int ui = 3;
    EXPECT_FALSE(convertParameterText("-1", ui));
    EXPECT_EQ(ui, 3u);
    long l = 0;  // 64 bits on Linux, 32 on Windows: the range is the type's own
    EXPECT_EQ(convertParameterText("0x7fffffffffffffff", l), sizeof(long) == 8);
    EXPECT_EQ(l, sizeof(long) == 8 ? LONG_MAX : 0);
    int i = 9;
    EXPECT_FALSE(convertParameterText("12abc", i));
    EXPECT_FALSE(convertParameterText("2147483648", i));
    // Empty text is accepted and reads as zero.
    EXPECT_TRUE(convertParameterText("", i));
    EXPECT_EQ(i, 0);
    bool b = true;
    EXPECT_TRUE(convertParameterText("on", b));
    EXPECT_TRUE(b);
    // Unlike the numeric types, a bool is overwritten with false even when its text is refused.
    EXPECT_FALSE(convertParameterText("maybe", b));
    EXPECT_FALSE(b);
}

}  // namespace
}  // namespace dov::runtime
