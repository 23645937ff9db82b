/*
 * Checks how hx::JSONValue picks a type tag when it is built, and what its typed reads, containers
 * and assignments do with that tag. Construction reduces numbers to one form, so a read depends on
 * the stored value and not on the C++ type that was passed in. Reads that do not fit throw, and
 * messageOf turns the exception into text so that its class and its wording are checked in one
 * comparison. The later tests cover growth of arrays and objects, key order, and copies whose
 * source lies inside their target.
 */
#include "support/json/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

using hx::JSONValue;

// A double becomes an integer only if a 64-bit integer holds it exactly. 18446744073709551616.0 is
// 2^64, one more than the largest uint64, so it stays Double; -2^63 still fits int64, while the
// next double below it, 2048 further down, does not.
TEST(JSONValue, DoublesThatHoldIntegersBecomeIntegers) {
    const struct {
        double input;
        uint32_t type;
    } cases[] = {
        {3.0, JSONValue::Unsigned},
        {-2.0, JSONValue::Signed},
        {0.5, JSONValue::Double},
        {18446744073709551616.0, JSONValue::Double},
        {-9223372036854775808.0, JSONValue::Signed},
        {-9223372036854777856.0, JSONValue::Double},
        {std::nan(""), JSONValue::Double},
        {std::numeric_limits<double>::infinity(), JSONValue::Double},
        {-0.0, JSONValue::Unsigned},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JSONValue(c.input).getType(), c.type) << c.input;
    }
    EXPECT_EQ(JSONValue(3.0).asUint64(), 3u);
    EXPECT_EQ(JSONValue(-2.0).asInt64(), -2);
    EXPECT_EQ(JSONValue(-0.0).asUint64(), 0u);
    // The sign of the value picks the tag, not the signedness of the argument: an int32_t zero is
    // Unsigned, and Signed is left for negative numbers.
    EXPECT_EQ(JSONValue(int32_t{0}).getType(), JSONValue::Unsigned);
    EXPECT_EQ(JSONValue(int64_t{-1}).getType(), JSONValue::Signed);
}

// Returns the message of the expected exception. An exception of an unrelated class passes through
// and fails the test, and a read that does not throw gives a text that matches none of the
// expected messages.
template <class Exception>
std::string messageOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(JSONValue, TypedReadsCheckTagAndRange) {
    using Overflow = JSONValue::Overflow;
    using Underflow = JSONValue::Underflow;
    using WrongType = JSONValue::WrongType;
    EXPECT_EQ(messageOf<Overflow>([] { JSONValue(200).asInt8(); }), "Value 200 is too large for int8");
    EXPECT_EQ(messageOf<Underflow>([] { JSONValue(-1).asUint8(); }), "Value -1 is too small for uint8");
    // 2^63 is one more than INT64_MAX, the smallest unsigned value that int64 cannot hold.
    EXPECT_EQ(messageOf<Overflow>([] { JSONValue(uint64_t{1} << 63).asInt64(); }),
              "Value 9223372036854775808 is too large for int64");
    EXPECT_EQ(messageOf<Underflow>([] { JSONValue(-5).asUint64(); }), "Value -5 is too small for uint64");
    EXPECT_EQ(messageOf<Underflow>([] { JSONValue(-32769).asInt16(); }), "Value -32769 is too small for int16");
    EXPECT_EQ(messageOf<Overflow>([] { JSONValue(65536).asUint16(); }), "Value 65536 is too large for uint16");
    // The expected type is printed as "true" when a bool was asked for.
    EXPECT_EQ(messageOf<WrongType>([] { JSONValue(1).asBool(); }), "tried to access value of type integer as true");
    EXPECT_EQ(messageOf<WrongType>([] { JSONValue::makeArray().asString(); }),
              "tried to access value of type array as string");
    EXPECT_EQ(messageOf<WrongType>([] { JSONValue("x").asInt32(); }),
              "tried to access value of type string as integer");
    EXPECT_EQ(JSONValue(-128).asInt8(), -128);
    EXPECT_EQ(JSONValue(4294967295u).asUint32(), 4294967295u);
    EXPECT_EQ(JSONValue(int64_t{INT64_MIN}).asInt64(), INT64_MIN);

    try {
        JSONValue(int64_t{5}).asString();
        FAIL();
    } catch (const JSONValue::SerializationException& e) {
        // The cast to a reference throws if the caught object is not a WrongType. Taking a copy
        // also shows that expected() and actual() survive copying the exception.
        auto copy = dynamic_cast<const WrongType&>(e);
        EXPECT_EQ(copy.expected(), JSONValue::String);
        // The 5 went in as int64_t but carries the Unsigned tag, because it is not negative.
        EXPECT_EQ(copy.actual(), JSONValue::Unsigned);
    }
}

