/*
 * Tests three serializations that share one calling interface: the first builds a JSON document,
 * the second restores values from one, and the third compares values with one and reports
 * differences. The calls walk a tree in which starts and ends pair up, object members carry names
 * and array elements pass a null name. Misuse throws, and the messages are compared word for word.
 * A sample document built by the writer feeds both the reader and the checker tests.
 */
#include "checkpoint/JSONSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/json/JSONReader.h"
#include "support/json/JSONWriter.h"

namespace {

using hx::JSONValue;
using Exception = JSONValue::SerializationException;

// Keeps the checker's reports in order, copying each text into a string of its own.
struct Messages : cp::SerializationInterface::Callback {
    void reportMessage(const char* message) override { texts.emplace_back(message); }
    std::vector<std::string> texts;
};

// Turns an expected exception into its text, so that a missing throw shows up as the mismatch "no
// exception". Exceptions of other types pass through and fail the test.
std::string thrownBy(const std::function<void()>& body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

// The document of the writer example: a = 5, list = [1.5, true], sub = {x: "y"}.
JSONValue example() {
    cp::JSONWritingSerialization writer(nullptr);
    // The values are variables because field also serves reading, where it stores into its
    // argument.
    int8_t a = 5;
    double element = 1.5;
    bool flag = true;
    std::string y = "y";
    writer.field("a", a);
    writer.start_array("list", nullptr);
    writer.field(nullptr, element);
    writer.field(nullptr, flag);
    writer.end_array("list");
    writer.start_object("sub");
    writer.field("x", y);
    writer.end_object("sub");
    return writer.document();
}

TEST(JSONSerialization, WriterBuildsTheDocument) {
    JSONValue doc = example();
    EXPECT_EQ(doc.size(), 3u);
    // A signed 5 is stored as Unsigned: the kind follows the value and not the C++ type. The
    // double 3.0 further down ends up as Unsigned too.
    EXPECT_EQ(doc.getMember("a").getType(), JSONValue::Unsigned);
    EXPECT_EQ(doc.getMember("a").asInt32(), 5);
    EXPECT_EQ(doc.getMember("list").at(0).asDouble(), 1.5);
    EXPECT_TRUE(doc.getMember("list").at(1).asBool());
    EXPECT_EQ(doc.getMember("sub").getMember("x").asString(), "y");

    cp::JSONWritingSerialization writer(nullptr);
    EXPECT_TRUE(writer.isSaving());
    EXPECT_FALSE(writer.isConsistent());
    double three = 3.0;
    writer.field("three", three);
    EXPECT_EQ(writer.document().getMember("three").getType(), JSONValue::Unsigned);
}

TEST(JSONSerialization, WriterRejectsMisuse) {
    int32_t value = 1;
    // JSON has no notation for NaN or infinity, so the writer has to refuse both when they are
    // stored.
    double nan = std::nan("");
    double inf = std::numeric_limits<double>::infinity();
    const struct {
        // The calls within a body are joined by commas and run from left to right on a single
        // writer.
        std::function<void(cp::SerializationInterface&)> body;
        const char* message;
    } cases[] = {
        {[&](auto& s) { s.field("a", value), s.field("a", value); }, "field \"a\" already exists"},
        {[&](auto& s) { s.field(nullptr, value); },
         "field(...) current container is an object, so members must be named"},
        {[&](auto& s) { s.start_array("l", nullptr), s.field("a", value); },
         "field(\"a\", ...) current container is an array, so cannot have named members"},
        {[&](auto& s) { s.start_object(nullptr); },
         "start_object() current container is an object, so members must be named"},
        {[&](auto& s) { s.start_array(nullptr, nullptr); },
         "start_array() current container is an object, so members must be named"},
        {[&](auto& s) { s.start_object("o"), s.end_object("o"), s.start_array("o", nullptr); },
         "member \"o\" already exists"},
        {[&](auto& s) { s.start_array("l", nullptr), s.start_object("o"); },
         "start_object(\"o\") current container is an array, so cannot have named members"},
        {[&](auto& s) { s.start_array("l", nullptr), s.start_array("o", nullptr); },
         "start_array(\"o\") current container is an array, so cannot have named members"},
        {[&](auto& s) { s.start_object("sub"), s.end_object(nullptr); },
         "end_object() current container is an object, so members must be named"},
        {[&](auto& s) { s.start_array("l", nullptr), s.end_object("l"); },
         "end_object(\"l\") current item is an array not an object"},
        {[&](auto& s) { s.start_object("o"), s.end_array("o"); },
         "end_array(\"o\") current item is an object not an array"},
        {[&](auto& s) { s.start_object("o"), s.end_object("o"), s.start_object("p"), s.end_object("o"); },
         "end_object(\"o\") does not match current object"},
        {[&](auto& s) { s.start_array("l", nullptr), s.start_array(nullptr, nullptr), s.end_array("l"); },
         "end_array(\"l\") current container is an array, so cannot have named members"},
        {[&](auto& s) { s.end_object("x"); }, "end_object(\"x\") has no matching start"},
        {[&](auto& s) { s.end_array(nullptr); }, "end_array(\"\") has no matching start"},
        {[&](auto& s) { s.field("n", nan); }, "Value is not a finite number"},
        {[&](auto& s) { s.field("i", inf); }, "Value is not a finite number"},
        {[&](auto& s) {
             for (int i = 0; i < 600; ++i) {
                 // Only the outermost array is named, since its container is the root object; the
                 // inner ones are array elements. The exception leaves the loop before 600 is
                 // reached.
                 s.start_array(i == 0 ? "deep" : nullptr, nullptr);
             }
         },
         "Nesting too deep"},
    };
    for (const auto& c : cases) {
        // A new writer for each case, because many of the bodies leave containers open.
        cp::JSONWritingSerialization writer(nullptr);
        EXPECT_EQ(thrownBy([&] { c.body(writer); }), c.message);
    }
    cp::JSONWritingSerialization writer(nullptr);
    // The name "p" was never a member, which gives OutOfRange. In the table, ending "o" while "p"
    // is open names an existing member and gives the "does not match" text instead.
    EXPECT_THROW(
        {
            writer.start_object("o");
            writer.end_object("p");
        },
        JSONValue::OutOfRange);
}

TEST(JSONSerialization, ReaderRestoresTypedValues) {
    cp::JSONReadingSerialization reader(nullptr, example());
    EXPECT_FALSE(reader.isSaving());
    int8_t a8 = 0;
    uint8_t u8 = 0;
    reader.field("a", a8);
    // Reading a member does not use it up: the same 5 can be fetched again, here into another
    // integer type.
    reader.field("a", u8);
    EXPECT_EQ(a8, 5);
    EXPECT_EQ(u8, 5);
    std::string text;
    EXPECT_EQ(thrownBy([&] { reader.field("a", text); }), "tried to access value of type integer as string");
    EXPECT_THROW(reader.field("b", a8), JSONValue::OutOfRange);
    uint64_t count = 0;
    reader.start_array("list", &count);
    EXPECT_EQ(count, 2u);
    double element = 0;
    reader.field(nullptr, element);
    EXPECT_EQ(element, 1.5);
    // Only one of the two elements has been read, and an array may not be ended before its last
    // element is consumed.
    EXPECT_EQ(thrownBy([&] { reader.end_array("list"); }),
              "end_array(\"list\") called before all elements were consumed. 1items consumed but array has 2 "
              "elements");

    JSONValue wide = JSONValue::makeObject();
    // 300 exceeds 255, the largest uint8_t, so reading it below must throw Overflow and not wrap
    // to 44.
    wide["big"] = JSONValue(300);
    wide["list"] = JSONValue::makeArray(1);
    wide["version"] = JSONValue::makeObject();
    cp::JSONReadingSerialization other(nullptr, wide);
    uint8_t small = 0;
    EXPECT_THROW(other.field("big", small), JSONValue::Overflow);
    other.start_array("list", nullptr);
    EXPECT_THROW(other.field(nullptr, count), JSONValue::WrongType);  // null, not an integer
    // A damaged file: an object where an array belongs.
    cp::JSONReadingSerialization damaged(nullptr, wide);
    uint32_t version = 0;
    // Starting an array on the object does not throw. The mismatch surfaces with the first unnamed
    // field, because the container is still treated as an object.
    damaged.start_array("version", &count);
    EXPECT_EQ(thrownBy([&] { damaged.field(nullptr, version); }),
              "field(...) current container is an object, so members must be named");
    cp::JSONReadingSerialization beyond(nullptr, wide);
    beyond.start_array("list", nullptr);
    // Starting an object on the null element passes as well, and it is the matching end that
    // throws.
    beyond.start_object(nullptr);
    EXPECT_EQ(thrownBy([&] { beyond.end_object(nullptr); }), "end_object(\"\") current item is an array not an object");
}

TEST(JSONSerialization, CheckerPathsNameNestedElements) {
    cp::JSONWritingSerialization writer(nullptr);
    uint16_t pc = 7;
    writer.start_object("regs");
    writer.start_array("bank", nullptr);
    for (uint16_t i = 0; i < 3; ++i) {
        writer.start_object(nullptr);
        // The three elements store 7, 8 and 9.
        uint16_t value = pc + i;
        writer.field("pc", value);
        writer.end_object(nullptr);
    }
    writer.end_array("bank");
    writer.end_object("regs");

    Messages messages;
    cp::JSONCheckingSerialization reporting(&messages, writer.document());
    cp::SerializationInterface& s = reporting;
    // The checker is walked with the same sequence of starts and ends as the writer, and the open
    // containers supply the path "regs.bank[2].pc" in the report.
    s.start_object("regs");
    uint64_t count = 0;
    s.start_array("bank", &count);
    EXPECT_EQ(count, 3u);
    for (uint16_t i = 0; i < 3; ++i) {
        s.start_object(nullptr);
        // Elements 0 and 1 repeat the stored 7 and 8 and stay silent; element 2 offers 100 against
        // the stored 9, which gives the single message.
        uint16_t value = i == 2 ? 100 : pc + i;
        s.field("pc", value);
        s.end_object(nullptr);
    }
    s.end_array("bank");
    s.end_object("regs");
    EXPECT_FALSE(reporting.isConsistent());
    EXPECT_EQ(messages.texts, std::vector<std::string>{"regs.bank[2].pc is inconsistent: Expected 9, found 100"});
}

TEST(JSONSerialization, CheckerReportsEachDifference) {
    Messages messages;
    cp::JSONCheckingSerialization checker(&messages, example());
    // The checker counts as saving because values flow from the caller to it, to be compared with
    // the document.
    EXPECT_TRUE(checker.isSaving());
    EXPECT_TRUE(checker.isConsistent());
    int8_t a = 5;
    checker.field("a", a);
    EXPECT_TRUE(checker.isConsistent());
    a = 6;
    // A member can be checked again. This difference clears the consistent state but does not
    // throw, so the walk goes on and collects the rest.
    checker.field("a", a);
    EXPECT_FALSE(checker.isConsistent());
    uint64_t count = 0;
    checker.start_array("list", &count);
    double element = 1.25;
    bool flag = false;
    checker.field(nullptr, element);
    checker.field(nullptr, flag);
    checker.end_array("list");
    checker.start_object("sub");
    std::string x = "z";
    checker.field("x", x);
    checker.end_object("sub");
    // Reports come in call order, and booleans are printed as 1 and 0.
    EXPECT_EQ(messages.texts,
              (std::vector<std::string>{
                  "a is inconsistent: Expected 5, found 6", "list[0] is inconsistent: Expected 1.5, found 1.25",
                  "list[1] is inconsistent: Expected 1, found 0", "sub.x is inconsistent: Expected y, found z"}));
}

TEST(JSONSerialization, TheDeepestSavedDocumentStillParses) {
    cp::JSONWritingSerialization writer(nullptr);
    int depth = 0;
    EXPECT_EQ(thrownBy([&] {
                  // The loop has no condition and ends by the exception alone. The increment
                  // follows a successful start, so depth finally holds the number of arrays
                  // opened.
                  for (;; ++depth) {
                      writer.start_array(depth == 0 ? "deep" : nullptr, nullptr);
                  }
              }),
              "Nesting too deep");
    std::ostringstream text;
    hx::JSONCheckpointWriter(false, false).write(text, writer.document());
    std::istringstream in(text.str());
    hx::JSONStreamReader reader(in);
    JSONValue back;
    EXPECT_TRUE(reader.parse(back)) << reader.errors();
    // The root object takes one level itself, so the arrays may number one less than the parser's
    // limit. If the writer allowed more, it could save a checkpoint that cannot be loaded.
    EXPECT_EQ(depth, static_cast<int>(hx::JSONReader::kMaxDepth) - 1);
}

TEST(JSONSerialization, DoublesRoundTrip) {
    cp::JSONWritingSerialization writer(nullptr);
    double quarter = 0.25;
    double three = 3.0;
    double third = 1.0 / 3;
    writer.field("quarter", quarter);
    // Stored as an integer, as seen above, and must still read back into a double as 3.0.
    writer.field("three", three);
    writer.field("third", third);
    cp::JSONReadingSerialization reader(nullptr, writer.document());
    double back = 0;
    reader.field("quarter", back);
    EXPECT_EQ(back, 0.25);
    reader.field("three", back);
    EXPECT_EQ(back, 3.0);
    reader.field("third", back);
    // Exact equality is intended: the document keeps the full double, not a rounded form.
    EXPECT_EQ(back, 1.0 / 3);
}

}  // namespace
