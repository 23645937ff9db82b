#include "host/RecordingReportHandler.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace dovtest {

void RecordingReportHandler::add(const char* kind, int level, const char* id, const char* format, va_list arguments) {
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    Report report{kind, id != nullptr ? id : "", std::move(text), level};
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
}

#define DOVTEST_RECORD(kind, level)          \
    va_list arguments;                       \
    va_start(arguments, format);             \
    add(kind, level, id, format, arguments); \
    va_end(arguments)

void RecordingReportHandler::report_info(const char* id, const char*, int, const char* format, ...) {
    DOVTEST_RECORD("info", 0);
}
void RecordingReportHandler::report_info_verbose(int level, const char* id, const char*, int, const char* format, ...) {
    DOVTEST_RECORD("trace", level);
}
void RecordingReportHandler::report_warning(const char* id, const char*, int, const char* format, ...) {
    DOVTEST_RECORD("warning", 0);
}
void RecordingReportHandler::report_error(const char* id, const char*, int, const char* format, ...) {
    DOVTEST_RECORD("error", 0);
}
void RecordingReportHandler::report_fatal(const char* id, const char*, int, const char* format, ...) {
    DOVTEST_RECORD("fatal", 0);
}

#undef DOVTEST_RECORD

std::vector<Report> RecordingReportHandler::reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<std::string> RecordingReportHandler::lines() const {
    std::vector<std::string> lines;
    for (const Report& report : reports()) {
        lines.push_back(report.kind + "|" + report.id + "|" + report.text);
    }
    return lines;
}

size_t RecordingReportHandler::count(const std::string& kind, const std::string& part) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_reports.begin(), m_reports.end(), [&](const Report& report) {
        return report.kind == kind && report.text.find(part) != std::string::npos;
    }));
}

void RecordingReportHandler::clear() {
    std::lock_guard lock(m_mutex);
    m_reports.clear();
}

}  // namespace dovtest
