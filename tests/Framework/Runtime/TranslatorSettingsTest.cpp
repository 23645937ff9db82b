/*
 * Feeds text to the translator settings and FastRAM configuration, directly or through environment
 * variables, and checks the process-wide values that result. The try functions return an error
 * text or nothing, while setTranslatorOptLevel and applyTranslatorEnvironment end the process on a
 * bad value. That state outlives a test, so the fixture resets the translator block before each
 * one. Checks that end the process, or need a FastRAM block not yet created, run in a child
 * through EXPECT_EXIT.
 */
#include "Framework/Runtime/TranslatorSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os/Environment.h"
#include "support/process/GlobalData.h"
#include "support/util/Environment.h"

namespace dov::runtime {
namespace {

// Each test starts from the values the block is created with.
class TranslatorSettings : public testing::Test {
protected:
    // Mode 0 stands for "not requested yet". Without this reset, a level set by one test would
    // make the next test's request fail as a second one.
    void SetUp() override {
        hx::GlobalData& data = hx::globalData();
        data.optimisationMode = 0;
        data.optimisationLevel = 8;
        data.codeCache1 = 10;
        data.codeCache2 = 512;
        data.codeCache3 = 32;
        data.codeCache4 = 30;
        // A value from the calling shell or an earlier test would otherwise be picked up by
        // applyTranslatorEnvironment.
        os::unsetEnvironment("KORRIN_OPT_LEVEL");
        os::unsetEnvironment("KORRIN_CODE_CACHE");
    }
    hx::GlobalData& data = hx::globalData();
};

TEST_F(TranslatorSettings, OptimisationLevelWordsAndNumbers) {
    struct Case {
        const char* value;
        uint32_t mode;
        uint32_t level;
    };
    // Words pick a mode and may fix the level: "g" and "d" give level 0, while "fast" leaves it at
    // 8. A plain number means mode 1 with that level, up to 4294967295, the largest 32-bit value.
    const Case cases[] = {{"fast", 1, 8},    {"x", 1, 8}, {"g", 1, 0},
                          {"d", 1, 0},       {"2", 1, 2}, {"4294967295", 1, 4294967295u},
                          {"default", 2, 8}, {"ld", 3, 8}};
    for (const Case& c : cases) {
        // Makes each case the first request again, because a second one is refused.
        data.optimisationMode = 0;
        data.optimisationLevel = 8;
        EXPECT_EQ(trySetTranslatorOptLevel(c.value, "ctx"), std::nullopt) << c.value;
        EXPECT_EQ(data.optimisationMode, c.mode) << c.value;
        EXPECT_EQ(data.optimisationLevel, c.level) << c.value;
    }
    // 4294967296 is one past the 32-bit range. A sign, a leading blank or trailing characters are
    // refused too, and the mode stays 0.
    for (const char* bad : {"fast1", "", "-1", "4294967296", " 2"}) {
        data.optimisationMode = 0;
        EXPECT_EQ(trySetTranslatorOptLevel(bad, "prog"), "prog '" + std::string(bad) + "' invalid value\n");
        EXPECT_EQ(data.optimisationMode, 0u);
    }
}

TEST_F(TranslatorSettings, OptimisationModeIsRequestedOncePerProcess) {
    // The leading O is dropped before the value is parsed, so "O2" gives level 2.
    os::setEnvironment("KORRIN_OPT_LEVEL", "O2");
    applyTranslatorEnvironment("dov::dov_initialize()");
    EXPECT_EQ(data.optimisationMode, 1u);
    EXPECT_EQ(data.optimisationLevel, 2u);
    // The environment has used up the single request, so even a valid word from the host is turned
    // down.
    EXPECT_EQ(trySetTranslatorOptLevel("fast", "host"),
              "host: translator optimization mode can only be requested once.\n");
    EXPECT_EXIT(setTranslatorOptLevel("fast", "host"), testing::ExitedWithCode(1),
                "host: translator optimization mode can only be requested once.");
}

TEST_F(TranslatorSettings, EnvironmentFailureEndsTheProcessWithItsContext) {
    os::setEnvironment("KORRIN_OPT_LEVEL", "Ofast1");
    // The message quotes the value without its O. The parentheses are escaped because the expected
    // text is a regular expression.
    EXPECT_EXIT(applyTranslatorEnvironment("dov::dov_initialize()"), testing::ExitedWithCode(1),
                "dov::dov_initialize\\(\\): KORRIN_OPT_LEVEL 'fast1' invalid value");
    // Leaves the code cache variable as the only possible cause of the next exit.
    os::unsetEnvironment("KORRIN_OPT_LEVEL");
    // Five numbers are one more than the four cache fields can take.
    os::setEnvironment("KORRIN_CODE_CACHE", "1,2,3,4,5");
    EXPECT_EXIT(applyTranslatorEnvironment("ctx"), testing::ExitedWithCode(1),
                "ctx: KORRIN_CODE_CACHE '1,2,3,4,5' invalid value");
}

TEST_F(TranslatorSettings, CodeCacheStoresEachNumberAsItIsRead) {
    // Fields without a number in the list keep their values, so only the first one changes.
    EXPECT_EQ(trySetTranslatorCodeCache("20", "c"), std::nullopt);
    EXPECT_EQ(data.codeCache1, 20u);
    EXPECT_EQ(data.codeCache2, 512u);
    EXPECT_EQ(data.codeCache3, 32u);
    EXPECT_EQ(data.codeCache4, 30u);

    EXPECT_EQ(trySetTranslatorCodeCache("21,600,40,10", "c"), std::nullopt);
    EXPECT_EQ(data.codeCache1, 21u);
    EXPECT_EQ(data.codeCache2, 600u);
    EXPECT_EQ(data.codeCache3, 40u);
    EXPECT_EQ(data.codeCache4, 10u);

    // Nothing is rolled back on failure: 22 is stored before "x" is reached, and the second field
    // keeps 600 from the call above.
    EXPECT_EQ(trySetTranslatorCodeCache("22,x", "c"), "c '22,x' invalid value\n");
    EXPECT_EQ(data.codeCache1, 22u);
    EXPECT_EQ(data.codeCache2, 600u);
    for (const char* bad : {"", "1,", ",1", "1 ", "99999999999999999999"}) {
        EXPECT_NE(trySetTranslatorCodeCache(bad, "c"), std::nullopt) << bad;
    }
}

#ifndef _WIN32
// The FastRAM block reads KORRIN_FASTRAM when it is created, once per process: each case runs in its own child.
TEST(FastRAM, EnvironmentDecidesTheInitialConfiguration) {
    struct Case {
        const char* value;  // null: unset
        const char* path;
        int enabled;
    };
    // "ON" and "true" enable the block under a default file name; off, empty and unset leave it
    // disabled with an empty path. Other text, such as "/tmp/ram.cfg", is itself the path.
    const Case cases[] = {{"ON", "FastRAM.cfg", 1}, {"true", "FastRAM.cfg", 1},         {"off", "", 0}, {"", "", 0},
                          {nullptr, "", 0},         {"/tmp/ram.cfg", "/tmp/ram.cfg", 1}};
    for (const Case& c : cases) {
        // The child reports through its exit code, 0 for a match and 2 for a mismatch. It must set
        // the variable before its first fastRamConfig() call, which creates the block.
        EXPECT_EXIT(
            {
                if (c.value != nullptr) {
                    os::setEnvironment("KORRIN_FASTRAM", c.value);
                } else {
                    os::unsetEnvironment("KORRIN_FASTRAM");
                }
                FastRAM::FastRAMConfig& config = fastRamConfig();
                bool same = std::strcmp(config.path, c.path) == 0 && config.enabled == c.enabled;
                std::exit(same ? 0 : 2);
            },
            testing::ExitedWithCode(0), "")
            << (c.value != nullptr ? c.value : "(unset)");
    }
}

// The 300-character name must come back as its first 260 characters, still terminated. The short
// name that follows must replace it without leaving a tail of the longer one.
TEST(FastRAM, EnableCutsTheFileNameTo260Characters) {
    EXPECT_EXIT(
        {
            os::setEnvironment("KORRIN_FASTRAM", "other.cfg");
            enableFastRAM(std::string(300, 'p'));
            FastRAM::FastRAMConfig& config = fastRamConfig();
            bool cut = std::string(config.path) == std::string(260, 'p') && config.enabled == 1;
            enableFastRAM("short.cfg");
            bool replaced = std::string(config.path) == "short.cfg";
            std::exit(cut && replaced ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace dov::runtime
