#include "support/util/IntegerScan.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace hx {
namespace {

TEST(IntegerScan, ReadsLikeTheBaseZeroConversion) {
    struct Case {
        const char* text;
        bool skipSpace;
        uint64_t value;
        size_t consumed;
        bool negative;
        bool overflow;
    };
    const Case cases[] = {
        {"  42z", true, 42, 4, false, false},
        {"  42", false, 0, 0, false, false},
        {"0x1F", true, 0x1F, 4, false, false},
        {"0xg", true, 0, 1, false, false},  // a "0x" without a hex digit is the 0 alone
        {"017", true, 15, 3, false, false},
        {"09", true, 0, 1, false, false},
        {"-1", true, UINT64_MAX, 2, true, false},
        {"+7", true, 7, 2, false, false},
        {"-", true, 0, 0, false, false},
        {"18446744073709551615", true, UINT64_MAX, 20, false, false},
        {"18446744073709551616", true, UINT64_MAX, 20, false, true},
        {"", true, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        const ScannedUnsigned scanned = scanUnsignedBase0(c.text, c.skipSpace);
        EXPECT_EQ(scanned.value, c.value) << c.text;
        EXPECT_EQ(scanned.consumed, c.consumed) << c.text;
        EXPECT_EQ(scanned.negative, c.negative) << c.text;
        EXPECT_EQ(scanned.overflow, c.overflow) << c.text;
    }
}

}  // namespace
}  // namespace hx
