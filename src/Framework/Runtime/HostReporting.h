#pragma once

#include "interfaces/Export.h"

namespace dov {

class dov_report_handler_if;

// The host's report handler that dov_initialize stored. Before that, writes the not-initialised fatal text to
// standard error and ends the process with exit code 1.
DOV_API dov_report_handler_if* dov_get_curr_report_handler();

}  // namespace dov

namespace dov::runtime {

// Stores the handler for the rest of the process; it is never cleared.
void setCurrentReportHandler(dov_report_handler_if* handler);

// The stored handler, or null.
dov_report_handler_if* currentReportHandler();

// Whether the stored handler asks for traces (verbosity of at least dov_trace_verbosity).
bool isTracing();

// Traces "NAME=value", or "NAME=<not set>", under the message id when tracing.
void traceEnvironmentVariable(const char* id, const char* name);

// Traces the configuration variables of the start-up, in their fixed order.
void traceStartupEnvironment(const char* id);

}  // namespace dov::runtime
