/*
 * Checks a codec in both directions: JSON text becomes a vector of 64-bit words, and words are
 * printed as JSON in several formats. Expected results are mostly spelled out word by word, so the
 * tables also record the encoding: the top bits say what a word is, and headers of general arrays,
 * objects and messages carry their length in words in the low bits. Small helpers turn a parse, a
 * print or a parse failure into a value that can be compared. The limit tests run on a thread with
 * a small stack, where unbounded recursion would overflow soon.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <bit>
#include <functional>
#include <sstream>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaTestSupport.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"

namespace kova::r0main {
namespace {

using testing::expectKovaError;
using W = std::vector<uint64_t>;

W parse(std::string_view text) {
    KovaU64JsonWriter writer;
    jsonToU64Json(text, writer);
    return writer.words();
}

// The result code of the printer is dropped here. An encoding error still shows, because the
// printer puts its text into the string itself.
std::string print(const W& words, uint32_t format) {
    std::string text;
    appendU64JsonAsJson(text, format, words.data(), words.size());
    return text;
}

// Returns a marker when the text parses, so a missing error shows up as a readable mismatch. Only
// parse errors are caught; another exception type leaves the helper and fails the test.
std::string parseError(std::string_view text) {
    try {
        parse(text);
    } catch (const KovaErrorJsonParseError& error) {
        return error.getMessage();
    }
    return "(parsed)";
}

// An integer takes one word where it fits: -5 is kept in 61 bits as 2^61 - 5, which is
// 0x1FFFFFFFFFFFFFFB, and 2^64 - 1 stands as itself. Where it does not fit, a tag word comes first
// and the 64-bit value follows, as for -2^63. A leading 0 means octal, so "010" is 8.
TEST(JsonToU64Json, Scalars) {
    const struct {
        const char* text;
        // Arrays of plain unsigned numbers can take the 0x80 form, a header with the element count
        // followed by raw words. A negative element or a space after a number leads to the general
        // 0xA0 form, whose header counts words and whose second word counts elements: "[1,-2]" has
        // 4 words and 2 elements.
        W words;
    } cases[] = {
        {" 42 ", {42}},
        {"0x1F", {31}},
        {"010", {8}},
        {"-5", {0x1FFFFFFFFFFFFFFB}},
        {"-0", {0}},
        {"-9223372036854775808", {0xC100000000000000, 0x8000000000000000}},
        {"18446744073709551615", {0xFFFFFFFFFFFFFFFF}},
        {"1.5", {0xCA00000000000000, 0x3FF8000000000000}},
        {"4.9406564584124654e-324", {0xCA00000000000000, 1}},
        {"0x1p3", {0xCA00000000000000, std::bit_cast<uint64_t>(8.0)}},
        {"true", {0xCF00000000000000}},
        {"null", {0xCD00000000000000}},
        {"'say \"hi\"'", parse("\"say \\\"hi\\\"\"")},
        {"\"\\u00e9\"", {0x2000000000A9C302}},
        {"\"\\ud83d\\ude00\"", {0x20000080989FF004}},
        {"\"\\ud83d\"", {0x20000000BDA0ED03}},
        {"[1,2,3]", {0x8000000000000003, 1, 2, 3}},
        {"[ 1, 2,3]", {0x8000000000000003, 1, 2, 3}},
        {"[1,]", {0x8000000000000001, 1}},
        {"[]", {0xA000000000000002, 0}},
        {"[1,-2]", {0xA000000000000004, 2, 1, 0x1FFFFFFFFFFFFFFE}},
        {"[1, 2 ]", {0xA000000000000004, 2, 1, 2}},
        {"[1 ,2]", {0xA000000000000004, 2, 1, 2}},
        {"[+7,0x10,010,12345678901234567890]", {0x8000000000000004, 7, 16, 8, 12345678901234567890u}},
        {"[\"]\"]", {0xA000000000000003, 1, 0x2000000000005D01}},
        {"\"abcdefghijk\\tlmn\"", parse("'abcdefghijk\tlmn'")},
        {"{\"__KovaU64H\":1,\"__Kova64L\":2}", {0x100000002}},
        {"{\"__KovaU64H\":4026531840,\"__Kova64L\":0,\"x\":3}", {0xF000000000000000}},
        {"{\"__KovaS64H\":4294967295,\"__Kova64L\":4294967295}", {0x1FFFFFFFFFFFFFFF}},
        {"{\"__KovaU64H\":1}", {0xB000000000000005, 1, parse("\"__KovaU64H\"")[0], parse("\"__KovaU64H\"")[1], 1}},
    };
    // The rows with split halves read as one number: 1 and 2 give 1 * 2^32 + 2 = 0x100000002, and
    // an additional member does not prevent this. With the high half alone the object stays an
    // object. Its name of ten characters needs two words, so the size is 1 + 1 + 2 + 1 = 5.
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text), c.words) << c.text;
    }
    // Word 1 of an object is its member count. A value of 2 shows that the unquoted name is
    // accepted and that the comma before the brace adds no third member.
    EXPECT_EQ(parse("{a:1,\"b\":2,}")[1], 2u);
    // A member name with an escape takes part in the readings like the same name written plainly.
    EXPECT_EQ(parse(R"({"jsonrpc":"2.0","method":"x","\u0069d":3})"),
              parse(R"({"jsonrpc":"2.0","method":"x","id":3})"));
}

TEST(JsonToU64Json, Errors) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"18446744073709551616",
         "integer value out of range at '18446744073709551616' (must be representable as uint64_t "
         "or int64_t)"},
        {"-9223372036854775809", "integer value out of range at '-9223372036854775809' (must be representable as "
                                 "uint64_t or int64_t)"},
        {"1e999", "floating point value out of range at '1e999' (must be representable as double)"},
        {"1e-400", "floating point value out of range at '1e-400' (must be representable as double)"},
        {"1.5x", "unexpected text after end of JSON value ('x')"},
        {"[1, ]", "syntax error at ']', expected JSON value"},
        {"{'a':1}", "unexpected char in object at ''a':1}', expected member name"},
        {"\"\\u12\"x\"", "syntax error in string: syntax error in \\u espace '12\"x'"},
        {"\"\\u12", "syntax error in string: unexpected end of string in \\u espace"},
        {"\"\\u-001\"", "syntax error in string: syntax error in \\u espace '-001'"},
        {"\"\\u0x1f\"", "syntax error in string: syntax error in \\u espace '0x1f'"},
        {"\"\\q\"", "syntax error in string: unknown escape sequence '\\q'"},
        {"\"abc", "syntax error in string: missing closing quote (unexpected end of string)"},
        {"", "unexpected end of string or missing JSON value"},
        {"nul", "syntax error at 'nul', expected JSON value"},
        {"[1 2]", "syntax error in array: expected , or ] after value at '2]'"},
        {"{a 1}", "syntax error in object: expected colon after member name at '1}'"},
        {"{a:1 b}", "syntax error in object: expected , or } after value at 'b}'"},
        {"-x", "syntax error at '-x' in integer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(c.text), c.message) << c.text;
    }
    // The explicit length puts a NUL inside the text. The parser sees that something follows the
    // number, but the excerpt comes out empty because the rest begins with the NUL.
    EXPECT_EQ(parseError(std::string_view("42\0x", 4)), "unexpected text after end of JSON value ('')");
    EXPECT_EQ(parseError(std::string_view("1.5\0x", 5)), "unexpected text after end of JSON value ('')");
    // Inside a string a NUL counts as the end of the text, so the closing quote after it is not
    // reached.
    EXPECT_EQ(parseError(std::string_view("\"abcdefghijklmnop\0q\"", 21)),
              "syntax error in string: missing closing quote (unexpected end of string)");
    EXPECT_EQ(parseError("[1,2"), "syntax error in array: expected , or ] after value at ''");
    EXPECT_EQ(parseError("[18446744073709551616]"),
              "integer value out of range at '18446744073709551616]' (must be representable as uint64_t or int64_t)");
    // Words written before an error stay in the writer.
    KovaU64JsonWriter writer;
    // The general array header, its count word and the string "a" make up the three words that are
    // expected to remain. A caller that reuses the writer after such an error has to reckon with
    // them.
    EXPECT_THROW(jsonToU64Json("[\"a\", bad]", writer), KovaErrorJsonParseError);
    EXPECT_GE(writer.size(), 3u);
}

// An object becomes a message only when its members fit JSON-RPC 2.0. With another version, a null
// id, an unknown member or a method that is not a string it stays a plain object with top byte
// 0xB0, and no error is raised.
TEST(JsonToU64Json, Messages) {
    const W request = parse(R"({"jsonrpc":"2.0","method":"instance_getProperties","params":{"instId":5},"id":17})");
    // Top byte 0xE0 marks a request. Word 1 holds the id and word 2 the target instance, which the
    // parser takes from the instId member of params.
    EXPECT_EQ(request[0] >> 56, 0xE0u);
    EXPECT_EQ(request[1], 17u);
    EXPECT_EQ(request[2], 5u);
    EXPECT_EQ(print(request, Compact),
              R"({"jsonrpc":"2.0","id":17,"method":"instance_getProperties","params":{"instId":5,"instId":5}})");
    const W notification = parse(R"({"jsonrpc": "2.0", "method": "x"})");
    EXPECT_EQ(notification[0] >> 56, 0xE1u);
    // Without an instId the target word is 0, so word 2 can be read whether or not params were
    // given.
    EXPECT_EQ(notification[2], 0u);
    EXPECT_EQ(parse(R"({"jsonrpc":"1.0","method":"x"})")[0] >> 56, 0xB0u);
    // In a message word 1 would be the id; here it is the member count of a plain object, because
    // a string id does not fit the 64-bit id word.
    EXPECT_EQ(parse(R"({"jsonrpc":"2.0","method":"x","id":"a1"})")[1], 3u);
    EXPECT_EQ(parse(R"({"jsonrpc":"2.0","method":"x","id":null})")[0] >> 56, 0xB0u);
    EXPECT_EQ(parse(R"({"jsonrpc":"2.0","method":"x","extra":1})")[0] >> 56, 0xB0u);
    EXPECT_EQ(parse(R"({"jsonrpc":"2.0","method":7})")[0] >> 56, 0xB0u);

    const W error = parse(R"({"jsonrpc":"2.0","error":{"code":-176,"message":"bad"},"id":4294967301})");
    EXPECT_EQ(error[0] >> 56, 0xE2u);
    // Word 2 of a response is the upper half of its id: 4294967301 is 0x100000005, so the value is
    // 1. Word 3 is the error code, sign-extended to 64 bits.
    EXPECT_EQ(error[2], 1u);
    EXPECT_EQ(error[3], 0xFFFFFFFFFFFFFF50);
    // Once an object has been taken for a response or a request, a defect further inside it is an
    // error. It does not fall back to a plain object as the mismatches above do.
    expectKovaError<KovaErrorUnknownMember>([] { parse(R"({"jsonrpc":"2.0","error":{"code":-176},"id":1})"); },
                                            E_unknown_member, "Unknown object member.", "{name:\"message\"}");
    expectKovaError<KovaErrorTypeMismatch>(
        [] { parse(R"({"jsonrpc":"2.0","method":"m","params":{"instId":"x"},"id":1})"); }, E_type_mismatch,
        "Cannot convert non-numeric type to Number.", "{name:\"instId\"}");
    // An error code of 0 would read back as success.
    const W zeroCode = parse(R"({"jsonrpc":"2.0","error":{"code":4294967296,"message":"m"},"id":1})");
    // 4294967296 is 2^32, whose lower 32 bits are zero. It is replaced by a code that cannot be
    // mistaken for E_ok.
    EXPECT_EQ(zeroCode[3], static_cast<uint64_t>(static_cast<int64_t>(E_malformatted_response)));

    // The id of a message that could not be built is reported, so that the peer can be answered.
    KovaU64JsonWriter writer;
    std::optional<uint64_t> id;
    EXPECT_THROW(jsonToU64Json(R"({"jsonrpc":"2.0","method":"m","params":[1],"id":9})", writer, id),
                 KovaErrorTypeMismatch);
    // The id stands after the failing params in the text, so reporting it takes more than
    // remembering what was parsed before the error.
    EXPECT_EQ(id, 9u);

    const W nested = parse(R"([{"jsonrpc":"2.0","result":{"__KovaU64H":1,"__Kova64L":0},"id":{"__KovaU64H":2,)"
                           R"("__Kova64L":3}}])");
    KovaU64JsonReader reader(nested.data(), nested.data() + nested.size());
    KovaU64JsonArrayReader array = reader.openArray();
    const KovaValue message = array.reader().readValue();
    ASSERT_EQ(message.type, Message);
    // Split halves work for the id too: 2 * 2^32 + 3 = 0x200000003. The message has four leading
    // words, so its result is at index 4.
    EXPECT_EQ(message.words[1], 0x200000003u);
    EXPECT_EQ(message.words[4], 0x100000000u);
}

TEST(U64JsonToJson, PrintsTheFormats) {
    const W request = parse(R"({"jsonrpc":"2.0","id":4294967313,"method":"memory_read","params":{"count":1}})");
    W built;
    {
        // The inner scope ends the request writer before the words are taken, because leaving the
        // scope completes the message. Reading them earlier would give an unfinished message.
        KovaU64JsonWriter writer;
        {
            KovaRequestWriter r(writer, "memory_read", 5);
            r.params().member(KovaU64JsonStringConstant("count")).putU64(1);
            r.setRequestId(0x100000011);
        }
        built = writer.words();
    }
    EXPECT_EQ(print(built, Compact),
              R"({"jsonrpc":"2.0","id":4294967313,"method":"memory_read","params":{"instId":5,"count":1}})");
    EXPECT_EQ(print(built, Annotated),
              R"({jsonrpc:"2.0", id:4294967313 /*0x100000011u*/, method:"memory_read", params:{instId:5, count:1}})");
    // The split format breaks up integers that need more than 32 bits: 0x100000011 becomes the
    // halves 1 and 17. The smaller values 5 and 1 stay plain numbers.
    EXPECT_EQ(print(built, CompactSplit64), R"({"jsonrpc":"2.0","id":{"__KovaU64H":1,"__Kova64L":17},)"
                                            R"("method":"memory_read","params":{"instId":5,"count":1}})");

    // Byte arrays print as their raw words under __u8a, which lets the parser rebuild them; the
    // annotated form also lists the bytes. 0xB0A holds 0A in its lowest byte, so the list reads 0A
    // 0B. Infinity and NaN have no JSON spelling and print as null.
    const struct {
        W words;
        uint32_t format;
        // The damaged rows check lengths against the words that are present: a header that claims
        // 5 words where 3 exist, a tag word with no data word after it, or a size of 0, which
        // would not even cover the header. Text printed before the damage is found stays in front
        // of the error.
        const char* text;
    } cases[] = {
        {{5}, Annotated, "5"},
        {{31}, IndentedAnnotated, "31 /*0x1fu*/"},
        {{0x1FFFFFFFFFFFFFFE}, Annotated, "-2 /*0xfffffffffffffffe*/"},
        {{0xC000000000000000, 0x100000000}, Compact, "4294967296"},
        {{0xC000000000000000, 0x100000000}, CompactSplit64, R"({"__KovaU64H":1,"__Kova64L":0})"},
        {{0xC100000000000000, 0xFFFFFFFF80000000},
         CompactSplit64,
         R"({"__KovaS64H":4294967295,"__Kova64L":2147483648})"},
        {{0xCB00000000000002, 0xB0A}, Compact, "{__u8a:[14627691589699371010,2826]}"},
        {{0xCB00000000000002, 0xB0A}, Annotated, "/*ByteArray[0A 0B]*/{__u8a:[0xcb00000000000002, 0xb0a]}"},
        {{0xA000000000000002, 0}, Indented, "[\n]"},
        {{0xA000000000000004, 2, 1, 2}, Indented, "[\n    1,\n    2\n]"},
        {{0xB000000000000005, 1, 0x2000000000006101, 0xB000000000000002, 0}, Indented, "{\n    \"a\": {\n    }\n}"},
        {{0x8100000000000001, 7}, Annotated, "[/*Reserved 0x81 enconding*/]"},
        {{0xB100000000000003, 0, 0}, Compact, "{}"},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(1234567.0)}, Compact, "1.234567e+06"},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(1234567.0)}, Annotated, "1.23457e+06"},
        {{0xCA00000000000000, std::bit_cast<uint64_t>(18446744073709551616.0)}, Compact, "1.8446744073709552e+19"},
        {{0xCA00000000000000, 0x7FF0000000000000}, Compact, "null"},
        {{0xCA00000000000000, 0x7FF8000000000001}, Indented, "null"},
        {{0xE220000000000005, 3, 0, 0xE100, 0x2000000000007801},
         Annotated,
         "{jsonrpc:\"2.0\", id:3, error:{code:57600 /*E_unknown_instance_id*/, message:\"x\"}}"},
        {{5}, 5, "(encoding error: invalid JSON format)"},
        {{0xA000000000000005, 3, 1}, Compact, "(encoding error: array/0xax-encoding too long)"},
        {{0xA000000000000004, 2, 1, 0xC000000000000000}, Compact, "[1,(encoding error: missing data for U64)"},
        {{0xA000000000000000}, Compact, "(encoding error: array/0xax-encoding too long)"},
        {{0xA000000000000003, 0xFFFFFFFFFFFFFFFF, 1}, Compact, "(encoding error: array/0xax-encoding too long)"},
        {{0x4000000000000010}, Compact, "(encoding error: string too long)"},
        {{0xC5000000000000AB}, Compact, "(encoding error: unknown MSB8 in uint64_t 0xC5000000000000AB)"},
        {{0xE220000000000000}, Compact, "(encoding error: message too long)"},
        {{5, 6}, Compact, "5(encoding error: not all data consumed)"},
    };
    for (const auto& c : cases) {
        std::string text;
        const int result = appendU64JsonAsJson(text, c.format, c.words.data(), c.words.size());
        EXPECT_EQ(text, c.text) << std::hex << c.words[0];
        // The result code must agree with the text: -176 exactly when an encoding error was
        // printed, otherwise 0.
        EXPECT_EQ(result, text.find("(encoding error") == std::string::npos ? 0 : -176) << text;
    }
    // A length of 300 does not fit into one byte, so this string cannot use the packed form with
    // the count in the lowest byte.
    const std::string longText(300, 'q');
    KovaU64JsonWriter writer;
    writer.putString(longText);
    EXPECT_EQ(print(writer.words(), Compact), "\"" + longText + "\"");
    EXPECT_EQ(u64JsonMessageToString(nullptr, Annotated), "(null)");
}

