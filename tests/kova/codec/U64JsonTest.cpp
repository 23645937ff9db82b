#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaTestSupport.h"
#include "kova/codec/KovaValue.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"

namespace kova::r0main {
namespace {

using testing::expectKovaError;
using W = std::vector<uint64_t>;

template <class F>
W written(F&& put) {
    KovaU64JsonWriter writer;
    put(writer);
    return writer.words();
}

TEST(U64JsonWriter, CanonicalForms) {
    const struct {
        const char* what;
        W words;
        W expected;
    } cases[] = {
        {"empty string", written([](auto& w) { w.putString(""); }), {0x2000000000000000}},
        {"abcdef", written([](auto& w) { w.putString("abcdef"); }), {0x2066656463626106}},
        {"abcdefg", written([](auto& w) { w.putString("abcdefg"); }), {0x6766656463626107}},
        {"tab at 7", written([](auto& w) { w.putString("abcdef\t"); }), {0xCC00000000000007, 0x0009666564636261}},
        {"top bit at 7", written([](auto& w) { w.putString("abcdef\xE9"); }), {0xCC00000000000007, 0x00E9666564636261}},
        {"2^60-1", written([](auto& w) { w.putU64((1ULL << 60) - 1); }), {(1ULL << 60) - 1}},
        {"2^60", written([](auto& w) { w.putU64(1ULL << 60); }), {0xC000000000000000, 0x1000000000000000}},
        {"0xF0..", written([](auto& w) { w.putU64(0xF000000000000000); }), {0xF000000000000000}},
        {"-1", written([](auto& w) { w.putS64(-1); }), {0x1FFFFFFFFFFFFFFF}},
        {"-2^60", written([](auto& w) { w.putS64(-(1LL << 60)); }), {0x1000000000000000}},
        {"-2^60-1", written([](auto& w) { w.putS64(-(1LL << 60) - 1); }), {0xC100000000000000, 0xEFFFFFFFFFFFFFFF}},
        {"s 2^60", written([](auto& w) { w.putS64(1LL << 60); }), {0xC100000000000000, 0x1000000000000000}},
        {"s 5", written([](auto& w) { w.putS64(5); }), {5}},
        {"double", written([](auto& w) { w.putDouble(1.5); }), {0xCA00000000000000, 0x3FF8000000000000}},
        {"bools/null",
         written([](auto& w) { w.putBool(true), w.putBool(false), w.putNull(); }),
         {0xCF00000000000000, 0xCE00000000000000, 0xCD00000000000000}},
        {"empty object", written([](auto& w) { w.beginObject(); }), {0xB000000000000002, 0}},
        {"empty array", written([](auto& w) { w.beginArray(); }), {0xA000000000000002, 0}},
        {"u64 array",
         written([](auto& w) {
             w.putU64Array(W{7, 8});
         }),
         {0x8000000000000002, 7, 8}},
        {"bytes 0",
         written([](auto& w) { w.putByteArray(nullptr, 0); }),
         {0xB000000000000005, 1, 0x20006138755F5F05, 0x8000000000000001, 0xCB00000000000000}},
        {"bytes 3",
         written([](auto& w) { w.putByteArray(reinterpret_cast<const uint8_t*>("\1\2\3"), 3); }),
         {0xB000000000000006, 1, 0x20006138755F5F05, 0x8000000000000002, 0xCB00000000000003, 0x030201}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.words, c.expected) << c.what;
    }
    EXPECT_EQ(written([](auto& w) { w.putString(std::string(256, 'x')); })[0], 0xCC00000000000100);
    EXPECT_EQ(written([](auto& w) { w.putString(std::string(255, 'x')); }).size(), 32u);
}

TEST(U64JsonWriter, NestedScopesSurviveGrowth) {
    KovaU64JsonWriter writer;
    writer.putU64(0);
    EXPECT_EQ(writer.capacity(), 22u);
    {
        KovaU64JsonObjectWriter object = writer.beginObject();
        object.member(KovaU64JsonStringConstant("a")).putU64(1);
        KovaU64JsonArrayWriter array = object.member("list").beginArray();
        for (int i = 0; i < 100; ++i) {
            array.element().putString("element");
        }
    }
    KovaU64JsonReader reader(writer.data() + 1, writer.data() + writer.size());
    KovaU64JsonObjectReader object = reader.openObject();
    EXPECT_EQ(object.memberCount(), 2u);
    EXPECT_EQ(object.readU64Member(KovaU64JsonStringConstant("a")), 1u);
    ASSERT_TRUE(object.findMember("list"));
    KovaU64JsonArrayReader array = object.reader().openArray();
    EXPECT_EQ(array.count(), 100u);
}

TEST(U64JsonSize, RuleAndInvalidWords) {
    EXPECT_EQ(getU64JsonValueSize(0x2066656463626106), 1u);
    EXPECT_EQ(getU64JsonValueSize(0x4000000000000010), 3u);
    EXPECT_EQ(getU64JsonValueSize(0x8000000000000003), 4u);
    EXPECT_EQ(getU64JsonValueSize(0xCB00000000000009), 3u);
    EXPECT_EQ(getU64JsonValueSize(0xE020000000000009), 9u);
    expectKovaError<KovaErrorU64JsonEncodingError>([] { getU64JsonValueSize(0xC9FFFFFFFFFFFFFF); }, -176,
                                                   "Invalid MSB8 in uint64_t 0xC9FFFFFFFFFFFFFF.");
    expectKovaError<KovaErrorU64JsonEncodingError>([] { getU64JsonValueSize(0xD000000000000001); }, -176,
                                                   "Invalid MSB4 in uint64_t 0xD000000000000001.");
    // Headers that could not even hold their count word end every walk at once.
    expectKovaError<KovaErrorU64JsonEncodingError>([] { getU64JsonValueSize(0xA000000000000000); }, -176,
                                                   "Malformatted array.");
    expectKovaError<KovaErrorU64JsonEncodingError>([] { getU64JsonValueSize(0xB100000000000001); }, -176,
                                                   "Malformatted object.");
    expectKovaError<KovaErrorU64JsonEncodingError>([] { getU64JsonValueSize(0xE020000000000000); }, -176,
                                                   "Malformatted request.");
}

// The words in an exactly sized heap block, so that ASan sees any read past them.
struct Block {
    explicit Block(const W& words) : data(new uint64_t[words.size() + (words.empty() ? 1 : 0)]), size(words.size()) {
        if (!words.empty()) {
            std::memcpy(data.get(), words.data(), words.size() * 8);
        }
    }
    KovaU64JsonReader reader() const { return KovaU64JsonReader(data.get(), data.get() + size); }
    std::unique_ptr<uint64_t[]> data;
    size_t size;
};

TEST(U64JsonReader, NumberConversions) {
    struct Case {
        W words;
        const char* u64;  // expected value or error text
        const char* s64;
    };
    const Case cases[] = {
        {{0x1FFFFFFFFFFFFFFF}, "Cannot convert negative number to NumberU64.", "-1"},
        {{0xFFFFFFFFFFFFFFFF},
         "18446744073709551615",
         "Cannot convert non-numeric type or high positive number to NumberS64."},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(18446744073709551616.0)},
         "Double out of range when converting to NumberU64.",
         "Double out of range when converting to NumberS64."},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(1.9)}, "1", "1"},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(-1.9)},
         "Double out of range when converting to NumberU64.",
         "-1"},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(std::nan(""))},
         "Double out of range when converting to NumberU64.",
         "Double out of range when converting to NumberS64."},
        {{0xC000000000000000, 0x8000000000000000},
         "9223372036854775808",
         "Cannot convert high positive number to NumberS64."},
        {{0xC100000000000000, 0xFFFFFFFFFFFFFFFE}, "Cannot convert negative number to NumberU64.", "-2"},
        {{0xCF00000000000000}, "1", "1"},
        {{0x2000000000000000},
         "Cannot convert non-numeric type to Number.",
         "Cannot convert non-numeric type or high positive number to NumberS64."},
        {{0xC000000000000000}, "Out of data.", "Out of data."},
    };
    for (const Case& c : cases) {
        Block block(c.words);
        for (int signedRead = 0; signedRead < 2; ++signedRead) {
            KovaU64JsonReader reader = block.reader();
            const std::string expected = signedRead ? c.s64 : c.u64;
            std::string got;
            try {
                got = signedRead ? std::to_string(reader.readS64()) : std::to_string(reader.readU64());
                EXPECT_EQ(reader.cursor(), block.data.get() + block.size);
            } catch (const KovaErrorException& error) {
                got = error.getMessage();
                if (error.getErrorCode() == E_type_mismatch) {
                    EXPECT_EQ(reader.cursor(), block.data.get()) << "a rejected value keeps the cursor";
                }
            }
            EXPECT_EQ(got, expected) << std::hex << c.words[0] << (signedRead ? " s64" : " u64");
        }
    }
    Block two({2});
    KovaU64JsonReader reader = two.reader();
    expectKovaError<KovaErrorTypeMismatch>([&] { reader.readBool(); }, E_type_mismatch,
                                           "Cannot convert value to bool.");
    Block one({1});
    KovaU64JsonReader boolReader = one.reader();
    EXPECT_TRUE(boolReader.readBool());
}

