#include "Framework/Runtime/HostReporting.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Framework/Runtime/ApiGuard.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "support/util/Environment.h"

namespace dov::runtime {
namespace {

constinit std::atomic<dov_report_handler_if*> storedHandler{nullptr};

// The variables that the start-up reports, in order; most are read by models and only reported here.
const char* const kStartupVariables[] = {
    "KORRIN_AUTO_SYNC",
    "KORRIN_DISABLE_NON_DMI_AUTO_SYNC",
    "KORRIN_DISABLE_GENERIC_TIMERS_AUTO_SYNC",
    "KORRIN_DISABLE_BARRIER_AUTO_SYNC",
    "KORRIN_DISABLE_SIGNAL_AUTO_SYNC",
    "KORRIN_ICACHE_PREFETCH_ENABLED",
    "KORRIN_ICACHE_PREFETCH_LEVEL",
    "KORRIN_ICACHE_NPREFETCH",
    "KORRIN_ENABLE_DCACHE_PREFETCH",
    "KORRIN_ENABLE_TIMER_LOCAL_TIME",
    "KORRIN_YIELD_IS_NOP",
    "KORRIN_OPT_LEVEL",
    "KORRIN_QUIET",
    "HX_ENABLE_VEPU_LOG",
    "CV_ALLOW_DEBUG_PLUGIN",
    "CV_PLUGINS",
    "CV_PLUGINS_VERBOSE",
    "CV_TRACE_PLUGINS_VERBOSE",
    "CV_TRANSLATOR_INFO",
    "CV_DOV_DEPRECATION_WARNINGS",
    "CV_DOV_VERBOSITY_LEVEL",
    "CV_DOV_ENABLE_ASYNC_REPORT",
    "CV_DOV_ASYNC_REPORT_MAX_SIZE",
    "DOV_EVS_VERBOSE",
    "CV_DOV_DISABLE_IDLE",
    "CV_DOV_STOP_PERIOD",
    "CV_DOV_DISABLE_VEPU_PROXYING",
    "CV_DOV_DISABLE_NON_DEFAULT_SYSC_ACTIONS",
};

}  // namespace

void setCurrentReportHandler(dov_report_handler_if* handler) {
    storedHandler.store(handler, std::memory_order_release);
}

dov_report_handler_if* currentReportHandler() {
    return storedHandler.load(std::memory_order_acquire);
}

bool isTracing() {
    dov_report_handler_if* handler = currentReportHandler();
    return handler != nullptr && handler->get_verbosity_level() >= dov_trace_verbosity;
}

void traceEnvironmentVariable(const char* id, const char* name) {
    std::string value = "<not set>";
    hx::getEnVarIfSet(name, value);
    if (isTracing()) {
        std::string text = std::string(name) + "=" + value;
        currentReportHandler()->report_info_verbose(dov_trace_verbosity, id, __FILE__, __LINE__, "%s", text.c_str());
    }
}

void traceStartupEnvironment(const char* id) {
    for (const char* name : kStartupVariables) {
        traceEnvironmentVariable(id, name);
    }
}

void reportEscapedException(const char* function, const char* what) noexcept {
    if (dov_report_handler_if* handler = currentReportHandler()) {
        handler->report_error("internal error", __FILE__, __LINE__, "%s(): %s", function, what);
    } else {
        std::fprintf(stderr, "Error: internal error: %s(): %s\n", function, what);
        std::fflush(stderr);
    }
}

}  // namespace dov::runtime

namespace dov {

dov_report_handler_if* dov_get_curr_report_handler() {
    if (dov_report_handler_if* handler = runtime::currentReportHandler()) {
        return handler;
    }
    std::fprintf(stderr, "Fatal: %s\n", DOV_ID_INITIALIZE_NOT_CALLED);
    std::fflush(stderr);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
}

}  // namespace dov