TEST(U64JsonToJson, DumpsAndHelpers) {
    std::ostringstream out;
    // The outputs are joined without separators. The first call gives the split object, -1 prints
    // as a plain number, 9 gets no hex comment, 31 gets one, and the null list ends the text.
    writeU64AsSplitObject(0x100000002, out);
    writeS64AsSplitObject(-1, out);
    writeNumberHexComment(9, out, false);
    writeNumberHexComment(31, out, false);
    writeHexWordList(out, nullptr, 0);
    EXPECT_EQ(out.str(), R"({"__KovaU64H":1,"__Kova64L":2}-1 /*0x1fu*/(nullptr))");

    const W words{0xE220000000000005, 1, 0, 0, 0xCD00000000000000};
    std::ostringstream dump;
    // No length is passed, so the dump relies on the size in the message header, here 5.
    writeKovaMessageDump("P:", dump, words.data(), true);
    EXPECT_EQ(dump.str(), "P:KovaMessage: {\n    jsonrpc: \"2.0\",\n    id: 1,\n    result: null\n}\n"
                          "P:U64JSON: size=5, data=0xe220000000000005, 0x1, 0x0, 0x0, 0xcd00000000000000\n");
    std::ostringstream cut;
    // The limit of 2 cuts the words that are listed, marked by the dots, but not the reported
    // size, which still comes from the header.
    writeU64JsonWordDump("", cut, words.data(), 2);
    EXPECT_EQ(cut.str(), "U64JSON: size=5, data=0xe220000000000005, 0x1...\n");
}