TEST(U64JsonReader, ValuesAndByteArrays) {
    KovaU64JsonWriter writer;
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    writer.putByteArray(bytes, 12);
    Block block(writer.words());
    KovaU64JsonReader reader = block.reader();
    KovaValue value = reader.readValue();
    EXPECT_EQ(value.type, ByteArray);
    EXPECT_EQ(value.getByteArray(), std::vector<uint8_t>(bytes, bytes + 12));
    EXPECT_EQ(value.getByteArray(2), (std::vector<uint8_t>{1, 2}));
    KovaU64JsonReader again = block.reader();
    expectKovaError<KovaErrorTypeMismatch>([&] { again.readU64Array(); }, E_type_mismatch,
                                           "Expecting array of uint64_t and got ByteArray with unaligned size.");

    // A byte count that does not fill the data words, or a word 4 that only looks like one, is an ordinary object.
    for (uint64_t word4 : {0xCB00000000000008, 0xCAFFFFFFFFFFFFF9, 0xCAFFFFFFFFFFFFFF}) {
        W words = writer.words();
        words[4] = word4;
        Block other(words);
        KovaU64JsonReader r = other.reader();
        EXPECT_EQ(r.readValue().type, Object) << std::hex << word4;
    }
    W sixteen = written([](auto& w) {
        const uint8_t b[16] = {1};
        w.putByteArray(b, 16);
    });
    Block aligned(sixteen);
    KovaU64JsonReader r = aligned.reader();
    EXPECT_EQ(r.readU64Array(), (W{1, 0}));

    Block null({0xCD00000000000001});
    KovaU64JsonReader nullReader = null.reader();
    expectKovaError<KovaErrorTypeMismatch>([&] { nullReader.readValue(); }, E_type_mismatch,
                                           "Got non-Null value when expecting Null.");
    Block text({0x4000000000000010, 0, 0});
    KovaU64JsonReader wrongType = text.reader();
    expectKovaError<KovaErrorTypeMismatch>([&] { wrongType.readByteArray(); }, E_type_mismatch,
                                           "Expected ByteArray but got String.");
    expectKovaError<KovaErrorTypeMismatch>([&] { wrongType.readU64Array(); }, E_type_mismatch,
                                           "Expected an array of uint64_t but got String.");
}

