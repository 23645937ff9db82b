#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Framework/Engine/LimitWatchdog.h"
#include "os/Process.h"

namespace {

using dov::LimitWatchdog;
using dov::RunLimits;
using Clock = std::chrono::steady_clock;

// The processor time of the whole process so far, in seconds.
double cpuSeconds() {
    const auto times = os::processCpuTimes();
    return times ? static_cast<double>(times->userMicroseconds + times->kernelMicroseconds) / 1e6 : 0.0;
}

// Notes the first expiry and when it came, by the wall clock and by the process's processor time.
struct Expiry {
    std::mutex mutex;  // guards limit, at and cpuAt
    std::condition_variable changed;
    std::optional<LimitWatchdog::Limit> limit;
    Clock::time_point at;
    double cpuAt = 0.0;
    std::atomic<int> calls{0};

    void operator()(LimitWatchdog::Limit expired) {
        std::lock_guard<std::mutex> guard(mutex);
        ++calls;
        limit = expired;
        at = Clock::now();
        cpuAt = cpuSeconds();
        changed.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return limit.has_value(); });
    }
};

// Keeps one core busy until destroyed.
struct Burner {
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        volatile uint64_t sink = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            sink = sink + 1;
        }
    }};
    ~Burner() {
        stop = true;
        thread.join();
    }
};

double secondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

TEST(LimitWatchdog, FractionalLimitsExpireSoonAfterTheirTime) {
    struct Case {
        RunLimits limits;
        bool busy;
        LimitWatchdog::Limit expected;
        double seconds;
    };
    const Case cases[] = {
        {{-1.0, 0.3}, false, LimitWatchdog::Limit::Wall, 0.3},
        {{-1.0, 1.5}, false, LimitWatchdog::Limit::Wall, 1.5},
        {{0.3, -1.0}, true, LimitWatchdog::Limit::Cpu, 0.3},
        {{0.3, 5.0}, true, LimitWatchdog::Limit::Cpu, 0.3},
    };
    for (const Case& c : cases) {
        Expiry expiry;
        LimitWatchdog watchdog([&](LimitWatchdog::Limit limit) { expiry(limit); });
        std::optional<Burner> burner;
        if (c.busy) {
            burner.emplace();
        }
        watchdog.setLimits(c.limits);
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds();
        watchdog.start();
        ASSERT_TRUE(expiry.waitFor(std::chrono::seconds(30))) << c.seconds;
        const double cpuTook = expiry.cpuAt - cpuStart;
        const double wallTook = secondsSince(start, expiry.at);
        if (*expiry.limit == LimitWatchdog::Limit::Wall && c.expected == LimitWatchdog::Limit::Cpu) {
            // A machine so loaded that the busy thread got less than the CPU limit within the wall limit: the wall
            // limit came first after all, and ends the run on its own clock.
            EXPECT_LT(cpuTook, c.limits.cpuSeconds) << c.seconds;
            EXPECT_GE(wallTook, c.limits.wallSeconds - 0.01) << c.seconds;
        } else {
            EXPECT_EQ(*expiry.limit, c.expected);
            // Each limit is measured by its own clock. A loaded machine gives the busy thread less than a core, so
            // the processor time, not the wall clock, tells whether a CPU limit ended on time.
            const double took = c.expected == LimitWatchdog::Limit::Cpu ? cpuTook : wallTook;
            EXPECT_GE(took, c.seconds - 0.01) << c.seconds;
            EXPECT_LT(took, c.seconds + 1.0) << c.seconds;
        }
        watchdog.stop();
        EXPECT_EQ(expiry.calls, 1);
    }
}

TEST(LimitWatchdog, AnIdleProcessKeepsItsCpuBudget) {
    Expiry expiry;
    LimitWatchdog watchdog([&](LimitWatchdog::Limit limit) { expiry(limit); });
    watchdog.setLimits({0.3, -1.0});
    watchdog.start();
    EXPECT_FALSE(expiry.waitFor(std::chrono::milliseconds(700)));
    watchdog.stop();
    EXPECT_GT(watchdog.remaining().cpuSeconds, 0.1);
}

TEST(LimitWatchdog, StopEndsALongWaitAtOnce) {
    for (RunLimits limits : {RunLimits{-1.0, -1.0}, RunLimits{-1.0, 3600.0}, RunLimits{1e300, NAN}}) {
        Expiry expiry;
        LimitWatchdog watchdog([&](LimitWatchdog::Limit limit) { expiry(limit); });
        watchdog.setLimits(limits);
        watchdog.start();
        watchdog.start();  // a second start while the thread exists does nothing
        std::this_thread::yield();
        const auto start = Clock::now();
        watchdog.stop();
        EXPECT_LT(secondsSince(start, Clock::now()), 0.5);
        EXPECT_FALSE(watchdog.threadExists());
        EXPECT_EQ(expiry.calls, 0);
    }
}

TEST(LimitWatchdog, AZeroLimitExpiresAfterTheShortestWait) {
    Expiry expiry;
    LimitWatchdog watchdog([&](LimitWatchdog::Limit limit) { expiry(limit); });
    watchdog.setLimits({-1.0, 0.0});
    const auto start = Clock::now();
    watchdog.start();
    ASSERT_TRUE(expiry.waitFor(std::chrono::seconds(5)));
    EXPECT_GE(secondsSince(start, expiry.at), 0.099);
    watchdog.stop();
}

// Any client may call the fork handlers, also without a fork: then nothing is replaced, and stop still ends the
// waiting thread at once. A stop that hangs fails the test instead of blocking it; the watchdog is left behind.
TEST(LimitWatchdog, ForkHandlersWithoutAForkLeaveTheThreadAlone) {
    struct Call {
        const char* name;
        void (LimitWatchdog::*handler)();
    };
    for (const Call& call : {Call{"child", &LimitWatchdog::forkDoneChild},
                             Call{"parent", &LimitWatchdog::forkDoneParent}, Call{"prepare and child", nullptr}}) {
        SCOPED_TRACE(call.name);
        auto* watchdog = new LimitWatchdog([](LimitWatchdog::Limit) {});
        watchdog->setLimits({-1.0, 3600.0});
        watchdog->start();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the thread waits
        if (call.handler != nullptr) {
            (watchdog->*call.handler)();
        } else {
            watchdog->forkPrepare();
            EXPECT_FALSE(watchdog->threadExists());
            watchdog->forkDoneChild();  // the same process: no child, nothing restarts
            EXPECT_FALSE(watchdog->threadExists());
        }
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        const auto start = Clock::now();
        std::thread([watchdog, stopped] {
            watchdog->stop();
            *stopped = true;
        }).detach();
        while (!*stopped && Clock::now() - start < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(*stopped) << "stop hangs";
        EXPECT_LT(secondsSince(start, Clock::now()), 0.5);
        EXPECT_FALSE(watchdog->threadExists());
        delete watchdog;
    }
}

}  // namespace