// Runs f on a thread with a 1 MiB stack, as threads of a host may have.
void onSmallStack(std::function<void()> f) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so f has to travel through the void pointer. Nothing here catches exceptions: one that
    // leaves f ends the whole process.
    auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &f), 0);
    // The new thread works on the address of the parameter f, so this function must not return
    // before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(JsonLimits, DeepNestingEndsAtOnce) {
    onSmallStack([] {
        const int limit = kMaxJsonNestingDepth;
        // The limit itself is allowed, and one more level is refused. The pair pins the boundary
        // from both sides.
        EXPECT_NO_THROW(parse(std::string(limit, '[') + std::string(limit, ']')));
        EXPECT_EQ(parseError(std::string(limit + 1, '[') + std::string(limit + 1, ']')),
                  "JSON value nested too deeply");
        // This fails at the second brace, because an object must go on with a member name. The
        // depth limit plays no part, and the 32 characters compared end just after the first two
        // braces.
        EXPECT_EQ(parseError(std::string(100000, '{')).substr(0, 32), "unexpected char in object at '{{");
        std::string objects;
        for (int i = 0; i < 300; ++i) {
            objects += "{a:";
        }
        // Objects count towards the same limit as arrays. The check needs a limit below 300.
        EXPECT_EQ(parseError(objects + "1" + std::string(300, '}')), "JSON value nested too deeply");

        // Forty levels of {"result": would be parsed 2^40 times if each reading parsed its value again.
        std::string results;
        for (int i = 0; i < 40; ++i) {
            results += "{\"result\":";
        }
        // A level costs three words: header, member count and the name "result", which fits one
        // word. With the innermost 1 that makes 40 * 3 + 1 = 121.
        EXPECT_EQ(parse(results + "1" + std::string(40, '}')).size(), 40u * 3 + 1);
        std::string responses;
        for (int i = 0; i < 40; ++i) {
            responses += "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":";
        }
        const W words = parse(responses + "1" + std::string(40, '}'));
        // Here a level is a response with four leading words: header, id, upper half of the id and
        // error code. That gives 40 * 4 + 1 = 161, which is 0xA1 in the outermost header.
        EXPECT_EQ(words.size(), 40u * 4 + 1);
        EXPECT_EQ(words[0], 0xE2200000000000A1);

        W nested;
        for (int i = 0; i < 1000; ++i) {
            // The claimed sizes run 1002, 1000, 998 and so on, so an array has room for its
            // header, its count word and the next array. The nesting limit must stop the printer
            // while the sizes are still consistent, or another error would come first.
            nested.push_back(0xA000000000000000 + 1002 - static_cast<uint64_t>(i) * 2);
            nested.push_back(1);
        }
        nested.push_back(0);
        std::string text;
        EXPECT_EQ(appendU64JsonAsJson(text, Compact, nested.data(), nested.size()), -176);
        // An opening bracket is written for the levels that are allowed, and the error follows in
        // place of the next one.
        EXPECT_EQ(text, std::string(kMaxJsonNestingDepth, '[') + "(encoding error: nesting too deep)");
    });
}