TEST(U64JsonReader, ObjectsAndMembers) {
    constexpr KovaU64JsonStringConstant kA("a");
    constexpr KovaU64JsonStringConstant kCount("count");
    KovaU64JsonWriter writer;
    {
        KovaU64JsonObjectWriter object = writer.beginObject();
        object.member(kA).putU64(1);
        object.member(kCount).putString("many");
        object.member(kA).putU64(2);
    }
    writer[1] = 5;  // the count word is informative only
    Block block(writer.words());
    KovaU64JsonReader reader = block.reader();
    {
        KovaU64JsonObjectReader object = reader.openObject();
        EXPECT_EQ(object.readU64Member(kA), 1u);
        uint64_t missing = 99;
        EXPECT_FALSE(object.readOptionalU64Member(KovaU64JsonStringConstant("zz"), missing));
        EXPECT_EQ(missing, 99u);
        expectKovaError<KovaErrorTypeMismatch>([&] { object.readU64Member(kCount); }, E_type_mismatch,
                                               "Cannot convert non-numeric type to Number.", "{name:\"count\"}");
        expectKovaError<KovaErrorUnknownMember>([&] { object.readStringMember(KovaU64JsonStringConstant("x")); },
                                                E_unknown_member, "Unknown object member.", "{name:\"x\"}");
        EXPECT_EQ(object.readStringMember(kCount), "many");
        object.rewind();
        int members = 0;
        std::string name;
        KovaValue value;
        while (object.nextMember(name, value)) {
            ++members;
        }
        EXPECT_EQ(members, 3);
    }
    EXPECT_TRUE(reader.atEnd());
    KovaValueMap map;
    KovaU64JsonReader mapReader = block.reader();
    mapReader.readValueMap(map);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["a"].number, 2u);

    Block array({0xA000000000000002, 0});
    KovaU64JsonReader notObject = array.reader();
    expectKovaError<KovaErrorTypeMismatch>([&] { notObject.openObject(); }, E_type_mismatch, "Expected object.");
    Block pastEnd({0xB000000000000004, 0});
    KovaU64JsonReader longObject = pastEnd.reader();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { longObject.openObject(); }, -176,
                                                   "Object length exceeds data length.");
}

