#include "interfaces/nubix/VEPUTextField.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace nubix {
namespace {

TEST(VEPUTextField, CopyCutsToTheFieldAndZeroesTheRest) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"abcdefg", "abcdefg"},      // exactly size - 1: whole
        {"abcdefgh", "abcdefg"},     // size: cut
        {"abcdefghijk", "abcdefg"},  // longer
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        char field[8];
        std::memset(field, 0x7F, sizeof field);
        copyToField(field, c.text);
        EXPECT_EQ(std::string(field, c.expected.size()), c.expected);
        for (size_t i = c.expected.size(); i < sizeof field; ++i) {
            EXPECT_EQ(field[i], '\0') << "byte " << i;
        }

        std::memset(field, 0x7F, sizeof field);
        copyToField(field, std::string(c.text == nullptr ? "" : c.text));
        EXPECT_EQ(fieldText(field), c.expected);
        EXPECT_EQ(field[sizeof field - 1], '\0');
    }
}

TEST(VEPUTextField, CopyReadsNoFurtherThanItKeeps) {
    // An unterminated source as long as the field can hold: nothing past it is read (checked under ASan).
    auto source = std::make_unique<char[]>(7);
    std::memcpy(source.get(), "abcdefg", 7);
    char field[8];
    copyToField(field, static_cast<const char*>(source.get()));
    EXPECT_EQ(fieldText(field), "abcdefg");
}

TEST(VEPUTextField, CopyIntoNothingWritesNothing) {
    char field[4] = {'x', 'y', 'z', 'w'};
    copyToField(field, 0, "abc");
    copyToField(nullptr, 16, "abc");
    EXPECT_EQ(std::string(field, 4), "xyzw");
    copyToField(field, 1, "abc");
    EXPECT_EQ(field[0], '\0');
    EXPECT_EQ(field[1], 'y');
}

TEST(VEPUTextField, ReadStopsAtTheFirstZeroOrTheFieldEnd) {
    // Heap fields of the exact size, so that a read past the end is caught under ASan.
    auto unterminated = std::make_unique<char[]>(5);
    std::memcpy(unterminated.get(), "hello", 5);
    EXPECT_EQ(fieldText(unterminated.get(), 5), "hello");

    auto terminated = std::make_unique<char[]>(8);
    std::memcpy(terminated.get(), "hi\0there", 8);
    EXPECT_EQ(fieldText(terminated.get(), 8), "hi");

    EXPECT_EQ(fieldText(nullptr, 8), "");
    EXPECT_EQ(fieldText(unterminated.get(), 0), "");

    const char conditions[1024] = {};
    EXPECT_TRUE(fieldText(conditions).empty());
}

}  // namespace
}  // namespace nubix
