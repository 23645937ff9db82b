#include "Framework/Runtime/Initialize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "Framework/Runtime/HostReporting.h"
#include "support/util/Environment.h"

namespace dov {
namespace {

TEST(Initialize, MissingHostObjectsAreFatal) {
    EXPECT_EXIT(dov_initialize("host", nullptr), testing::ExitedWithCode(1),
                "\nFatal: simulation control pointer must not be NULLinitialize\\(host\\)\n");
    fakes::CountingSimControl withoutHandler(nullptr);
    EXPECT_EXIT(dov_initialize("host", &withoutHandler), testing::ExitedWithCode(1),
                "\nFatal: get report handler faileddov_initialize\\(host\\)\n");
    EXPECT_EXIT(dov_get_curr_simcontrol(), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
}

#ifndef _WIN32
TEST(Initialize, CreatesTheEngineAndPreparesThePluginList) {
    EXPECT_EXIT(
        {
            ::unsetenv("CV_PLUGINS");
            ::unsetenv("KORRIN_OPT_LEVEL");
            ::setenv("CV_DOV_DISABLE_VEPU_PROXYING", "", 1);
            static fakes::RecordingReportHandler reports(500);
            static fakes::CountingSimControl control(&reports);
            dov_initialize("host", &control);
            std::vector<std::string> traces = reports.lines();
            size_t variables = 0;
            for (const std::string& report : traces) {
                variables += report.rfind("trace|host|", 0) == 0 ? 1 : 0;
            }
            bool ok = !traces.empty() && traces[0] == "trace|dov_initialize()|id=host" && variables == 28 &&
                      traces[1].rfind("trace|dov_initialize()|\n\n", 0) == 0 &&
                      hx::getEnVar("CV_DOV_DISABLE_VEPU_PROXYING") == "0" &&
                      hx::getEnVar("CV_PLUGINS") == "InstPrefetch=<<internal><InstPrefetch>>" &&
                      dov_get_curr_simcontrol() == &control && dov_get_curr_report_handler() == &reports;
            std::_Exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Initialize, KeepsAProxyingSettingAndAppendsPlugins) {
    EXPECT_EXIT(
        {
            ::setenv("CV_PLUGINS", "A=a.so", 1);
            ::setenv("CV_DOV_DISABLE_VEPU_PROXYING", "1", 1);
            static fakes::RecordingReportHandler reports(0);
            static fakes::CountingSimControl control(&reports);
            dov_initialize("host", &control);
            dov_load_plugin("B=b.so");
            bool traced = false;
            for (const std::string& report : reports.lines()) {
                traced = traced || report.rfind("trace|", 0) == 0;
            }
            bool ok = !traced && hx::getEnVar("CV_DOV_DISABLE_VEPU_PROXYING") == "1" &&
                      hx::getEnVar("CV_PLUGINS") == "A=a.so;InstPrefetch=<<internal><InstPrefetch>>;B=b.so";
            std::_Exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace dov

#include "Framework/Runtime/ExportedApi.h"

namespace dov {
namespace {

TEST(ExportedApi, CallsBeforeInitialisationEndTheProcess) {
    EXPECT_EXIT(dov_cyclelimit(5), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
    EXPECT_EXIT(dov_set_cpi_file("cpi.txt"), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
    EXPECT_EXIT(dov_load_plugin("P=p.so"), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
}

#ifndef _WIN32
TEST(ExportedApi, CpiFileNamesThatTheListCannotCarryAreRefused) {
    EXPECT_EXIT(
        {
            ::unsetenv("CV_PLUGINS");
            static fakes::RecordingReportHandler reports(0);
            static fakes::CountingSimControl control(&reports);
            dov_initialize("host", &control);
            dov_set_cpi_file("a.cpi;x=/lib/evil.so");
            dov_set_cpi_file("b|c.cpi");
            dov_set_cpi_file("cpi.txt");
            std::vector<std::string> all = reports.lines();
            bool refused = std::count(all.begin(), all.end(),
                                      "error|load plug-ins failed|'a.cpi;x=/lib/evil.so': invalid CPI file name") == 1;
            bool ok =
                refused && hx::getEnVar("CV_PLUGINS") ==
                               "InstPrefetch=<<internal><InstPrefetch>>;|cpi_file=cpi.txt|CPIPerClass=<<internal><"
                               "CPIPerClass>>";
            std::_Exit(ok ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace dov

#include "Framework/Runtime/ParseAndConfigure.h"

namespace dov {
namespace {

#ifndef _WIN32
// Initialises the library in a child and configures it from the words.
[[noreturn]] void configureInChild(std::vector<std::string> words) {
    static fakes::RecordingReportHandler reports(0);
    static fakes::CountingSimControl control(&reports);
    dov_initialize("host", &control);
    words.insert(words.begin(), "/opt/bin/host");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    dov_parse_and_configure(static_cast<int>(words.size()), argv.data(), nullptr, false);
    std::_Exit(42);  // the run goes on
}

TEST(ParseAndConfigure, EndsTheProcessWithTheStatedCodes) {
    EXPECT_EXIT(configureInChild({"--cyclelimit", "5", "-q"}), testing::ExitedWithCode(42), "");
    EXPECT_EXIT(configureInChild({"--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(configureInChild({"--cyclelimit", "x"}), testing::ExitedWithCode(1),
                "^host: --cyclelimit: invalid value.\n$");
    EXPECT_EXIT(configureInChild({"--kova-server"}), testing::ExitedWithCode(1), "Try 'host --help' for more");
    // Keeping the console waits for no key when nobody can press one.
    EXPECT_EXIT(configureInChild({"-K", "--no-such-option"}), testing::ExitedWithCode(1), "Try 'host --help' for more");
    EXPECT_EXIT(configureInChild({"-K", "--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(configureInChild({"--plugin", "P=/no/such/plugin.so"}), testing::ExitedWithCode(1),
                "host: 'P=/no/such/plugin.so': plug-in not found with path: /no/such/plugin.so");
}
#endif

}  // namespace
}  // namespace dov