TEST(U64JsonReader, DamagedContainersStopAtOnce) {
    // A count word beyond the array's words, an element past its array, a member past its object.
    Block hugeCount({0xA000000000000003, 0xFFFFFFFFFFFFFFFF, 1});
    KovaU64JsonReader r1 = hugeCount.reader();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { r1.readU64Array(); }, -176, "Malformatted array.");
    Block elementPastArray({0xA000000000000003, 1, 0xC000000000000000, 5});
    KovaU64JsonReader r2 = elementPastArray.reader();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { r2.readU64Array(); }, -176, "Out of data.");
    Block memberPastObject({0xB000000000000003, 1, 0x2000000000006101, 0x2000000000000000});
    KovaU64JsonReader r3 = memberPastObject.reader();
    KovaU64JsonObjectReader object = r3.openObject();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { object.findMember(KovaU64JsonStringConstant("b")); }, -176,
                                                   "Out of data.");
    Block zeroSized({0xB000000000000004, 2, 0xA000000000000000, 0xA000000000000000});
    KovaU64JsonReader r4 = zeroSized.reader();
    KovaU64JsonObjectReader loop = r4.openObject();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { loop.findMember("x"); }, -176, "Member name is not a string.");
    Block shortString({0x4000000000000010});
    KovaU64JsonReader r5 = shortString.reader();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { r5.readString(); }, -176, "Out of data.");
    Block longString({0xCC00000000000009, 0});
    KovaU64JsonReader r6 = longString.reader();
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { r6.readValue(); }, -176, "Out of data.");
}

