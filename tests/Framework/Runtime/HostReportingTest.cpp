#include "Framework/Runtime/HostReporting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "Framework/Runtime/ApiGuard.h"

namespace dov::runtime {
namespace {

TEST(HostReporting, AccessBeforeInitialisationEndsTheProcess) {
    EXPECT_EXIT(dov_get_curr_report_handler(), testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized: did you forget to call dov_initialize\\(\\)\\?");
}

// An exception stops at the library's edge: the host hears of it as an error and gets the type's empty value.
TEST(HostReporting, ExceptionsStopAtTheExportedFunction) {
    dov::fakes::RecordingReportHandler reports(200);
    setCurrentReportHandler(&reports);
    const auto fails = [] { throw std::runtime_error("disk on fire"); };
    const int number = guardExported("dov_number", [&]() -> int {
        fails();
        return 7;
    });
    const std::vector<int> list = guardExported("dov_list", [&]() -> std::vector<int> {
        fails();
        return {1, 2};
    });
    guardExported("dov_nothing", [&] { throw 42; });
    EXPECT_EQ(guardExported("dov_fine", [] { return 5; }), 5);
    setCurrentReportHandler(nullptr);
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(reports.lines(), (std::vector<std::string>{"error|internal error|dov_number(): disk on fire",
                                                         "error|internal error|dov_list(): disk on fire",
                                                         "error|internal error|dov_nothing(): an exception of "
                                                         "unknown type"}));
}

#ifndef _WIN32
TEST(HostReporting, StartupVariablesAreTracedInOrderOnlyWhenTracing) {
    EXPECT_EXIT(
        {
            static dov::fakes::RecordingReportHandler quiet(499);
            setCurrentReportHandler(&quiet);
            traceStartupEnvironment("host");
            bool silent = quiet.lines().empty();

            static dov::fakes::RecordingReportHandler tracing(500);
            setCurrentReportHandler(&tracing);
            ::setenv("KORRIN_OPT_LEVEL", "O2", 1);
            ::unsetenv("KORRIN_AUTO_SYNC");
            ::unsetenv("CV_DOV_DISABLE_NON_DEFAULT_SYSC_ACTIONS");
            traceStartupEnvironment("host");
            std::vector<std::string> reports = tracing.lines();
            bool ordered = reports.size() == 28 && reports.front() == "trace|host|KORRIN_AUTO_SYNC=<not set>" &&
                           reports[11] == "trace|host|KORRIN_OPT_LEVEL=O2" &&
                           reports.back() == "trace|host|CV_DOV_DISABLE_NON_DEFAULT_SYSC_ACTIONS=<not set>";
            bool same = dov_get_curr_report_handler() == &tracing;
            std::exit(silent && ordered && same ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace dov::runtime
