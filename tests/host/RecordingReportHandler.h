#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/host/ReportHandler.h"

namespace dovtest {

// One report the library made. kind is "info", "trace" (report_info_verbose, with its level), "warning", "error" or
// "fatal".
struct Report {
    std::string kind;
    std::string id;
    std::string text;
    int level = 0;
};

// A host's report handler that keeps every report, whatever the verbosity, so that tests can look for a text. Any
// thread may report and read.
class RecordingReportHandler : public dov::dov_report_handler_if {
public:
    explicit RecordingReportHandler(int verbosity = 0) : m_verbosity(verbosity) {}

    void set_verbosity_level(int level) override { m_verbosity = level; }
    int get_verbosity_level() override { return m_verbosity.load(); }
    void report_info(const char* id, const char* file, int line, const char* format, ...) override;
    void report_info_verbose(int level, const char* id, const char* file, int line, const char* format, ...) override;
    void report_warning(const char* id, const char* file, int line, const char* format, ...) override;
    void report_error(const char* id, const char* file, int line, const char* format, ...) override;
    void report_fatal(const char* id, const char* file, int line, const char* format, ...) override;

    std::vector<Report> reports() const;
    // Each report as "kind|id|text".
    std::vector<std::string> lines() const;
    // Reports of that kind whose text contains part.
    size_t count(const std::string& kind, const std::string& part) const;
    void clear();

private:
    void add(const char* kind, int level, const char* id, const char* format, va_list arguments);

    std::atomic<int> m_verbosity;
    mutable std::mutex m_mutex;  // guards m_reports
    std::vector<Report> m_reports;
};

}  // namespace dovtest
