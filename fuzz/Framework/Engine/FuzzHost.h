#pragma once

// What the engine fuzz targets share: the built-in plug-ins that the engine always names, and the engine tests' host
// with a report handler that says nothing (the fuzzers run millions of inputs, most of which are warned about).
#include "Framework/Engine/TestHost.h"
#include "interfaces/host/ReportHandler.h"
#include "plugins/builtin/unpredarchmsg/UnpredArchMsgPlugin.h"
#include "plugins/hosting/TracePluginManager.h"
#include "remote/VEPUIPCRemoteConnection.h"

namespace enginefuzz {

inline const hx::BuiltinPlugin kBuiltins[] = {
    {"UnpredArchMsg", &dov::builtin::UnpredArchMsg},
    {"VEPUIPCRemoteConnection", &VEPUIPCRemoteConnection::pluginFactory},
};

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

class Host : public enginetest::TestHost {
public:
    dov::dov_report_handler_if* get_report_handler() override { return &m_silent; }

private:
    SilentReports m_silent;
};

}  // namespace enginefuzz
