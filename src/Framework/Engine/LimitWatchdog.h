#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace dov {

// The CPU and wall-clock budgets of a run, in seconds; a negative value or NaN is no limit.
struct RunLimits {
    double cpuSeconds = -1.0;
    double wallSeconds = -1.0;
};

// Stops the run when its CPU or wall-clock budget is spent. Its thread "CV CPUTimeLimit" sleeps until the nearer
// limit could have run out (at least 100 ms, at most an hour at a time) and charges the CPU time of the process and
// the wall time of a monotonic clock, in microseconds, against both.
class LimitWatchdog {
public:
    enum class Limit { Cpu, Wall };

    // onExpiry runs at most once per start, on the watchdog's own thread, and never after stop() returns.
    explicit LimitWatchdog(std::function<void(Limit)> onExpiry);
    ~LimitWatchdog();
    LimitWatchdog(const LimitWatchdog&) = delete;
    LimitWatchdog& operator=(const LimitWatchdog&) = delete;

    // The budgets still left; while the thread runs it lowers them.
    void setLimits(RunLimits limits);
    RunLimits remaining() const;

    // Starts the thread; does nothing while one exists (running or finished but not joined).
    void start();
    // Wakes the thread at once and joins it; does nothing without one.
    void stop();
    bool threadExists() const { return m_thread.joinable(); }

    // Around a fork of the process: prepare stops the thread; the parent restarts it; the child restarts it only
    // when its process id differs from the one prepare saw, with fresh synchronisation objects.
    void forkPrepare();
    void forkDoneParent();
    void forkDoneChild();

private:
    struct Sync {
        std::mutex mutex;  // guards m_limits and m_stopping
        std::condition_variable wake;
    };

    void run();

    std::function<void(Limit)> m_onExpiry;
    std::unique_ptr<Sync> m_sync;
    RunLimits m_limits;
    bool m_stopping = false;
    std::thread m_thread;
    uint32_t m_forkParentId;  // this process, or the one that last prepared a fork
};

}  // namespace dov
