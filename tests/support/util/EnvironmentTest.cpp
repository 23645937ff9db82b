#include "support/util/Environment.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Environment, UnsetVariableThrowsAndLeavesTheMutexFree) {
    EXPECT_THROW(hx::getEnVar("DOV_TEST_SURELY_UNSET"), hx::EnVarNotPresent);
    std::unique_lock lock(hx::getEnvMutex(), std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
}

TEST(Environment, IfSetKeepsTheDefaultForAnUnsetName) {
    std::string value = "default";
    EXPECT_FALSE(hx::getEnVarIfSet("DOV_TEST_SURELY_UNSET", value));
    EXPECT_EQ(value, "default");
    EXPECT_FALSE(hx::isEnVarSet("DOV_TEST_SURELY_UNSET"));
}

TEST(Environment, EmptyValueCountsAsSet) {
    ASSERT_TRUE(hx::setEnVar("DOV_TEST_EMPTY", ""));
    EXPECT_TRUE(hx::isEnVarSet("DOV_TEST_EMPTY"));
    std::string value = "x";
    EXPECT_TRUE(hx::getEnVarIfSet("DOV_TEST_EMPTY", value, false));
    EXPECT_EQ(value, "");
}

TEST(Environment, ConcurrentReadersSeeWholeValues) {
    ASSERT_TRUE(hx::setEnVar("DOV_TEST_RACE", "aaaa"));
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            hx::setEnVar("DOV_TEST_RACE", (i % 2) != 0 ? "aaaa" : "bbbbbbbb");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string value = hx::getEnVar("DOV_TEST_RACE");
        ASSERT_TRUE(value == "aaaa" || value == "bbbbbbbb") << value;
    }
    writer.join();
    EXPECT_FALSE(hx::setEnVar("", "x"));
}

}  // namespace
