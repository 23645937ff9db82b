#include "support/util/GlobStyleMatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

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

namespace {

// The matcher the rules describe, one character at a time, to compare against on short inputs.
bool recursiveMatch(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) {
        return text.empty();
    }
    if (pattern[0] == '*') {
        return recursiveMatch(pattern.substr(1), text) || (!text.empty() && recursiveMatch(pattern, text.substr(1)));
    }
    if (pattern[0] == '\\' && pattern.size() == 1) {
        throw std::runtime_error("trailing backslash");
    }
    if (text.empty()) {
        return false;
    }
    if (pattern[0] == '?') {
        return recursiveMatch(pattern.substr(1), text.substr(1));
    }
    if (pattern[0] == '\\') {
        return pattern[1] == text[0] && recursiveMatch(pattern.substr(2), text.substr(1));
    }
    return pattern[0] == text[0] && recursiveMatch(pattern.substr(1), text.substr(1));
}

TEST(GlobStyleMatch, AgreesWithTheRecursiveRulesOnShortInputs) {
    const char alphabet[] = {'a', 'b', '*', '?', '\\'};
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, text;
        for (uint32_t i = next() % 6; i > 0; --i) {
            pattern += alphabet[(next() >> 8) % 5];
        }
        for (uint32_t i = next() % 6; i > 0; --i) {
            text += "ab"[(next() >> 8) % 2];
        }
        bool expectThrow = false, expected = false;
        try {
            expected = recursiveMatch(pattern, text);
        } catch (const std::runtime_error&) {
            expectThrow = true;
        }
        if (expectThrow) {
            EXPECT_THROW(hx::GlobStyleMatch(pattern, text), std::runtime_error) << pattern << " / " << text;
        } else {
            EXPECT_EQ(hx::GlobStyleMatch(pattern, text), expected) << pattern << " / " << text;
        }
    }
}

TEST(GlobStyleMatch, TakesPolynomialTimeOnManyStars) {
    const std::string text(2000, 'a');
    EXPECT_FALSE(hx::GlobStyleMatch("*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(hx::GlobStyleMatch("*a*a*a*a*a*a*a*a*", text));
}

}  // namespace

#ifndef _WIN32
#include <fnmatch.h>

namespace {

// Against the C library's matcher, on random patterns with sets, ranges, negation and quoting. The known
// differences are left out: an unclosed set throws here and is a literal '[' there, and a backslash inside a set is
// an ordinary member here but quotes there.
TEST(GlobStyleMatch, AgreesWithTheSystemMatcherWhereBothAccept) {
    const char alphabet[] = {'a', 'b', 'c', '*', '?', '[', ']', '!', '-', '\\'};
    uint32_t seed = 424242;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int compared = 0;
    for (int round = 0; round < 30000; ++round) {
        std::string pattern, text;
        for (uint32_t i = next() % 7; i > 0; --i) {
            pattern += alphabet[(next() >> 8) % sizeof alphabet];
        }
        for (uint32_t i = next() % 6; i > 0; --i) {
            text += "abc-]"[(next() >> 8) % 5];
        }
        if (pattern.find('[') != std::string::npos && pattern.find('\\') != std::string::npos) {
            continue;
        }
        bool ours = false;
        try {
            ours = hx::GlobStyleMatch(pattern, text);
        } catch (const std::runtime_error&) {
            continue;
        }
        ++compared;
        EXPECT_EQ(ours, ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) << pattern << " / " << text;
    }
    EXPECT_GT(compared, 5000);
}

}  // namespace
#endif
