#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "host/DecimalCommaLocale.h"
#include "kova/codec/KovaUtil.h"
#include "os/Process.h"
#include "support/util/Environment.h"

namespace kova::r0main {
namespace {

TEST(KovaUtil, Comparisons) {
    EXPECT_TRUE(equalsIgnoreCase("Upgrade", "upgrade"));
    EXPECT_FALSE(equalsIgnoreCase("ab", "abc"));
    EXPECT_TRUE(startsWithIgnoreCase("Component.CPU", "component.c"));
    EXPECT_TRUE(startsWithIgnoreCase("x", ""));
    EXPECT_FALSE(startsWithIgnoreCase("ab", "abc"));
    EXPECT_TRUE(startsWith("abc", "ab"));
    EXPECT_FALSE(startsWith("abc", "Ab"));
    EXPECT_TRUE(matchesInstanceNamePrefix("anything", ""));
    EXPECT_TRUE(matchesInstanceNamePrefix("a.b.c", "a.b"));
    EXPECT_TRUE(matchesInstanceNamePrefix("a.b", "a.b"));
    EXPECT_FALSE(matchesInstanceNamePrefix("a.bc", "a.b"));
    EXPECT_FALSE(matchesInstanceNamePrefix("component.cpu0", "component.cpu"));
    EXPECT_EQ(makeIdentifier("1st-core"), "_1st_core");
    EXPECT_EQ(makeIdentifier("r\xe9g.x"), "r_g_x");
}

TEST(KovaUtil, EnvironmentNumbers) {
    const char* name = "DOV_KOVA_CODEC_TEST_U64";
    hx::setEnVar(name, "0x20");
    EXPECT_EQ(getEnvU64(name, 7), 32u);
    hx::setEnVar(name, "017junk");
    EXPECT_EQ(getEnvU64(name, 7), 15u);
    hx::setEnVar(name, "abc");
    EXPECT_EQ(getEnvU64(name, 7), 0u);
    EXPECT_EQ(getEnvU64("DOV_KOVA_CODEC_TEST_UNSET_VARIABLE", 7), 7u);
}

TEST(KovaUtil, Formatting) {
    EXPECT_EQ(formatU64(31, "%#llxu"), "0x1fu");
    EXPECT_EQ(formatU64(0xC9FFFFFFFFFFFFFF, "0x%llX."), "0xC9FFFFFFFFFFFFFF.");
    EXPECT_EQ(formatWithUnitPrefix(1600, 1, true, true), "  1.6 k");
    EXPECT_EQ(formatWithUnitPrefix(100, 1, true, true), " 100 ");
    EXPECT_EQ(formatWithUnitPrefix(0.0015, 2, false, false), "  1.50 m");
    EXPECT_EQ(formatWithUnitPrefix(3.0 * 1024 * 1024, 1, true, true), "  3.0 M");
    EXPECT_EQ(u64ToHexString(0x81, 0, true, true), "0x81");
    EXPECT_EQ(u64ToHexString(0x1F, 6, true, false), "  0x1F");
    EXPECT_EQ(bytesToHexString({10, 255, 16}, " ", true), "0A FF 10");
    EXPECT_EQ(bytesToHexString({10, 255, 1}, ",", false), "A,FF,1");
    EXPECT_EQ(u64ArrayToHexString({1, 0xAB}, " ", true), "0000000000000001 00000000000000AB");
}

TEST(KovaUtil, JsonStringEscapes) {
    EXPECT_EQ(toJsonString("\xC3\xA9", false), "\\u00c3\\u00a9");
    EXPECT_EQ(toJsonString(std::string("a\"b\\c\b\t\n\f\r\x1b\x7f\0z", 14), true),
              "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u001b\\u007f\\u0000z\"");
    EXPECT_EQ(toJsonString("plain text/'ok'", true), "\"plain text/'ok'\"");
}

TEST(KovaUtil, SplitAndTrim) {
    using V = std::vector<std::string>;
    EXPECT_EQ(splitString("a,,b,", ',', 0, false, false), (V{"a", "", "b", ""}));
    EXPECT_EQ(splitString("a,,b,", ',', 0, false, true), (V{"a", "b"}));
    EXPECT_EQ(splitString("a,,b,", ',', 1, false, false), (V{"a", ",b,"}));
    EXPECT_EQ(splitString("  a , b ", ',', 0, true, false), (V{"a", "b"}));
    EXPECT_EQ(splitString("", ',', 0, false, false), V{});
    EXPECT_EQ(trimCopy(" \t\r\n\vx y\v "), "x y");
    EXPECT_EQ(trimCopy("   "), "");
}

TEST(KovaUtil, ParseBool) {
    const struct {
        const char* text;
        bool value;
        bool error;
    } cases[] = {
        {" Enabled ", true, false}, {"0x0", false, false}, {"0.5", true, false}, {"maybe", false, true},
        {"OFF", false, true},       {"No", false, false},  {"-3", true, false},  {"", false, true},
        {"nan", false, false},      {"1e0", true, false},  {"t", true, false},   {"DISABLED", false, false},
    };
    for (const auto& c : cases) {
        bool error = !c.error;
        EXPECT_EQ(parseBool(c.text, error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(KovaUtil, ParseU64WithSuffix) {
    const struct {
        const char* text;
        uint64_t value;
        bool error;
    } cases[] = {
        {"4k", 4096, false},
        {"0x10M", 16u << 20, false},
        {"1.5k", 0, true},
        {"4 k", 0, true},
        {"k", 0, true},
        {"4K", 0, true},
        {"4m", 0, true},
        {"1E", 1ULL << 60, false},
        {"16E", ~uint64_t{0}, false},
        {"99999999999999999999", ~uint64_t{0}, false},
        {"010", 8, false},
    };
    for (const auto& c : cases) {
        bool error = !c.error;
        EXPECT_EQ(parseU64WithSuffix(c.text, error), c.value) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(KovaUtil, ConversionsIgnoreTheHostLocale) {
    // A decimal comma in the C locale must not change how numbers are read or written.
    auto check = [] {
        bool error = true;
        EXPECT_TRUE(parseBool("0.5", error));
        EXPECT_FALSE(error);
        EXPECT_EQ(formatWithUnitPrefix(1600, 1, true, true), "  1.6 k");
    };
    check();
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kova_util_" + std::to_string(os::processId()));
    bool made = false;
    {
        dovtest::DecimalCommaLocale locale(scratch);
        made = locale.active();
        if (made) {
            check();
        }
    }
    std::filesystem::remove_all(scratch);
    if (!made) {
        GTEST_SKIP() << dovtest::kNoDecimalCommaLocale;
    }
}

// The plain recursive matcher that the iterative one must agree with.
bool referenceMatch(const char* p, const char* t) {
    if (*p == '\0') {
        return *t == '\0';
    }
    if (*p == '*') {
        for (;;) {
            if (referenceMatch(p + 1, t)) {
                return true;
            }
            if (*t == '\0') {
                return false;
            }
            ++t;
        }
    }
    if (*p == '?') {
        return *t != '\0' && referenceMatch(p + 1, t + 1);
    }
    if (*p == '\\') {
        return p[1] != '\0' && *t == p[1] && referenceMatch(p + 2, t + 1);
    }
    if (*p == '[') {
        if (*t == '\0') {
            return false;
        }
        const char* q = p + 1;
        bool negate = *q == '!';
        if (negate) {
            ++q;
        }
        const char* first = q;
        bool matched = false;
        unsigned char previous = 0;
        for (; *q != ']' || q == first; ++q) {
            if (*q == '\0') {
                return false;
            }
            if (*q == '-' && q != first && q[1] != ']' && q[1] != '\0') {
                matched |= static_cast<unsigned char>(*t) >= previous &&
                           static_cast<unsigned char>(*t) <= static_cast<unsigned char>(q[1]);
                previous = static_cast<unsigned char>(q[1]);
                ++q;
                continue;
            }
            matched |= *t == *q;
            previous = static_cast<unsigned char>(*q);
        }
        return matched != negate && referenceMatch(q + 1, t + 1);
    }
    return *p == *t && referenceMatch(p + 1, t + 1);
}

TEST(KovaUtil, WildcardMatch) {
    EXPECT_TRUE(wildcardMatch("cpu[0-3]*", "cpu2.core"));
    EXPECT_FALSE(wildcardMatch("cpu[!0-3]", "cpu2"));
    EXPECT_TRUE(wildcardMatch("a\\*", "a*"));
    EXPECT_FALSE(wildcardMatch("a\\*", "ab"));
    EXPECT_FALSE(wildcardMatch("[!a]", ""));
    EXPECT_FALSE(wildcardMatch("[abc", "a"));
    EXPECT_FALSE(wildcardMatch("a\\", "a"));
    EXPECT_TRUE(wildcardMatch("[]]x", "]x"));
    EXPECT_TRUE(wildcardMatch("[a-c-e]", "d"));
    EXPECT_TRUE(wildcardMatch("[-a]", "-"));
    EXPECT_TRUE(wildcardMatch(std::string("*.core*"), std::string("cpu0.core1")));

    // Inputs that take exponential time with unlimited backtracking finish at once.
    const std::string text(4000, 'a');
    EXPECT_FALSE(wildcardMatch(std::string(40, '*') + "a*a*a*a*a*a*b", text));

    std::mt19937 random(7);
    const char alphabet[] = "ab*?[]!-\\";
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        std::string subject;
        for (int i = random() % 7; i > 0; --i) {
            pattern += alphabet[random() % (sizeof alphabet - 1)];
        }
        for (int i = random() % 6; i > 0; --i) {
            subject += "ab-]"[random() % 4];
        }
        ASSERT_EQ(wildcardMatch(pattern.c_str(), subject.c_str()), referenceMatch(pattern.c_str(), subject.c_str()))
            << "pattern " << pattern << " text " << subject;
    }
}

}  // namespace
}  // namespace kova::r0main
