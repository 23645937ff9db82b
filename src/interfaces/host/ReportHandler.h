#pragma once

// Lets the compiler check the formats given to the report handler against their arguments.
#if defined(__GNUC__)
#define DOV_REPORT_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define DOV_REPORT_FORMAT(formatIndex, firstArgument)
#endif

namespace dov {

// Verbosity at or above which the library writes traces (always at this level).
inline constexpr int dov_trace_verbosity = 500;
// Verbosity at or above which the library reports why a simulation stops.
inline constexpr int dov_stop_reason_verbosity = 200;

// The host's sink for everything the library reports. The host implements it and hands it out through
// dov_simcontrol_if::get_report_handler; the library borrows it until the process ends and never deletes it.
//
// Thread: every operation may be called from any thread at any time (the simulation thread, debugger servers, the
// limit watchdog, the console handler), also concurrently; an implementation serialises its own output.
//
// Each report names a message id (one of the exported DOV_ID_* texts, or for traces a category such as a class
// name), the source file and line of the report, and a printf format with its arguments. Text that comes from
// models, plug-ins or clients is always an argument, never the format.
//
// Failure: an operation may throw, as a SystemC host's own error reports do; the library passes such an exception
// on to the model or host call that led to the report, and never lets it leave a thread of its own.
class dov_report_handler_if {
public:
    virtual void set_verbosity_level(int level) = 0;
    // Traces are produced only when this is at least dov_trace_verbosity.
    virtual int get_verbosity_level() = 0;
    virtual void report_info(const char* id, const char* file, int line, const char* format, ...)
        DOV_REPORT_FORMAT(5, 6) = 0;
    // The library traces with level dov_trace_verbosity.
    virtual void report_info_verbose(int level, const char* id, const char* file, int line, const char* format, ...)
        DOV_REPORT_FORMAT(6, 7) = 0;
    virtual void report_warning(const char* id, const char* file, int line, const char* format, ...)
        DOV_REPORT_FORMAT(5, 6) = 0;
    virtual void report_error(const char* id, const char* file, int line, const char* format, ...)
        DOV_REPORT_FORMAT(5, 6) = 0;
    // May return or not; the library does not depend on either.
    virtual void report_fatal(const char* id, const char* file, int line, const char* format, ...)
        DOV_REPORT_FORMAT(5, 6) = 0;

protected:
    // The library never deletes the host's handler.
    virtual ~dov_report_handler_if() = default;
};

}  // namespace dov
