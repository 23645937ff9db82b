#include <gtest/gtest.h>

#include <bit>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaTestSupport.h"
#include "kova/codec/ParameterValue.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"

namespace kova::r0main {
namespace {

using testing::expectKovaError;
using W = std::vector<uint64_t>;

std::string annotated(const KovaU64JsonWriter& writer) {
    std::string text;
    appendU64JsonAsJson(text, Annotated, writer.data(), writer.size());
    return text;
}

TEST(KovaRecords, ResourceInfoMembersAndDefaults) {
    ResourceInfo plain;
    plain.rscId = 3;
    plain.name = "R0";
    plain.cname = "r0";
    plain.bitWidth = 32;
    plain.isRegister = true;
    KovaU64JsonWriter writer;
    writeResourceInfo(writer, plain);
    EXPECT_EQ(annotated(writer), "{rscId:3, name:\"R0\", cname:\"r0\", bitWidth:32 /*0x20u*/, registerInfo:"
                                 "{breakpointSupport:\"?\"}}");

    ResourceInfo parameter;
    parameter.name = "p";
    parameter.cname = "p";
    parameter.isParameter = true;
    parameter.parameterInfo.defaultData = {1};
    parameter.parameterInfo.initOnly = true;
    parameter.enums.push_back({KovaValue("fast"), "FAST", ""});
    parameter.tags["unit"] = KovaValue("Hz");
    writer.clear();
    writeResourceInfo(writer, parameter);
    EXPECT_EQ(annotated(writer).find("rscId"), std::string::npos);
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    ResourceInfo back;
    readResourceInfo(reader, back);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(back.isParameter);
    EXPECT_FALSE(back.isRegister);
    EXPECT_EQ(back.rscId, kNoId);
    EXPECT_EQ(back.parameterInfo.defaultData, W{1});
    EXPECT_TRUE(back.parameterInfo.initOnly);
    ASSERT_EQ(back.enums.size(), 1u);
    EXPECT_EQ(back.enums[0].value, KovaValue("fast"));
    EXPECT_EQ(back.tags.at("unit"), KovaValue("Hz"));
    EXPECT_EQ(back.registerInfo.lsbOffset, kNoId);
    EXPECT_EQ(back.registerInfo.breakpointSupport, "?");

    parameter.rscId = 4;
    writer.clear();
    writeResourceInfo(writer, parameter);
    EXPECT_EQ(annotated(writer).rfind("{rscId:4, ", 0), 0u);
}

TEST(KovaRecords, ReadErrorsNameTheMember) {
    KovaU64JsonWriter writer;
    {
        KovaU64JsonObjectWriter object = writer.beginObject();
        object.member(KovaU64JsonStringConstant("name")).putString("r");
        object.member(KovaU64JsonStringConstant("cname")).putString("r");
    }
    ResourceInfo record;
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    expectKovaError<KovaErrorUnknownMember>([&] { readResourceInfo(reader, record); }, E_unknown_member,
                                            "Unknown object member.", "{name:\"bitWidth\"}");
    EXPECT_EQ(record.name, "r");

    KovaU64JsonWriter mistyped;
    {
        KovaU64JsonObjectWriter object = mistyped.beginObject();
        object.member(KovaU64JsonStringConstant("name")).putString("r");
        object.member(KovaU64JsonStringConstant("cname")).putString("r");
        object.member(KovaU64JsonStringConstant("bitWidth")).putString("32");
        object.member(KovaU64JsonStringConstant("registerInfo")).putString("?");
    }
    KovaU64JsonReader second(mistyped.data(), mistyped.data() + mistyped.size());
    expectKovaError<KovaErrorTypeMismatch>([&] { readResourceInfo(second, record); }, E_type_mismatch,
                                           "Cannot convert non-numeric type to Number.", "{name:\"bitWidth\"}");
}

TEST(KovaRecords, InstanceInfoAndArrays) {
    std::vector<InstanceInfo> list{{0, "framework.GlobalInstance", "local", {}}, {7, "cpu", "", {}}};
    list[1].properties["componentName"] = KovaValue("core");
    KovaU64JsonWriter writer;
    writeInstanceInfoArray(writer, list);
    EXPECT_EQ(annotated(writer),
              "[{instId:0, instName:\"framework.GlobalInstance\", connectionInfo:\"local\"}, "
              "{instId:7, instName:\"cpu\", connectionInfo:\"\", properties:{componentName:\"core\"}}]");
    std::vector<InstanceInfo> back{{99, "stale", "", {}}};
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    readInstanceInfoArray(reader, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].instId, 7u);
    EXPECT_TRUE(back[0].properties.empty());
    EXPECT_EQ(back[1].properties.at("componentName"), KovaValue("core"));

