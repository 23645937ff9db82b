/*
 * Checks the records that describe event sources and functions as they pass between JSON text, U64
 * words and C++ structs. Two helpers turn loosely written JSON into words with a writer and read
 * those words back into a struct or a map, so a test can state its input as one line of text. The
 * failure tables expect a KovaErrorException with a given code whose data names the member at
 * fault.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/DecimalCommaLocale.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/instance/KovaFunctionInfo.h"
#include "kova/instance/event/KovaEventRecords.h"
#include "os/Process.h"

namespace kova::r0main {
namespace {

EventSourceInfo readSource(const std::string& json) {
    KovaU64JsonWriter writer;
    jsonToU64Json(json, writer);
    // The reader works directly on the writer's words, so writer has to stay alive until the
    // record is read; the result leaves by value.
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    KovaU64JsonObjectReader object = reader.openObject();
    EventSourceInfo info;
    readEventSourceInfo(object, info);
    return info;
}

TEST(KovaEventRecords, FormatsOptionDefaultsForTheHelpListing) {
    // Integers print in hexadecimal with the sign ahead of the prefix, so -16 gives -0x10. Doubles
    // keep six significant digits, so 1234567.0 gives 1.23457e+06. Bytes print as two capital hex
    // digits with a space between them.
    const struct {
        KovaValue value;
        const char* text;
    } cases[] = {
        {KovaValue(), "null"},
        {KovaValue::fromBool(false), "false"},
        {KovaValue::fromU64(255), "0xff"},
        {KovaValue::fromS64(-16), "-0x10"},
        {KovaValue::fromDouble(0.5), "0.5"},
        {KovaValue::fromDouble(1234567.0), "1.23457e+06"},
        {KovaValue("text"), "text"},
        {KovaValue::fromByteArray({0x0A, 0xFF}), "0A FF"},
    };
    auto check = [&] {
        for (const auto& c : cases) {
            EXPECT_EQ(formatKovaValue(c.value), c.text) << c.text;
        }
    };
    check();
    // The same under a locale with a decimal comma, made for this test when the machine has none.
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's directory.
    const fs::path scratch = fs::temp_directory_path() / ("kova_records_" + std::to_string(os::processId()));
    bool made = false;
    {
        // The locale lives in its own block so that it is gone before its directory is removed;
        // made carries the outcome out.
        dovtest::DecimalCommaLocale locale(scratch);
        made = locale.active();
        if (made) {
            // 0.5 must still print with a point here, not as 0,5.
            check();
        }
    }
    fs::remove_all(scratch);
    if (!made) {
        // The plain pass has run by now, so the skip only reports that the second one could not.
        GTEST_SKIP() << dovtest::kNoDecimalCommaLocale;
    }
}

TEST(KovaEventRecords, WritesAndReadsASourceBackWithItsFieldsAndOptions) {
    EventSourceInfo info;
    info.name = "INST";
    info.description = "D";
    info.evSrcId = 4;
    info.counter = true;
    info.addField("PC", "uint", 8, "pc");
    info.addField("DISASS", "string", 0, {});
    info.options["mode"] = ArgumentInfo{"NumberU64", "m", {}, true, KovaValue::fromU64(3)};
    KovaU64JsonWriter writer;
    writeEventSourceInfo(writer, info);
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    KovaU64JsonObjectReader object = reader.openObject();
    EventSourceInfo back;
    readEventSourceInfo(object, back);
    EXPECT_EQ(back.name, "INST");
    EXPECT_EQ(back.evSrcId, 4u);
    EXPECT_TRUE(back.counter);
    ASSERT_EQ(back.fields.size(), 2u);
    EXPECT_EQ(back.fields[0].sizeInBytes, 8u);
    EXPECT_EQ(back.options.at("mode").defval, KovaValue::fromU64(3));

    std::string line;
    // line is not cleared between the calls, yet the expected texts hold only the newest source,
    // so the formatter has to replace its output, not append.
    formatEventSourceUsage(back, line, false);
    EXPECT_EQ(line, "INST(PC+DISASS+mode=0x3): D");
    back.options.clear();
    back.owner.instName = "component.cpu";
    formatEventSourceUsage(back, line, true);
    // With true the type follows the field name, and the size only where it is not zero: PC has 8
    // bytes and shows uint:8, DISASS has 0 and shows just string. The owner's instance name goes
    // in front, joined by a dot.
    EXPECT_EQ(line, "component.cpu.INST(PC[uint:8]+DISASS[string]): D");
    EventSourceInfo bare;
    bare.name = "NAME";
    bare.description = "text";
    formatEventSourceUsage(bare, line, false);
    // A source without fields or options keeps its empty parentheses.
    EXPECT_EQ(line, "NAME(): text");
}

TEST(KovaEventRecords, NamesTheMemberThatIsMissingOrMistyped) {
    struct Case {
        const char* json;
        int32_t code;
        const char* member;
    };
    // In the last row the fault lies in a field inside the list, and the error data must still
    // name size.
    const Case cases[] = {
        {"{name:'A',fields:[]}", E_unknown_member, "evSrcId"},
        {"{name:'A',fields:[],evSrcId:1,counter:'yes'}", E_type_mismatch, "counter"},
        {"{name:'A',evSrcId:1}", E_unknown_member, "fields"},
        {"{name:'A',fields:[{name:'F',type:'uint'}],evSrcId:1}", E_unknown_member, "size"},
    };
    for (const Case& c : cases) {
        try {
            readSource(c.json);
            // ADD_FAILURE() rather than FAIL() lets the remaining cases run.
            ADD_FAILURE() << c.json;
        } catch (const KovaErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), c.code) << c.json;
            EXPECT_NE(e.getData().find(c.member), std::string::npos) << c.json << " " << e.getData();
        }
    }
}

std::map<std::string, FunctionInfo> readFunctions(const std::string& json) {
    KovaU64JsonWriter writer;
    jsonToU64Json(json, writer);
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    // A kept entry would raise the count from the 2 that f and g give to 3.
    std::map<std::string, FunctionInfo> functions{{"stale", {}}};
    readFunctionInfoMap(reader, functions);
    return functions;
}

TEST(KovaFunctionInfo, KeepsDescriptionArgumentsAndResultOnly) {
    const auto functions = readFunctions(
        "{f:{description:'F.',args:{b:{type:'String'},a:{type:'NumberU64',optional:true}},retval:{type:'Null'},"
        "errors:['E_unknown_instance_id']},g:{description:'G.',args:{},retval:{type:'Boolean'}}}");
    ASSERT_EQ(functions.size(), 2u) << "the map is emptied first";
    const FunctionInfo& f = functions.at("f");
    EXPECT_EQ(f.description, "F.");
    ASSERT_EQ(f.args.size(), 2u);
    EXPECT_TRUE(f.args.at("a").optional);
    EXPECT_EQ(f.retval.type, "Null");
    KovaU64JsonWriter writer;
    writeFunctionInfo(writer, f);
    std::string text;
    // The input lists b before a and carries errors; the output has a first, no errors, and an
    // optional member for a alone.
    appendU64JsonAsJson(text, Compact, writer.data(), writer.size());
    EXPECT_EQ(text, R"({"description":"F.","args":{"a":{"type":"NumberU64","optional":true},"b":{"type":"String"}},)"
                    R"("retval":{"type":"Null"}})");

    struct Case {
        const char* json;
        int32_t code;
        const char* member;
    };
    // A member left out gives E_unknown_member and one of the wrong kind E_type_mismatch, so [1]
    // for args must not pass as a map of arguments.
    const Case cases[] = {
        {"{f:{args:{},retval:{type:'Null'}}}", E_unknown_member, "description"},
        {"{f:{description:'F.',retval:{type:'Null'}}}", E_unknown_member, "args"},
        {"{f:{description:'F.',args:{}}}", E_unknown_member, "retval"},
        {"{f:{description:'F.',args:[1],retval:{type:'Null'}}}", E_type_mismatch, "args"},
        {"{f:{description:'F.',args:{},retval:7}}", E_type_mismatch, "retval"},
        {"{f:{description:7,args:{},retval:{type:'Null'}}}", E_type_mismatch, "description"},
    };
    for (const Case& c : cases) {
        try {
            readFunctions(c.json);
            ADD_FAILURE() << c.json;
        } catch (const KovaErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), c.code) << c.json << " " << e.what();
            EXPECT_NE(e.getData().find(c.member), std::string::npos) << c.json << " " << e.getData();
        }
    }
}

TEST(KovaEventRecords, SizesNoListFromACountWordLargerThanTheWords) {
    // An array header that claims 2^40 elements in three words.
    const uint64_t words[] = {u64json::kObjectTag | 7,
                              3,
                              0x2000007364656966ULL /* "fields" */,
                              u64json::kArrayTag | 2,
                              1ULL << 40,
                              0x200000656d616e04ULL /* "name" */,
                              0};
    KovaU64JsonReader reader(words, words + 7);
    KovaU64JsonObjectReader object = reader.openObject();
    EventSourceInfo info;
    // Taking the count at its word would ask for memory for 2^40 fields before the missing words
    // are noticed. Only KovaErrorException passes, so an allocation failure would fail the test.
    EXPECT_THROW(readEventSourceInfo(object, info), KovaErrorException);
}

}  // namespace
}  // namespace kova::r0main
