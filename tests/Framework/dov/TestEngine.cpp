#include "TestEngine.h"

#include <algorithm>
#include <cstdio>

#include "support/process/AsyncEvent.h"

namespace dov::test {

void RecordingReportHandler::add(Report::Kind kind, const char* id, const char* format, va_list arguments) {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    std::lock_guard lock(m_mutex);
    m_reports.push_back(Report{kind, id != nullptr ? id : "", buffer});
}

#define DOV_TEST_RECORD(kind)         \
    va_list arguments;                \
    va_start(arguments, format);      \
    add(kind, id, format, arguments); \
    va_end(arguments)

void RecordingReportHandler::report_info(const char* id, const char*, int, const char* format, ...) {
    DOV_TEST_RECORD(Report::Info);
}
void RecordingReportHandler::report_info_verbose(int, const char* id, const char*, int, const char* format, ...) {
    DOV_TEST_RECORD(Report::Trace);
}
void RecordingReportHandler::report_warning(const char* id, const char*, int, const char* format, ...) {
    DOV_TEST_RECORD(Report::Warning);
}
void RecordingReportHandler::report_error(const char* id, const char*, int, const char* format, ...) {
    DOV_TEST_RECORD(Report::Error);
}
void RecordingReportHandler::report_fatal(const char* id, const char*, int, const char* format, ...) {
    DOV_TEST_RECORD(Report::Fatal);
}

std::vector<Report> RecordingReportHandler::reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

size_t RecordingReportHandler::count(Report::Kind kind, const std::string& part) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_reports.begin(), m_reports.end(), [&](const Report& report) {
        return report.kind == kind && report.text.find(part) != std::string::npos;
    }));
}

void RecordingReportHandler::clear() {
    std::lock_guard lock(m_mutex);
    m_reports.clear();
}

void FakeSimControl::run() {
    m_runs.fetch_add(1);
}

void FakeSimControl::stop() {
    std::lock_guard lock(m_mutex);
    m_stops.fetch_add(1);
    m_stopped.notify_all();
}

bool FakeSimControl::waitForStops(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_stopped.wait_for(lock, limit, [&] { return m_stops.load() >= count; });
}

void FakeSimControl::add_callback(dov_simcallback_if* callback) {
    std::lock_guard lock(m_mutex);
    m_callbacks.push_back(callback);
}

void FakeSimControl::remove_callback(dov_simcallback_if* callback) {
    std::lock_guard lock(m_mutex);
    std::erase(m_callbacks, callback);
}

std::vector<dov_simcallback_if*> FakeSimControl::callbacks() const {
    std::lock_guard lock(m_mutex);
    return m_callbacks;
}

TestEngine::TestEngine() : m_thread([this] { loop(); }) {}

TestEngine::~TestEngine() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_shutDown = true;
        m_changed.notify_all();
    }
    m_thread.join();
}

void TestEngine::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) {
            return;
        }
        Work* work = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        work->fn();
        lock.lock();
        work->done = true;
        m_changed.notify_all();
    }
}

bool TestEngine::getProxyingOK() {
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(m_mutex);
    return self != m_thread.get_id() && m_synchronous.count(self) == 0;
}

nubix::VEPUReturn_t TestEngine::runRunnable(hx::Runnable& runnable) {
    Work work{[&] { runnable.run(); }};
    std::unique_lock lock(m_mutex);
    if (m_shutDown) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    m_queue.push_back(&work);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return work.done; });
    return nubix::VEPU_STATUS_OK;
}

void TestEngine::onSimulationThread(const std::function<void()>& fn) {
    Work work{fn};
    std::unique_lock lock(m_mutex);
    m_queue.push_back(&work);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return work.done; });
}

void TestEngine::shutDown() {
    std::lock_guard lock(m_mutex);
    m_shutDown = true;
}

nubix::VEPUReturn_t TestEngine::requestReset(uint32_t) {
    m_resets.fetch_add(1);
    return m_resetStatus;
}

void TestEngine::registerCallingThreadAsSynchronous() {
    std::lock_guard lock(m_mutex);
    m_synchronous.insert(std::this_thread::get_id());
}

bool TestEngine::setParameter(const std::string& name, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (m_refusedParameters.count(name) != 0) {
        return false;
    }
    m_setParameters.emplace_back(name, text);
    return true;
}

}  // namespace dov::test