TEST(JsonLimits, ARequestNestedTooDeeplyLeavesOnlyItsIdForTheAnswer) {
    onSmallStack([] {
        // Brackets in a string of the deep value count for nothing.
        const std::string deep = std::string(100000, '[') + "'}]\\''" + std::string(100000, ']');
        // The member after the deep value makes sure that the parser finds the true end of that
        // value before it goes on looking for the id.
        const std::string params = "\"params\":{\"instId\":1,\"payload\":" + deep + ",\"more\":2}";
        // The id is reported only for a message at the top level, whether it stands before or
        // after the deep params. A message inside an array gives none, and neither does a plain
        // object.
        struct Case {
            std::string text;
            std::optional<uint64_t> id;
        } cases[] = {
            {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"m\"," + params + "}", 7},
            {"{\"jsonrpc\":\"2.0\",\"method\":\"m\"," + params + ",\"id\":8}", 8},
            {"{\"jsonrpc\":\"2.0\",\"method\":\"m\"," + params + "}", std::nullopt},  // a notification
            {"[{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"m\"," + params + "}]", std::nullopt},
            {"{\"a\":" + deep + "}", std::nullopt},
        };
        for (const Case& c : cases) {
            KovaU64JsonWriter writer;
            writer.putU64(5);  // what the writer held before stays
            std::optional<uint64_t> id;
            expectKovaError<KovaErrorJsonParseError>([&] { jsonToU64Json(c.text, writer, id); }, E_json_parse_error,
                                                     kJsonNestedTooDeeply);
            EXPECT_EQ(id, c.id) << c.text.substr(0, 40);
            // When the nesting is too deep, the words of the failed value are taken back and only
            // the earlier 5 remains. An ordinary syntax error behaves differently and leaves its
            // partial words in the writer.
            EXPECT_EQ(writer.size(), 1u);
        }
        // Text that ends inside the deep value is a syntax error of its own.
        EXPECT_EQ(parseError(std::string(300, '[')), "unexpected end of string in a value nested too deeply");
    });
}

