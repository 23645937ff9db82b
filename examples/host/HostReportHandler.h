#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "interfaces/host/ReportHandler.h"

namespace host {

// Prints the library's reports: infos on standard output, warnings, errors and fatal errors on standard error.
// Several threads report at once, so each report is printed whole under one lock. It does not go through the
// kernel's own report machinery, which is not safe to call from other threads.
class HostReportHandler : public dov::dov_report_handler_if {
public:
    // At 200 the library reports why a run stops; traces start at 500.
    explicit HostReportHandler(int verbosity = 200) : verbosity_(verbosity) {}

    void set_verbosity_level(int level) override { verbosity_ = level; }
    int get_verbosity_level() override { return verbosity_; }
    void report_info(const char* id, const char* file, int line, const char* format, ...) override
        DOV_REPORT_FORMAT(5, 6);
    void report_info_verbose(int level, const char* id, const char* file, int line, const char* format, ...) override
        DOV_REPORT_FORMAT(6, 7);
    void report_warning(const char* id, const char* file, int line, const char* format, ...) override
        DOV_REPORT_FORMAT(5, 6);
    void report_error(const char* id, const char* file, int line, const char* format, ...) override
        DOV_REPORT_FORMAT(5, 6);
    void report_fatal(const char* id, const char* file, int line, const char* format, ...) override
        DOV_REPORT_FORMAT(5, 6);

private:
    void print(const char* severity, const char* id, const char* format, va_list arguments);

    std::atomic<int> verbosity_;
    // Guards standard output and standard error, so that reports of different threads do not interleave.
    std::mutex outputLock_;
};

}  // namespace host
