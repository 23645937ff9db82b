// A host program that sees the library only through dov.h and the shared library.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "Framework/Runtime/dov.h"

namespace {

class SilentReports : public dov::dov_report_handler_if {
public:
    void set_verbosity_level(int) override {}
    int get_verbosity_level() override { return 0; }
    void report_info(const char*, const char*, int, const char*, ...) override {}
    void report_info_verbose(int, const char*, const char*, int, const char*, ...) override {}
    void report_warning(const char*, const char*, int, const char*, ...) override {}
    void report_error(const char*, const char*, int, const char*, ...) override {}
    void report_fatal(const char*, const char*, int, const char*, ...) override {}
};

class Host : public dov::dov_simcontrol_if {
public:
    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov::dov_report_handler_if* get_report_handler() override { return &reports; }
    void run() override {}
    void stop() override {}
    bool is_running() override { return false; }
    void notify_pending_work() override {}
    void shutdown() override {}
    void add_callback(dov::dov_simcallback_if*) override {}
    void remove_callback(dov::dov_simcallback_if*) override {}
    SilentReports reports;
};

TEST(HostProgram, CallsBeforeInitialisationAndMissingHostObjectsAreFatal) {
    EXPECT_EXIT(dov::dov_get_curr_report_handler(), testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized");
    EXPECT_EXIT(dov::dov_cyclelimit(1), testing::ExitedWithCode(1), "Fatal: simulation not properly initialized");
    EXPECT_EXIT(dov::dov_initialize("host", nullptr), testing::ExitedWithCode(1),
                "Fatal: simulation control pointer must not be NULLinitialize\\(host\\)");
}

#ifndef _WIN32
[[noreturn]] void configureHost() {
    static Host host;
    dov::dov_initialize("host", &host);
    std::string program = "host", option = "--cyclelimit", value = "12";
    char* argv[] = {program.data(), option.data(), value.data(), nullptr};
    dov::dov_parse_and_configure(3, argv, nullptr, false);
    std::string text;
    std::_Exit(dov::dov_get_curr_simcontrol() == &host && !dov::dov_get_parameter("no.such", text) ? 0 : 2);
}

TEST(HostProgram, ConfiguresFromItsCommandLine) {
    EXPECT_EXIT(configureHost(), testing::ExitedWithCode(0), "");
}

[[noreturn]] void switchKovaServerOff() {
    static Host host;
    dov::dov_initialize("host", &host);
    // Through the host's header a literal reaches the text form: the empty text starts no server.
    dov::dov_enable_kova_server("");
    dov::dov_enable_kova_server(nullptr);
    std::_Exit(dov::dov_get_kova_server_port() == 0 && dov::dov_get_curr_scheduler_mapping() == nullptr ? 0 : 2);
}

TEST(HostProgram, AnEmptyKovaSpecificationLiteralStartsNoServer) {
    EXPECT_EXIT(switchKovaServerOff(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