TEST(JsonLimits, DamagedWordsEndAtOnceOnASmallStack) {
    onSmallStack([] {
        // A zero-sized array as a member value, which once stopped a member search from advancing.
        const W zeroSized{0xB000000000000004, 1, 0x2000000000006101, 0xA000000000000000};
        KovaU64JsonReader reader(zeroSized.data(), zeroSized.data() + zeroSized.size());
        KovaU64JsonObjectReader object = reader.openObject();
        // To look for "b" the search has to step over the value of "a". A size of 0 gives it no
        // step to take, so it must throw.
        expectKovaError<KovaErrorU64JsonEncodingError>([&] { object.findMember(KovaU64JsonStringConstant("b")); }, -176,
                                                       "Malformatted array.");
        std::string text;
        EXPECT_EQ(appendU64JsonAsJson(text, Annotated, zeroSized.data(), zeroSized.size()), -176);
        EXPECT_EQ(text, "{a:(encoding error: array/0xax-encoding too long)");

        // A byte-array look-alike whose byte count would be near 2^56.
        const W lookAlike{0xB000000000000005, 1, 0x20006138755F5F05, 0x8000000000000001, 0xCAFFFFFFFFFFFFF9};
        KovaU64JsonReader value(lookAlike.data(), lookAlike.data() + lookAlike.size());
        // The third word spells "__u8a", the name under which byte arrays are printed, and the
        // array after it has a single word. The value must stay an Object and not be turned into a
        // ByteArray.
        EXPECT_EQ(value.readValue().type, Object);

        // A count word far beyond the array, and a message whose method claims more words than there are.
        const W hugeCount{0xA000000000000003, 0xFFFFFFFFFFFFFFFF, 7};
        KovaU64JsonReader strings(hugeCount.data(), hugeCount.data() + hugeCount.size());
        std::vector<std::string> out;
        // Three words cannot hold 2^64 - 1 elements. The count must be refused as an encoding
        // error, not used as a size to reserve or a number of rounds to loop.
        expectKovaError<KovaErrorU64JsonEncodingError>([&] { readStringArray(strings, out); }, -176,
                                                       "Malformatted array.");
        KovaU64JsonWriter message;
        message.putWords(W{0xE020000000000006, 0, 5, 0xCC0000FFFFFFFFFF, 0xB000000000000002, 0}.data(), 6);
        KovaRequestWriter writer;
        // attach reports damage through its result, not by throwing, so a caller has to check it
        // before using the writer.
        EXPECT_FALSE(writer.attach(message));
    });
}

