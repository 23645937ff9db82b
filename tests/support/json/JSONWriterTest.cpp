/*
 * Writes JSONValue trees through the two writers and compares the exact text, then reads some of
 * that text back with the reader. The written helper gives each value a new stream and writer, so
 * a case depends only on the value, the writer class and the hex and pretty flags.
 * hx::JSONStreamWriter is checked for layout, number format and escaping. hx::JSONCheckpointWriter
 * is checked for what it does differently: its key order, its spacing around the colon and doubles
 * that survive a round trip.
 */
#include "support/json/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "support/json/JSONReader.h"

namespace {

using hx::JSONValue;

JSONValue sample() {
    JSONValue object = JSONValue::makeObject();
    // b is added before a, yet the expected texts start with a: members are written in key order,
    // not in order of insertion.
    object["b"] = JSONValue::makeArray();
    object["b"].append(JSONValue(1));
    object["b"].append(JSONValue(-2));
    object["a"] = JSONValue("x");
    return object;
}

template <class Writer = hx::JSONStreamWriter>
std::string written(const JSONValue& value, bool hex = false, bool pretty = false) {
    std::ostringstream out;
    Writer writer(hex, pretty);
    writer.write(out, value);
    return out.str();
}

TEST(JSONStreamWriter, CompactAndPrettyLayouts) {
    EXPECT_EQ(written(sample()), "{\"a\":\"x\",\"b\":[1,-2]}");
    // Pretty output puts each object member on its own line, indented by four spaces per level,
    // but keeps an array on one line. An empty object still gets a line break between its braces,
    // while an empty array is just [].
    EXPECT_EQ(written(sample(), false, true), "{\n    \"a\" : \"x\",\n    \"b\" : [1, -2]\n}");
    JSONValue nested = JSONValue::makeObject();
    nested["o"] = JSONValue::makeObject();
    nested["o"]["k"] = JSONValue::makeObject();
    EXPECT_EQ(written(nested, false, true), "{\n    \"o\" : {\n        \"k\" : {\n        }\n    }\n}");
    EXPECT_EQ(written(JSONValue::makeObject(), false, true), "{\n}");
    EXPECT_EQ(written(JSONValue::makeArray(), false, true), "[]");
}

TEST(JSONStreamWriter, Numbers) {
    // The hex flag changes only integers that are not negative; -1 and 255.5 stay decimal.
    EXPECT_EQ(written(JSONValue(255), true), "0xff");
    EXPECT_EQ(written(JSONValue(-1), true), "-1");
    EXPECT_EQ(written(JSONValue(255.5), true), "255.5");
    EXPECT_EQ(written(JSONValue(0.1)), "0.1");
    EXPECT_EQ(written(JSONValue(1e-07)), "1e-07");
    // This writer keeps six significant digits, so 1234567.5 does not read back as the same
    // number. The checkpoint writer is the one that keeps doubles exact.
    EXPECT_EQ(written(JSONValue(1234567.5)), "1.23457e+06");
    EXPECT_EQ(written(JSONValue(4.0)), "4");
    EXPECT_EQ(written(JSONValue(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(written(JSONValue(int64_t{INT64_MIN})), "-9223372036854775808");
}

TEST(JSONStreamWriter, EscapesStringsAndKeysToAscii) {
    // Control bytes and bytes from 0x7F up are written as a four-digit escape, one per byte, so
    // 0xC3 becomes 00c3 on its own. Tab has a short escape, and the slash is left alone.
    EXPECT_EQ(written(JSONValue("\"\\\t\x01\xC3\x7F/")), "\"\\\"\\\\\\t\\u0001\\u00c3\\u007f/\"");
    JSONValue object = JSONValue::makeObject();
    object["k\"ey\n"] = JSONValue(1);
    EXPECT_EQ(written(object), "{\"k\\\"ey\\n\":1}");
    EXPECT_EQ(written<hx::JSONCheckpointWriter>(object), "{\"k\\\"ey\\n\" : 1}");
}

TEST(JSONStreamWriter, KeepsTheStreamsFormatAndIgnoresItsLocale) {
    struct CommaDecimal : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        std::string do_grouping() const override { return "\3"; }
        char do_thousands_sep() const override { return '.'; }
    };
    std::ostringstream out;
    // The locale takes ownership of the facet, so the bare new needs no delete.
    out.imbue(std::locale(std::locale::classic(), new CommaDecimal));
    // If the writer used the stream's settings as they are, 1234567 would come out in hex and 2.5
    // with a comma. The last check shows that the hex flag is still set afterwards.
    out << std::hex;
    hx::JSONStreamWriter writer;
    JSONValue array = JSONValue::makeArray();
    array.append(JSONValue(1234567));
    array.append(JSONValue(2.5));
    writer.write(out, array);
    EXPECT_EQ(out.str(), "[1234567,2.5]");
    EXPECT_TRUE(out.flags() & std::ios_base::hex);
}

TEST(JSONCheckpointWriter, PutsComponentAndVersionFirst) {
    JSONValue object = JSONValue::makeObject();
    object["z"] = JSONValue(1);
    object["version"] = JSONValue(2);
    object["component"] = JSONValue("c");
    // The nested object shows that the rule holds below the top level too: component and version
    // come first in a, even with other value types, and the remaining keys follow in key order.
    object["a"] = JSONValue::makeObject();
    object["a"]["version"] = JSONValue(3);
    object["a"]["component"] = JSONValue(4);
    EXPECT_EQ(written<hx::JSONCheckpointWriter>(object),
              "{\"component\" : \"c\",\"version\" : 2,\"a\" : {\"component\" : 4,\"version\" : 3},\"z\" : 1}");
    JSONValue only = JSONValue::makeObject();
    only["version"] = JSONValue(1);
    EXPECT_EQ(written<hx::JSONCheckpointWriter>(only), "{\"version\" : 1}");
}

TEST(JSONCheckpointWriter, DoublesReadBackExactly) {
    // The values include a repeating fraction, the smallest denormal, and 2^64, which stays a
    // double because no uint64 holds it.
    const double values[] = {1.0 / 3, 0.1, 1e300, 5e-324, 18446744073709551616.0, -1.5e-10, 123456789.125};
    for (double value : values) {
        std::string text = written<hx::JSONCheckpointWriter>(JSONValue(value));
        std::istringstream in(text);
        hx::JSONStreamReader reader(in);
        JSONValue back;
        ASSERT_TRUE(reader.parse(back)) << text << reader.errors();
        EXPECT_EQ(back.asDouble(), value) << text;
    }
    EXPECT_EQ(written<hx::JSONCheckpointWriter>(JSONValue(18446744073709551616.0)), "1.8446744073709552e+19");
}

TEST(JSONStreamWriter, OutputReadsBackUnchanged) {
    JSONValue doc = JSONValue::makeObject();
    std::string allBytes;
    // Appending byte by byte gets the zero byte into the string; a C string literal would end
    // there. The result serves as key and as value, so both escape paths meet all 256 bytes.
    for (int c = 0; c < 256; ++c) {
        allBytes.push_back(static_cast<char>(c));
    }
    doc[allBytes] = JSONValue(allBytes);
    doc["n"] = JSONValue::makeArray();
    doc["n"].append(JSONValue(UINT64_MAX));
    // With hex on, -7 must still be written in decimal, because the reader rejects negative
    // hexadecimal numbers.
    doc["n"].append(JSONValue(int64_t{-7}));
    doc["n"].append(JSONValue(0.5));
    for (bool hex : {false, true}) {
        for (bool pretty : {false, true}) {
            std::istringstream in(written<hx::JSONCheckpointWriter>(doc, hex, pretty));
            hx::JSONStreamReader reader(in);
            JSONValue back;
            ASSERT_TRUE(reader.parse(back)) << reader.errors();
            EXPECT_EQ(back, doc);
        }
    }
}

}  // namespace
