/*
 * Checks matching, detection and expansion of $<...> placeholders, whose inner text is a wildcard
 * pattern: * also matches nothing, ? needs exactly one character. Text outside them is literal and
 * case-sensitive.
 */
#include "Framework/Runtime/ParameterPattern.h"

#include <gtest/gtest.h>

#include <string>

namespace dov::runtime {
namespace {

TEST(ParameterPattern, PlaceholdersStandForTheirInnerPattern) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"cpu$<*>.freq", "cpu12.freq", true},
        {"cpu$<*>.freq", "cpu.freq", true},
        {"cpu$<*>.freq", "cpu1.freqx", false},
        {"cpu$<?>.freq", "cpu3.freq", true},
        {"cpu$<?>.freq", "cpu.freq", false},
        {"cpu$<?>.freq", "cpu12.freq", false},
        {"bank[$<*>]", "bank[3]", true},
        {"bank[$<*>]", "bank3", false},
        {"a$<>b", "a$<>b", true},
        {"core$<*>.l$<?>.size", "core0.l2.size", true},
        {"CPU$<*>", "cpu0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(patternMatches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
    }
}

TEST(ParameterPattern, FindsAndExpandsPlaceholders) {
    EXPECT_TRUE(hasPlaceholder("cpu$<*>.freq"));
    EXPECT_FALSE(hasPlaceholder("cpu*.freq"));
    // Neither empty brackets nor an unclosed one count as a placeholder.
    EXPECT_FALSE(hasPlaceholder("cpu$<>.freq"));
    EXPECT_FALSE(hasPlaceholder("cpu$<*"));
    EXPECT_EQ(expandPlaceholders("a$<*>b$<?x>c"), "a*b?xc");
    // A placeholder ends at the first >, so the inner text here is $<a and the last > is copied as
    // it stands.
    EXPECT_EQ(expandPlaceholders("$<$<a>>"), "$<a>");
    EXPECT_EQ(expandPlaceholders("$<>$<*>"), "$<>*");
}

}  // namespace
}  // namespace dov::runtime
