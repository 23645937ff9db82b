#include "support/util/GlobStyleMatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(GlobStyleMatch, MatchesTheTableOfCases) {
    const GlobCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"a*c", "abc", true},
        {"a*c", "ac", true},
        {"a*c", "ab", false},
        {"*", "", true},
        {"**", "xyz", true},
        {"?", "", false},
        {"?b", "ab", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "bx", false},
        {"[]]x", "]x", true},
        {"[!]]x", "]x", false},
        {"[!]]x", "ax", true},
        {"[a-]", "-", true},
        {"[-a]", "-", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[ab", "", false},
        {"*.cpi", "core.cpi", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hx::GlobStyleMatch(c.pattern, c.text), c.matches) << c.pattern << " against " << c.text;
    }
}

TEST(GlobStyleMatch, ReportsMalformedPatterns) {
    EXPECT_THROW(hx::GlobStyleMatch("[ab", "a"), std::runtime_error);
    EXPECT_THROW(hx::GlobStyleMatch("a\\", "a"), std::runtime_error);
}

}  // namespace
