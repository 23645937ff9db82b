/*
 * Charges CPU and wall time against two budgets on a background thread and calls the expiry
 * callback when one reaches zero. start launches run, which sleeps, measures and charges in
 * rounds; stop ends it and leaves the unspent rest in m_limits, from which a later start, such as
 * the one after a fork, goes on. The mutex in m_sync guards the limits and the stop flag, but
 * m_thread is used without it, so calls of start and stop must not overlap.
 */
#include "Framework/Engine/LimitWatchdog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "os/Process.h"
#include "support/process/ThreadName.h"

namespace dov {

namespace {

constexpr double kMicrosecondsPerSecond = 1e6;
constexpr uint64_t kShortestWaitUs = 100'000;
constexpr uint64_t kLongestWaitUs = 3'600'000'000;

bool isSet(double limit) {
    return !std::isnan(limit) && limit >= 0.0;
}

uint64_t cpuMicroseconds() {
    auto times = os::processCpuTimes();
    return times ? times->userMicroseconds + times->kernelMicroseconds : 0;
}

uint64_t wallMicroseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Microseconds of a budget, clamped to the longest wait before converting.
uint64_t budgetMicroseconds(double seconds) {
    const double us = seconds * kMicrosecondsPerSecond;
    // Converting a double beyond the range of uint64_t is undefined, so compare first: 7200 s
    // gives the cap of 3600000000.
    return us >= static_cast<double>(kLongestWaitUs) ? kLongestWaitUs : static_cast<uint64_t>(us);
}

// A limit that is not set passes through unchanged, and a spent one stops at 0, since a negative
// value would read as no limit: 2.0 less 500000 us gives 1.5.
double charge(double limit, uint64_t usedUs) {
    if (!isSet(limit)) {
        return limit;
    }
    return std::max(0.0, limit - static_cast<double>(usedUs) / kMicrosecondsPerSecond);
}

}  // namespace

LimitWatchdog::LimitWatchdog(std::function<void(Limit)> onExpiry)
    : m_onExpiry(std::move(onExpiry)), m_sync(std::make_unique<Sync>()), m_forkParentId(os::processId()) {}

LimitWatchdog::~LimitWatchdog() {
    stop();
}

void LimitWatchdog::setLimits(RunLimits limits) {
    std::lock_guard<std::mutex> guard(m_sync->mutex);
    m_limits = limits;
}

RunLimits LimitWatchdog::remaining() const {
    std::lock_guard<std::mutex> guard(m_sync->mutex);
    return m_limits;
}

void LimitWatchdog::start() {
    if (m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_sync->mutex);
        // Left over from an earlier stop, the flag would end the new thread at once.
        m_stopping = false;
    }
    m_thread = std::thread([this] { run(); });
    hx::setThreadName(&m_thread, "CV CPUTimeLimit");
}

void LimitWatchdog::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_sync->mutex);
        m_stopping = true;
    }
    m_sync->wake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // stopped from its own expiry: it returns right after
    } else {
        m_thread.join();
    }
}

void LimitWatchdog::run() {
    std::unique_lock<std::mutex> lock(m_sync->mutex);
    for (;;) {
        const bool cpuSet = isSet(m_limits.cpuSeconds);
        const bool wallSet = isSet(m_limits.wallSeconds);
        if (!cpuSet && !wallSet) {
            m_sync->wake.wait(lock, [&] { return m_stopping; });
            return;
        }
        uint64_t waitUs = kLongestWaitUs;
        if (cpuSet) {
            waitUs = std::min(waitUs, budgetMicroseconds(m_limits.cpuSeconds));
        }
        if (wallSet) {
            waitUs = std::min(waitUs, budgetMicroseconds(m_limits.wallSeconds));
        }
        // A budget of 0 would otherwise give a wait of 0, and a tiny CPU remainder of an idle
        // process would make the loop spin.
        waitUs = std::max(waitUs, kShortestWaitUs);

        const uint64_t cpuBefore = cpuMicroseconds();
        const uint64_t wallBefore = wallMicroseconds();
        const bool stopped = m_sync->wake.wait_for(lock, std::chrono::microseconds(waitUs), [&] { return m_stopping; });
        const uint64_t cpuUsed = cpuMicroseconds() - cpuBefore;
        const uint64_t wallUsed = wallMicroseconds() - wallBefore;
        // Charged even when stopped, so that remaining() is up to date once stop has joined the
        // thread.
        m_limits.cpuSeconds = charge(m_limits.cpuSeconds, cpuUsed);
        m_limits.wallSeconds = charge(m_limits.wallSeconds, wallUsed);
        if (stopped) {
            return;
        }
        Limit expired{};
        if (cpuSet && m_limits.cpuSeconds <= 0.0) {
            expired = Limit::Cpu;
        } else if (wallSet && m_limits.wallSeconds <= 0.0) {
            expired = Limit::Wall;
        } else {
            continue;
        }
        // The callback may call stop() or remaining(), which lock this mutex.
        lock.unlock();
        if (m_onExpiry) {
            m_onExpiry(expired);
        }
        return;
    }
}

void LimitWatchdog::forkPrepare() {
    m_forkParentId = os::processId();
    // Joining here means that no watchdog thread holds the mutex at the moment of the fork.
    stop();
}

void LimitWatchdog::forkDoneParent() {
    start();
}

void LimitWatchdog::forkDoneChild() {
    if (os::processId() == m_forkParentId) {
        return;
    }
    // The inherited objects may be held by threads that do not exist here; leave them behind.
    static_cast<void>(m_sync.release());
    m_sync = std::make_unique<Sync>();
    start();
}

}  // namespace dov
