#pragma once

#include "interfaces/host/ReportHandler.h"

namespace dov::debug {

inline bool tracing(dov_report_handler_if& handler) {
    return handler.get_verbosity_level() >= dov_trace_verbosity;
}

}  // namespace dov::debug

// Traces through the report handler when its verbosity asks for traces; the arguments are not evaluated otherwise.
// The format is always a literal: texts of models and debuggers are arguments.
#define DOV_DEBUG_TRACE(handler, id, file, ...)                                                                \
    do {                                                                                                       \
        ::dov::dov_report_handler_if& dovTraceHandler_ = (handler);                                            \
        if (::dov::debug::tracing(dovTraceHandler_)) {                                                         \
            dovTraceHandler_.report_info_verbose(::dov::dov_trace_verbosity, id, file, __LINE__, __VA_ARGS__); \
        }                                                                                                      \
    } while (false)