    // A count word that claims more elements than the array holds is refused before anything is sized by it.
    W damaged{0xA000000000000003, 0x7FFFFFFFFFFFFFFF, 0};
    KovaU64JsonReader bad(damaged.data(), damaged.data() + damaged.size());
    std::vector<InstantiationError> errors;
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { readInstantiationErrors(bad, errors); }, -176,
                                                   "Malformatted array.");
    std::vector<InstantiationError> written{{"error", "E1", "bad value", "clock"}, {"warning", "W2", "odd", ""}};
    writer.clear();
    writeInstantiationErrors(writer, written);
    KovaU64JsonReader good(writer.data(), writer.data() + writer.size());
    readInstantiationErrors(good, errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].parameterName, "clock");
    EXPECT_EQ(errors[1].parameterName, "");
}

TEST(ParameterValue, FromText) {
    ResourceInfo resource;
    resource.name = "clock";
    resource.enums.push_back({KovaValue::fromU64(5), "FIVE", ""});
    resource.enums.push_back({KovaValue("slow"), "SLOW", ""});
    const struct {
        const char* type;
        const char* text;
        KovaValue value;
        int32_t code;
    } cases[] = {
        {"numeric", "FIVE", KovaValue(W{5}), E_ok},
        {"numeric", "SLOW", KovaValue("slow"), E_ok},
        {"numeric", "five", KovaValue(), E_invalid_numeric_value},
        {"string", "0x10", KovaValue("0x10"), E_ok},
        {"numericFp", "1.5", KovaValue(W{0x3FF8000000000000}), E_ok},
        {"numericFp", "1.5 ", KovaValue(), E_invalid_numeric_value},
        {"numericFp", "", KovaValue(W{0}), E_ok},
        {"numericFp", "1e999", KovaValue(), E_invalid_numeric_value},
        {"", "0x1F", KovaValue(W{31}), E_ok},
        {"", "  12  ", KovaValue(W{12}), E_ok},
        {"", "", KovaValue(W{0}), E_ok},
        {"numeric", "-1", KovaValue(), E_invalid_numeric_value},
        {"numericSigned", "-1", KovaValue(W{0xFFFFFFFFFFFFFFFF}), E_ok},
    };
    for (const auto& c : cases) {
        resource.type = c.type;
        std::pair<std::string, KovaValue> entry{"", KovaValue()};
        EXPECT_EQ(parameterValueFromString(entry, c.text, resource), c.code) << c.type << " " << c.text;
        EXPECT_EQ(entry.first, "clock");
        EXPECT_EQ(entry.second, c.value) << c.type << " " << c.text;
    }
}

TEST(ParameterValue, WideIntegers) {
    const struct {
        const char* text;
        bool unsignedOnly;
        W words;
        int32_t code;
    } cases[] = {
        {"0b101", true, {5}, E_ok},
        {"017", true, {15}, E_ok},
        {"4k", true, {4096}, E_ok},
        {"1G", true, {1073741824}, E_ok},
        {"0x4k", true, {}, E_invalid_numeric_value},
        {"18446744073709551616", true, {0, 1}, E_ok},
        {"-2147483648", false, {0xFFFFFFFF80000000}, E_ok},
        {"-0", false, {0}, E_ok},
        {"0x", true, {0}, E_ok},
        {"+7", true, {7}, E_ok},
        {"1p", true, {1ULL << 50}, E_ok},
        {"-9223372036854775808", false, {0x8000000000000000, 0xFFFFFFFFFFFFFFFF}, E_ok},
        {"-9223372036854775809", false, {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF}, E_ok},
        {"12 x", true, {}, E_invalid_numeric_value},
    };
    for (const auto& c : cases) {
        W words{42};
        EXPECT_EQ(parseWideInteger(c.text, words, c.unsignedOnly), c.code) << c.text;
        if (c.code == E_ok) {
            EXPECT_EQ(words, c.words) << c.text;
        }
    }
    std::vector<uint32_t> limbs{0x80000001};
    shiftLimbsLeft(limbs, 33);
    EXPECT_EQ(limbs, (std::vector<uint32_t>{0, 2, 1}));
}

}  // namespace
}  // namespace kova::r0main