TEST(JsonRoundTrip, ByteArraysAndMessagesKeepTheirMeaning) {
    KovaU64JsonWriter writer;
    {
        KovaU64JsonArrayWriter array = writer.beginArray();
        const uint8_t bytes[] = {0x0A, 0x0B, 0xFF};
        array.element().putByteArray(bytes, 3);
        // The same kind of value is added as ready-made words: a header with byte count 2 and one
        // data word. The temporary vector lives until the end of the statement, long enough for
        // the call.
        array.element().putWords(W{0xCB00000000000002, 0xB0A}.data(), 2);
        KovaRequestWriter request(array.element(), "memory_read", 5);
        request.params().member(KovaU64JsonStringConstant("data")).putByteArray(bytes, 3);
        request.setRequestId(0x100000011);
        // The request is written straight into the array, so it is finished explicitly before the
        // next element is started.
        request.finish();
        // -(2^62) does not fit into 61 bits, so it needs the tag word and a full data word. In the
        // split format its upper half is 0xC0000000, which prints as 3221225472.
        array.element().putS64(-(1LL << 62));
    }
    const W original = writer.words();
    // The annotated formats are left out because their comments and bare hex words are meant for
    // people, and the parser does not read them back.
    for (uint32_t format : {Compact, CompactSplit64, Indented}) {
        const std::string text = print(original, format);
        const W back = parse(text);
        KovaU64JsonReader reader(back.data(), back.data() + back.size());
        KovaU64JsonArrayReader array = reader.openArray();
        KovaU64JsonReader& element = array.reader();
        // Reads go through one shared reader that moves on with each value, so they must follow
        // the order in which the elements were written.
        EXPECT_EQ(element.readByteArray(), (std::vector<uint8_t>{0x0A, 0x0B, 0xFF})) << text;
        EXPECT_EQ(element.readByteArray(), (std::vector<uint8_t>{0x0A, 0x0B})) << text;
        const KovaValue message = element.readValue();
        // The text holds an ordinary JSON object; the parser has to recognise the request again
        // from its members.
        ASSERT_EQ(message.type, Message) << text;
        KovaReceivedRequest received(message.words.data(), message.words.size());
        EXPECT_EQ(received.requestId(), 0x100000011u);
        EXPECT_EQ(received.targetInstanceId(), 5u);
        KovaValue data;
        received.getArg(KovaU64JsonStringConstant("data"), data);
        // The conversion back from __u8a must also work for a member inside the params of a
        // message.
        EXPECT_EQ(data.type, ByteArray);
        EXPECT_EQ(element.readS64(), -(1LL << 62));
    }
}

}  // namespace
}  // namespace kova::r0main
