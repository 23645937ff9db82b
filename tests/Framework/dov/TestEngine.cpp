#include "TestEngine.h"

#include <algorithm>
#include <cstdio>

#include "support/process/AsyncEvent.h"

namespace dov::test {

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
