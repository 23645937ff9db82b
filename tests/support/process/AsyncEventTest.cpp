#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/process/AsyncEvent.h"

namespace {

std::atomic<int> liveEvents{0};

// Counts its own lifetime and how often its action ran.
class CountingEvent : public HXAsyncEvent {
public:
    CountingEvent(bool callerWaits, std::atomic<int>& runs, bool result = true, bool throws = false)
        : HXAsyncEvent(callerWaits), runs_(runs), result_(result), throws_(throws) {
        ++liveEvents;
    }
    ~CountingEvent() override { --liveEvents; }

protected:
    bool action() override {
        ++runs_;
        if (throws_) {
            throw std::runtime_error("action failed");
        }
        return result_;
    }

private:
    std::atomic<int>& runs_;
    const bool result_;
    const bool throws_;
};

class AsyncEventTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(liveEvents.load(), 0) << "an event leaked or was destroyed twice"; }
    std::atomic<int> runs{0};
};

TEST_F(AsyncEventTest, WaitWithoutLimitReturnsAfterTheActionAndDestroysTheEvent) {
    auto* event = new CountingEvent(true, runs);
    std::thread simulation([event] { EXPECT_TRUE(event->execute()); });
    HXAsyncEvent::State state = HXAsyncEvent::Pending;
    EXPECT_FALSE(event->wait(0, &state));
    simulation.join();
    EXPECT_EQ(state, HXAsyncEvent::Done);
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(AsyncEventTest, AbandonedEventIsDestroyedByExecuteWithoutRunning) {
    auto* event = new CountingEvent(true, runs);
    HXAsyncEvent::State state = HXAsyncEvent::Pending;
    EXPECT_TRUE(event->wait(-1, &state));
    EXPECT_EQ(state, HXAsyncEvent::Abandoned);
    EXPECT_EQ(liveEvents.load(), 1);
    EXPECT_FALSE(event->execute());
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(AsyncEventTest, TimedOutWaitLeavesTheEventToCancel) {
    auto* event = new CountingEvent(true, runs);
    EXPECT_TRUE(event->wait(5));
    event->cancel();
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(AsyncEventTest, CancelledEventTellsTheWaiter) {
    auto* event = new CountingEvent(true, runs);
    event->cancel();
    HXAsyncEvent::State state = HXAsyncEvent::Pending;
    EXPECT_FALSE(event->wait(-1, &state));  // already finished: not given up
    EXPECT_EQ(state, HXAsyncEvent::Cancelled);
}

TEST_F(AsyncEventTest, EventWithoutWaiterRunsOnceOrIsDroppedByCancel) {
    EXPECT_FALSE((new CountingEvent(false, runs, false))->execute());
    EXPECT_EQ(runs.load(), 1);
    (new CountingEvent(false, runs))->cancel();
    EXPECT_EQ(runs.load(), 1);
    auto* event = new CountingEvent(false, runs);
    EXPECT_FALSE(event->wait(0));  // nobody waits: returns at once and keeps the event
    event->cancel();
}

TEST_F(AsyncEventTest, ThrowingActionReleasesTheWaiterAndPassesTheException) {
    auto* event = new CountingEvent(true, runs, true, true);
    std::thread simulation([event] { EXPECT_THROW(event->execute(), std::runtime_error); });
    HXAsyncEvent::State state = HXAsyncEvent::Pending;
    EXPECT_FALSE(event->wait(0, &state));
    simulation.join();
    EXPECT_EQ(state, HXAsyncEvent::Cancelled);
    EXPECT_THROW((new CountingEvent(false, runs, true, true))->execute(), std::runtime_error);
}

TEST_F(AsyncEventTest, RunnableEventRunsItsRunnableAndNullIsHarmless) {
    struct Counter : hx::Runnable {
        int runs = 0;
        void run() override { ++runs; }
    } counter;
    auto* event = new HXRunnableVEPUEvent(&counter);
    EXPECT_FALSE(event->execute());
    EXPECT_FALSE(event->wait(0));
    EXPECT_EQ(counter.runs, 1);
    auto* empty = new HXRunnableVEPUEvent(nullptr);
    EXPECT_FALSE(empty->execute());
    EXPECT_FALSE(empty->wait(0));
}

// Submitters race their timed waits against a simulation thread that executes or cancels; every event must be
// destroyed exactly once, which the sanitizers and the live count check.
TEST_F(AsyncEventTest, RacingExecuteCancelAndTimedWaitDestroyEachEventOnce) {
    std::mutex queueMutex;  // guards queue and closed
    std::condition_variable queued;
    std::deque<HXAsyncEvent*> queue;
    bool closed = false;
    std::thread simulation([&] {
        std::minstd_rand random(7);
        while (true) {
            std::unique_lock<std::mutex> lock(queueMutex);
            queued.wait(lock, [&] { return closed || !queue.empty(); });
            if (queue.empty()) {
                return;
            }
            HXAsyncEvent* event = queue.front();
            queue.pop_front();
            lock.unlock();
            if (random() % 4 == 0) {
                event->cancel();
            } else {
                event->execute();
            }
        }
    });
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
        submitters.emplace_back([&, t] {
            std::minstd_rand random(static_cast<unsigned>(t));
            for (int i = 0; i < 500; ++i) {
                auto* event = new CountingEvent(true, runs);
                {
                    std::lock_guard<std::mutex> lock(queueMutex);
                    queue.push_back(event);
                }
                queued.notify_one();
                event->wait(static_cast<int>(random() % 3) - 1);
            }
        });
    }
    for (std::thread& submitter : submitters) {
        submitter.join();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        closed = true;
    }
    queued.notify_one();
    simulation.join();
}

}  // namespace
