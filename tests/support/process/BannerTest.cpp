#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "os/DynamicLibrary.h"
#include "os/Environment.h"
#include "os/Process.h"
#include "support/process/Banner.h"
#include "support/process/ParamsLogger.h"
#include "support/util/Environment.h"

namespace {

const std::string kDate = __DATE__;

TEST(Banner, VersionBannerNamesVersionAndBuildDate) {
    const std::string banner = hx::makeVersionBanner();
    EXPECT_EQ(banner.rfind("Corvel [11.27.31 (" + kDate + ")]\n", 0), 0U) << banner;
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 3);
    EXPECT_EQ(banner.back(), '\n');
}

TEST(Banner, SimulationAndStartupBanners) {
    struct Case {
        bool platform;
        const char* buildType;
        std::string third;
    };
    const Case cases[] = {
        {false, "", "QRT Target Model 11.27.31"},
        {false, "default", "QRT Target Model 11.27.31  (" + kDate + ")"},
        {true, "nightly", "QRT Target Model 11.27.31 - " + std::string(os::platformName()) + "  (nightly)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hx::makeSimulationBanner("QRT Target Model", "11.27.31", c.platform, c.buildType),
                  "Corvel\n\n" + c.third);
    }
    EXPECT_TRUE(hx::versionExtension().empty());
    const std::string simulation = hx::makeSimulationBanner("S", "1", true, "default");
    const std::string startup = hx::makeStartupBanner("S", "1", true, "default");
    ASSERT_EQ(startup.rfind(simulation + "\n", 0), 0U);
    const std::string notice = startup.substr(simulation.size() + 1);
    EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 3);  // two lines joined, then a blank line
    EXPECT_EQ(notice.substr(notice.size() - 2), "\n\n");
}

// Stamps a copy of a built library as the post-build step would and loads the copy.
TEST(Banner, AStampedExtensionJoinsTheThirdLine) {
    std::ifstream in(BANNER_PROBE_PATH, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "MARKER_____VEREXT_____PATCH_TOOL__DO_NOT_CHANGE!";
    const size_t at = image.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string stamp = std::string("beta 2") + '\0';
    image.replace(at, stamp.size(), stamp);
    const std::string copy = ::testing::TempDir() + "stamped_banner_probe" + PROBE_SUFFIX;
    std::ofstream(copy, std::ios::binary) << image;
    os::LibraryHandle library = os::openLibrary(copy.c_str());
    ASSERT_NE(library, nullptr) << os::lastLibraryError();
    auto banner = reinterpret_cast<const char* (*)()>(os::librarySymbol(library, "probeSimulationBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_STREQ(banner(), "Corvel\n\nSystem 1.2 beta 2");
    os::closeLibrary(library);
    std::filesystem::remove(copy);
}

class ParamsLoggerTest : public ::testing::Test {
protected:
    void TearDown() override {
        os::unsetEnvironment("KORRIN_LOGPARAMS");
        os::unsetEnvironment("KORRIN_LOGPARAMS_FILE");
    }
    hx::ParameterLog log{{"cpu", {{"freq", "100"}, {"arch", "v8"}}}, {"bus", {{"width", "32"}}}};
};

const char* const kExpected = "#******************************************************\n# bus\n"
                              "#******************************************************\nwidth: 32\n"
                              "#******************************************************\n# cpu\n"
                              "#******************************************************\narch: v8\nfreq: 100\n";

TEST_F(ParamsLoggerTest, OnlyTheExactZeroOrAnEmptyValueDisables) {
    const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"", false},  {"0", false},
                                                  {"00", true},     {"no", true}, {"1", true}};
    for (const auto& [value, enabled] : cases) {
        if (value == nullptr) {
            os::unsetEnvironment("KORRIN_LOGPARAMS");
        } else {
            hx::setEnVar("KORRIN_LOGPARAMS", value);
        }
        EXPECT_EQ(hx::ParamsLogger::isEnabled(), enabled) << (value ? value : "unset");
        std::ostringstream out;
        hx::ParamsLogger::writeTo(log, out);
        EXPECT_EQ(out.str(), enabled ? kExpected : "");
    }
}

TEST_F(ParamsLoggerTest, WritesTheNamedFileOrFallsBackToStandardOutput) {
    hx::setEnVar("KORRIN_LOGPARAMS", "1");
    const std::string file = ::testing::TempDir() + "params.log";
    std::ofstream(file) << "old contents that are longer than the log will be, so that truncation shows\n";
    hx::setEnVar("KORRIN_LOGPARAMS_FILE", file.c_str());
    testing::internal::CaptureStdout();
    hx::ParamsLogger::writeLog(log);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    {
        std::ifstream in(file);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), kExpected);
    }
    std::filesystem::remove(file);

    const std::string missing = ::testing::TempDir() + "no/such/dir/params.log";
    hx::setEnVar("KORRIN_LOGPARAMS_FILE", missing.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    hx::ParamsLogger::writeLog(log);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ParamsLogger: Unable to open file '" + missing + "'");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kExpected);
}

TEST_F(ParamsLoggerTest, TheLogLivesInTheSharedSettings) {
    hx::ParamsLogger::instance()["x"]["y"] = "z";
    EXPECT_EQ(hx::ParamsLogger::instance().at("x").at("y"), "z");
    hx::ParamsLogger::instance().clear();
}

}  // namespace