TEST(KovaValue, Conversions) {
    EXPECT_STREQ(getKovaValueTypeName(11), "(invalid type)");
    EXPECT_STREQ(getKovaValueTypeName(NumberDouble), "NumberDouble");
    EXPECT_EQ(KovaValue::fromBool(true).getNumberDouble(), 1.0);
    EXPECT_EQ(KovaValue::fromU64(~uint64_t{0}).getNumberDouble(), 18446744073709551616.0);
    expectKovaError<KovaErrorTypeMismatch>([] { KovaValue("x").getNumberDouble(); }, E_type_mismatch,
                                           "Not implicitly converting String to NumberDouble.");
    EXPECT_EQ(KovaValue::fromByteArray(std::vector<uint8_t>(16, 1)).getU64Array().size(), 2u);
    expectKovaError<KovaErrorTypeMismatch>(
        [] { KovaValue::fromByteArray(std::vector<uint8_t>(12)).getU64Array(); }, E_type_mismatch,
        "Not implicitly converting ByteArray which is not a multiple of 8 to U64Array.");
    expectKovaError<KovaErrorTypeMismatch>([] { KovaValue::fromU64(1).getU64Array(); }, E_type_mismatch,
                                           "Not implicitly converting NumberU64 to U64Array.");
    EXPECT_EQ(KovaValue("abc").toU64Array(), W{0x636261});
    EXPECT_EQ(KovaValue().toU64Array(), W{});
    EXPECT_EQ(KovaValue(W{1, 2}).getByteArray().size(), 16u);

    KovaValue value;
    const uint64_t bad = 0xCD00000000000000;
    expectKovaError<KovaErrorTypeMismatch>([&] { value.setU64JsonDataForObjectOrArray(&bad, 1); }, E_type_mismatch,
                                           "setU64JsonDataForObjectOrArray() may only be called for Object, Array or "
                                           "Message.");
    const uint64_t response[] = {0xE220000000000005, 0, 0, 0, 0xCD00000000000000};
    value.setU64JsonDataForObjectOrArray(response, 5);
    EXPECT_EQ(value.type, Message);
    EXPECT_EQ(value.getU64JsonDataForObjectOrArray().second, 5u);
    expectKovaError<KovaErrorTypeMismatch>([] { KovaValue().getU64JsonDataForObjectOrArray(); }, E_type_mismatch,
                                           "getU64JsonDataForObjectOrArray() may only be called for Object, Array or "
                                           "Message.");

    std::vector<uint64_t> out{42};
    EXPECT_EQ(parameterValueToU64Array({"p", KovaValue("8 chars.")}, out), E_type_mismatch);
    EXPECT_EQ(parameterValueToU64Array({"p", KovaValue::fromU64(3)}, out), E_type_mismatch);
    EXPECT_EQ(out, W{42});
    EXPECT_EQ(parameterValueToU64Array({"p", KovaValue(W{5})}, out), E_ok);
    EXPECT_EQ(out, W{5});
}

TEST(KovaValue, LenientConversions) {
    const struct {
        KovaValue value;
        uint64_t u64;
        bool truth;
    } cases[] = {
        {KovaValue("0x10"), 16, true},
        {KovaValue("1e3"), 1000, true},
        {KovaValue("1.5"), 2, true},
        {KovaValue("12abc"), 77, true},  // toBool: not a boolean text, so the default (true)
        {KovaValue("12 "), 12, true},
        {KovaValue(""), 77, true},
        {KovaValue("off"), 77, true},
        {KovaValue("no"), 77, false},
        {KovaValue::fromByteArray({1, 2}), 0x0201, true},
        {KovaValue::fromByteArray(std::vector<uint8_t>(9)), 77, true},
        {KovaValue::fromByteArray({}), 0, false},
        {KovaValue::fromDouble(-0.4), 0, true},
        {KovaValue::fromDouble(0.0), 0, false},
        {KovaValue::fromDouble(-0.6), 77, true},
        {KovaValue::fromDouble(std::nan("")), 77, true},
        {KovaValue::fromS64(-1), ~uint64_t{0}, true},
        {KovaValue(), 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.toU64(77), c.u64) << getKovaValueTypeName(c.value.type) << " " << c.value.data;
        EXPECT_EQ(c.value.toBool(true), c.truth) << getKovaValueTypeName(c.value.type) << " " << c.value.data;
    }
    KovaValue emptyArray;
    const uint64_t words[] = {0xA000000000000002, 0};
    emptyArray.setU64JsonDataForObjectOrArray(words, 2);
    EXPECT_FALSE(emptyArray.toBool(true));
    EXPECT_EQ(emptyArray.toU64(77), 77u);
}

}  // namespace
}  // namespace kova::r0main