TEST(JSONValue, AsDoubleRefusesIntegersItCannotHoldExactly) {
    const uint64_t twoTo53 = uint64_t{1} << 53;
    EXPECT_EQ(JSONValue(twoTo53).asDouble(), 9007199254740992.0);
    // 2^53 + 1 is the first positive integer a double cannot hold; it would round to 2^53, so the
    // read throws instead of returning a neighbour.
    EXPECT_EQ(messageOf<JSONValue::WrongType>([&] { JSONValue(twoTo53 + 1).asDouble(); }),
              "tried to access value of type integer as floating point");
    // Rounds to 2^64, which no uint64 holds.
    EXPECT_THROW(JSONValue(UINT64_MAX).asDouble(), JSONValue::WrongType);
    EXPECT_THROW(JSONValue(int64_t{-(int64_t{1} << 53) - 1}).asDouble(), JSONValue::WrongType);
    // Size alone is no reason to refuse: INT64_MIN is -2^63, a power of two, and so exact as a
    // double.
    EXPECT_EQ(JSONValue(int64_t{INT64_MIN}).asDouble(), -9223372036854775808.0);
    EXPECT_EQ(JSONValue(0.25).asDouble(), 0.25);
    EXPECT_THROW(JSONValue(true).asDouble(), JSONValue::WrongType);
}

TEST(JSONValue, ArraysAndObjects) {
    // The argument is a starting size and not a reserve: two Null elements exist at once, so the
    // appended "x" lands at index 2.
    JSONValue array = JSONValue::makeArray(2);
    array.append(JSONValue("x"));
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array.at(0).getType(), JSONValue::Null);
    EXPECT_EQ(array.at(2).asString(), "x");
    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { array.at(3); }),
              "JSON array index out of range (index 3 but array size 3)");
    EXPECT_EQ(messageOf<JSONValue::WrongType>([&] { array["k"]; }), "tried to access value of type array as object");
    // The refused ["k"] must leave the array as it was.
    EXPECT_EQ(array.size(), 3u);

    JSONValue object = JSONValue::makeObject();
    EXPECT_EQ(messageOf<JSONValue::OutOfRange>([&] { object.getMember("x"); }), "JSON object has no key \"x\"");
    // On an object, [] adds a missing key with a Null value, whereas getMember throws for it.
    EXPECT_EQ(object["k"].getType(), JSONValue::Null);
    EXPECT_TRUE(object.hasKey("k"));
    EXPECT_TRUE(object.insert("b", JSONValue(1)).second);
    // insert keeps the value that is already there and reports false; replacing a value needs
    // assignment through [].
    auto again = object.insert("b", JSONValue(2));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(object.getMember("b").asInt32(), 1);
    EXPECT_THROW(object.append(JSONValue(1)), JSONValue::WrongType);

    JSONValue ordered = JSONValue::makeObject();
    for (const char* key : {"b", "a", "B", "\xE9", "ab"}) {
        ordered[key] = JSONValue(key);
    }
    std::string order;
    for (const auto& [key, value] : ordered.members()) {
        order += key + ",";
    }
    // Keys are ordered by unsigned byte, so B (0x42) comes before a (0x61) and 0xE9 comes last.
    // With signed chars 0xE9 would be negative and come first.
    EXPECT_EQ(order, "B,a,ab,b,\xE9,");
}

TEST(JSONValue, CopiesAreDeepAndAssignmentSurvivesAliasing) {
    JSONValue object = JSONValue::makeObject();
    object["a"] = JSONValue::makeArray();
    object["a"].append(JSONValue("deep"));
    JSONValue copy = object;
    // These changes reach only the original: the copy keeps its one-element array and gains no z.
    object["a"].append(JSONValue(1));
    object["z"] = JSONValue(true);
    EXPECT_EQ(copy.getMember("a").size(), 1u);
    EXPECT_FALSE(copy.hasKey("z"));

    JSONValue& self = copy;
    copy = self;
    EXPECT_EQ(copy.getMember("a").at(0).asString(), "deep");

    // The right-hand side lives inside the left-hand side's tree.
    copy = copy["a"];
    ASSERT_EQ(copy.getType(), JSONValue::Array);
    EXPECT_EQ(copy.at(0).asString(), "deep");

    // The same aliasing with a move: the child array must be taken out before the object that
    // holds it is released. Its size is 2 because of the 1 appended after the copy was made.
    object = std::move(object["a"]);
    ASSERT_EQ(object.getType(), JSONValue::Array);
    EXPECT_EQ(object.size(), 2u);
}

}  // namespace
