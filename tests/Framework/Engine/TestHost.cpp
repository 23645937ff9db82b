#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace enginetest {

// ---- TestHost ----------------------------------------------------------------------------------------------------

TestHost::TestHost() = default;

TestHost::~TestHost() {
    shutdown();
    joinSimulationThread();
}

nubix::RQInterface* TestHost::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name != nullptr && std::strcmp(name, kInterfaceName) == 0 && minRevision <= kInterfaceRevision) {
        if (revisionFound != nullptr) {
            *revisionFound = kInterfaceRevision;
        }
        return this;
    }
    return nullptr;
}

void TestHost::run() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_runRequested = true;
    m_changed.notify_all();
}

void TestHost::stop() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_runRequested = false;
    m_changed.notify_all();
}

bool TestHost::is_running() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_running;
}

void TestHost::notify_pending_work() {
    ++m_wakeCalls;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_callbackRemoved) {
        m_lateWake = true;
    }
    m_pending = true;
    m_changed.notify_all();
}

void TestHost::shutdown() {
    ++m_shutdownCalls;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_shutdown = true;
    m_changed.notify_all();
}

void TestHost::add_callback(dov::dov_simcallback_if* callback) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_callbacks.push_back(callback);
}

void TestHost::remove_callback(dov::dov_simcallback_if* callback) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_callbacks.erase(std::remove(m_callbacks.begin(), m_callbacks.end(), callback), m_callbacks.end());
}

bool TestHost::hasCallback() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return !m_callbacks.empty();
}

void TestHost::addSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_callbackRemoved) {
        m_lateWake = true;
        return;
    }
    m_schedulerCallbacks.insert(callback);
    m_changed.notify_all();
}

void TestHost::removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback* callback) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_schedulerCallbacks.erase(callback);
    m_callbackRemoved = true;
}

void TestHost::startSimulationThread(std::function<void()> startup, std::function<void()> finish) {
    m_startup = std::move(startup);
    m_finish = std::move(finish);
    m_thread = std::thread([this] { loop(); });
}

void TestHost::joinSimulationThread() {
    if (m_thread.joinable() && !onSimulationThread()) {
        m_thread.join();
    }
}

void TestHost::notifyCallbacks(void (dov::dov_simcallback_if::*notification)()) {
    std::vector<dov::dov_simcallback_if*> callbacks;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        callbacks = m_callbacks;
    }
    for (dov::dov_simcallback_if* callback : callbacks) {
        (callback->*notification)();
    }
}

void TestHost::loop() {
    if (m_startup) {
        m_startup();
    }
    for (;;) {
        bool pending = false;
        bool changed = false;
        bool running = false;
        std::set<hx::v1_scheduler::SchedulerCallback*> callbacks;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_shutdown || m_pending || !m_schedulerCallbacks.empty() || m_runRequested || m_running;
            });
            if (m_shutdown) {
                break;
            }
            pending = std::exchange(m_pending, false);
            callbacks.swap(m_schedulerCallbacks);
            changed = m_running != m_runRequested;
            m_running = m_runRequested;
            running = m_running;
        }
        if (changed) {
            notifyCallbacks(running ? &dov::dov_simcallback_if::notify_running
                                    : &dov::dov_simcallback_if::notify_stopped);
        }
        for (hx::v1_scheduler::SchedulerCallback* callback : callbacks) {
            callback->schedulerCallback();
        }
        if (pending) {
            notifyCallbacks(&dov::dov_simcallback_if::process_pending_work);
        }
        if (running) {
            m_model.enter();
            ++m_ticks;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            m_model.leave();
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_running = false;
    }
    if (m_finish) {
        m_finish();
    }
}

// ---- RecordingEvents ---------------------------------------------------------------------------------------------

void RecordingEvents::notifySimPhase(uint64_t, uint32_t phase) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_phases.push_back(phase);
}

void RecordingEvents::emitLogMessage(const char* message, const char* severity) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_logs.emplace_back(message, severity);
}

std::vector<uint32_t> RecordingEvents::phases() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_phases;
}

std::vector<std::pair<std::string, std::string>> RecordingEvents::logs() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_logs;
}

// ---- TestSubsystem -----------------------------------------------------------------------------------------------

TestSubsystem::TestSubsystem(std::string name, ModelGuard* model) : m_name(std::move(name)), m_model(model) {}

void TestSubsystem::note(const char* step) {
    if (m_model != nullptr) {
        m_model->enter();
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_steps.emplace_back(step);
    }
    if (m_model != nullptr) {
        m_model->leave();
    }
}

std::vector<std::string> TestSubsystem::steps() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_steps;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace enginetest
