#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimControl.h"

namespace dov::fakes {

// Records every report as "kind|id|text".
class RecordingReportHandler : public dov_report_handler_if {
public:
    explicit RecordingReportHandler(int verbosity = 0) : verbosity_(verbosity) {}
    virtual ~RecordingReportHandler() = default;

    void set_verbosity_level(int level) override { verbosity_ = level; }
    int get_verbosity_level() override { return verbosity_; }
    void report_info(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        record("info", id, format, arguments);
        va_end(arguments);
    }
    void report_info_verbose(int, const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        record("trace", id, format, arguments);
        va_end(arguments);
    }
    void report_warning(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        record("warning", id, format, arguments);
        va_end(arguments);
    }
    void report_error(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        record("error", id, format, arguments);
        va_end(arguments);
    }
    void report_fatal(const char* id, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        record("fatal", id, format, arguments);
        va_end(arguments);
    }

    std::vector<std::string> reports() {
        std::lock_guard<std::mutex> guard(mutex_);
        return reports_;
    }

private:
    void record(const char* kind, const char* id, const char* format, va_list arguments) {
        char text[4096];
        std::vsnprintf(text, sizeof(text), format, arguments);
        std::lock_guard<std::mutex> guard(mutex_);
        reports_.push_back(std::string(kind) + "|" + id + "|" + text);
    }

    std::atomic<int> verbosity_;
    std::mutex mutex_;  // guards reports_
    std::vector<std::string> reports_;
};

// A host that runs nothing and counts the shutdown requests.
class CountingSimControl : public dov_simcontrol_if {
public:
    explicit CountingSimControl(dov_report_handler_if* reports) : reports_(reports) {}
    virtual ~CountingSimControl() = default;

    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov_report_handler_if* get_report_handler() override { return reports_; }
    void run() override {}
    void stop() override {}
    bool is_running() override { return false; }
    void notify_pending_work() override {}
    void shutdown() override { ++shutdowns; }
    void add_callback(dov_simcallback_if*) override {}
    void remove_callback(dov_simcallback_if*) override {}

    std::atomic<int> shutdowns{0};

private:
    dov_report_handler_if* reports_;
};

}  // namespace dov::fakes
