#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Framework/Engine/EventQueue.h"
#include "TestHost.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/U64Json.h"
#include "support/process/AsyncEvent.h"

namespace {

using dov::EventQueue;
using enginetest::waitFor;
namespace u64json = kova::r0main::u64json;

struct FakeHost : EventQueue::Host {
    std::atomic<bool> running{false};
    std::atomic<bool> rejecting{false};
    std::atomic<int> wakes{0};
    std::mutex mutex;  // guards errors
    std::vector<std::string> errors;

    void wakeSimulation() override { ++wakes; }
    bool hostRunning() override { return running; }
    bool rejectingWork() override { return rejecting; }
    void reportInternalError(const char* what) override {
        std::lock_guard<std::mutex> guard(mutex);
        errors.emplace_back(what);
    }
};

// Keeps every message it is handed, with the thread that handed it.
struct RecordingTarget : kova::r0main::KovaInterface {
    struct Delivery {
        std::vector<uint64_t> words;
        uint32_t thread;
        bool moreFollow;  // whether the delivery said that more deliveries follow it at once
    };
    std::mutex mutex;  // guards deliveries
    std::vector<Delivery> deliveries;
    int32_t throwCode = 0;

    void kovaHandleMessage(const uint64_t* message) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            deliveries.push_back({std::vector<uint64_t>(message, message + (message[0] & 0xFFFFFFFFFFFF)),
                                  EventQueue::currentThreadId(), kova::r0main::KovaDeliveryRun::moreFollow()});
        }
        if (throwCode != 0) {
            throw kova::r0main::KovaErrorException(throwCode);
        }
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return deliveries.size();
    }
    Delivery at(size_t index) {
        std::lock_guard<std::mutex> guard(mutex);
        return deliveries.at(index);
    }
};

std::vector<uint64_t> message(uint8_t kind, uint64_t id) {
    return {u64json::messageHeader(kind, 4), id, 7, 0x1234};
}

int32_t errorCodeOf(const RecordingTarget::Delivery& response) {
    return static_cast<int32_t>(static_cast<uint32_t>(response.words.at(3)));
}

template <class F>
void onOtherThread(F&& work) {
    std::thread thread(std::forward<F>(work));
    thread.join();
}

struct CountingRunnable : hx::Runnable {
    std::atomic<int> runs{0};
    std::atomic<uint32_t> thread{0};
    void run() override {
        thread = EventQueue::currentThreadId();
        ++runs;
    }
};

class EventQueueTest : public testing::Test {
protected:
    EventQueueTest() { queue.registerSynchronousThread(EventQueue::currentThreadId()); }
    FakeHost host;
    EventQueue queue{host};
    RecordingTarget target;
    RecordingTarget route;
};

TEST_F(EventQueueTest, MessagesFromOtherThreadsWaitForTheDrainAndKeepTheirOrder) {
    auto first = message(u64json::kRequestKind, 1);
    auto second = message(u64json::kNotificationKind, 2);
    onOtherThread([&] {
        queue.deliver(&target, first.data(), &route);
        queue.deliver(&target, second.data(), &route);
        const uint64_t notAMessage[] = {0x1234, 0, 0, 0};
        queue.deliver(&target, notAMessage, &route);  // dropped: there is nobody to answer
    });
    EXPECT_EQ(target.count(), 0u);
    EXPECT_EQ(host.wakes, 2);
    queue.drain(false);
    ASSERT_EQ(target.count(), 2u);
    EXPECT_EQ(target.at(0).words, first);
    EXPECT_EQ(target.at(1).words, second);
    EXPECT_EQ(target.at(0).thread, EventQueue::currentThreadId());
    // Each delivery of a run but the last says that more follow, so that a transport sends the run in one go.
    EXPECT_TRUE(target.at(0).moreFollow);
    EXPECT_FALSE(target.at(1).moreFollow);

    // On a synchronous thread the message goes through at once.
    queue.deliver(&target, first.data(), &route);
    EXPECT_EQ(target.count(), 3u);
    EXPECT_FALSE(target.at(2).moreFollow);
    EXPECT_TRUE(queue.empty());
}

TEST_F(EventQueueTest, ResponsesSurviveRejectionAndRequestsAreAnsweredWhenCancelled) {
    auto request = message(u64json::kRequestKind, 0x500000001);
    auto response = message(u64json::kResponseKind, 9);
    auto notification = message(u64json::kNotificationKind, 0);
    onOtherThread([&] {
        for (auto* words : {&request, &response, &notification}) {
            queue.deliver(&target, words->data(), &route);
        }
    });
    host.rejecting = true;
    queue.drain(false);
    ASSERT_EQ(target.count(), 1u);
    EXPECT_EQ(target.at(0).words, response);
    ASSERT_EQ(route.count(), 1u);
    EXPECT_EQ(route.at(0).words[1], 0x500000001u);
    EXPECT_EQ(errorCodeOf(route.at(0)), kova::r0main::E_not_connected);
}

TEST_F(EventQueueTest, AClosedQueueHandsResponsesOverAndRefusesTheRest) {
    auto queuedRequest = message(u64json::kRequestKind, 1);
    auto queuedResponse = message(u64json::kResponseKind, 2);
    onOtherThread([&] {
        queue.deliver(&target, queuedRequest.data(), &route);
        queue.deliver(&target, queuedResponse.data(), &route);
    });
    queue.close(true);
    EXPECT_EQ(target.count(), 1u);  // the queued response
    EXPECT_EQ(route.count(), 1u);   // the queued request's answer

    auto request = message(u64json::kRequestKind, 3);
    auto response = message(u64json::kResponseKind, 4);
    auto notification = message(u64json::kNotificationKind, 0);
    CountingRunnable runnable;
    nubix::VEPUReturn_t status{};
    onOtherThread([&] {
        queue.deliver(&target, request.data(), &route);
        queue.deliver(&target, response.data(), &route);
        queue.deliver(&target, notification.data(), &route);
        status = queue.runRunnable(runnable);
    });
    ASSERT_EQ(target.count(), 2u);
    EXPECT_EQ(target.at(1).words, response);
    ASSERT_EQ(route.count(), 2u);
    EXPECT_EQ(route.at(1).words[1], 3u);
    EXPECT_EQ(errorCodeOf(route.at(1)), kova::r0main::E_not_connected);
    EXPECT_EQ(status, nubix::VEPU_STATUS_TargetBusy);
    EXPECT_EQ(runnable.runs, 0);
}

TEST_F(EventQueueTest, ProcessAsyncMessagesServesOnlySynchronousThreadsAndWakesForAnyDelivery) {
    int32_t code = 0;
    onOtherThread([&] { code = queue.processAsyncMessages(false); });
    EXPECT_EQ(code, kova::r0main::E_current_thread_does_not_have_a_message_queue);

    // A queued message ends the wait.
    auto request = message(u64json::kRequestKind, 1);
    auto waiter = std::async(std::launch::async, [&] {
        queue.registerSynchronousThread(EventQueue::currentThreadId());
        return queue.processAsyncMessages(true);
    });
    std::thread([&] { queue.deliver(&target, request.data(), &route); }).join();
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(target.count(), 1u);

    // So does a response that another thread hands over directly, also when it comes before the wait.
    queue.setOptions({false, false});
    auto response = message(u64json::kResponseKind, 2);
    std::thread([&] { queue.deliver(&target, response.data(), &route); }).join();
    EXPECT_EQ(target.count(), 2u);
    EXPECT_EQ(queue.processAsyncMessages(true), 0);
}

TEST_F(EventQueueTest, ARunnableRunsAtOnceOnlyWhileStartedPausedAndFree) {
    CountingRunnable runnable;
    queue.setSimStarted(true);
    nubix::VEPUReturn_t status{};
    uint32_t caller = 0;
    onOtherThread([&] {
        caller = EventQueue::currentThreadId();
        status = queue.runRunnable(runnable);
    });
    EXPECT_EQ(status, nubix::VEPU_STATUS_OK);
    EXPECT_EQ(runnable.runs, 1);
    EXPECT_EQ(runnable.thread, caller);

    // While the host runs it waits for the drain.
    host.running = true;
    auto queued = std::async(std::launch::async, [&] { return queue.runRunnable(runnable); });
    ASSERT_TRUE(waitFor([&] { return !queue.empty(); }));
    queue.drain(false);
    EXPECT_EQ(queued.get(), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(runnable.runs, 2);
    EXPECT_EQ(runnable.thread, EventQueue::currentThreadId());

    // While another thread owns the model, it is queued too; closing cancels it with TargetBusy.
    host.running = false;
    {
        EventQueue::ModelScope owner(queue);
        auto waiting = std::async(std::launch::async, [&] { return queue.runRunnable(runnable); });
        ASSERT_TRUE(waitFor([&] { return !queue.empty(); }));
        queue.close(true);
        EXPECT_EQ(waiting.get(), nubix::VEPU_STATUS_TargetBusy);
    }
    EXPECT_EQ(runnable.runs, 2);
}

TEST_F(EventQueueTest, TheOwnerCountsAsSynchronousAndOwnershipNests) {
    struct Probe : hx::Runnable {
        EventQueue* queue;
        bool synchronous = false;
        bool proxying = true;
        void run() override {
            EventQueue::ModelScope nested(*queue);
            synchronous = queue->isSynchronousThread();
            proxying = queue->getProxyingOK();
        }
    } probe;
    probe.queue = &queue;
    queue.setSimStarted(true);
    onOtherThread([&] { EXPECT_EQ(queue.runRunnable(probe), nubix::VEPU_STATUS_OK); });
    EXPECT_TRUE(probe.synchronous);
    EXPECT_FALSE(probe.proxying);
    bool afterwards = true;
    onOtherThread([&] { afterwards = queue.isSynchronousThread(); });
    EXPECT_FALSE(afterwards);
}

TEST_F(EventQueueTest, WithoutMarshallingRunnablesWaitForTheStartAndAreRefusedAfterIt) {
    queue.setOptions({false, false});
    CountingRunnable runnable;
    auto early = std::async(std::launch::async, [&] { return queue.runRunnable(runnable); });
    ASSERT_TRUE(waitFor([&] { return !queue.empty(); }));
    queue.setSimStarted(true);
    queue.drain(false);
    EXPECT_EQ(early.get(), nubix::VEPU_STATUS_OK);
    for (bool running : {false, true}) {
        host.running = running;
        nubix::VEPUReturn_t status{};
        onOtherThread([&] { status = queue.runRunnable(runnable); });
        EXPECT_EQ(status, nubix::VEPU_STATUS_TargetBusy) << running;
    }
    EXPECT_EQ(runnable.runs, 1);
}

TEST_F(EventQueueTest, AThrowingEventLeavesTheRestOfTheQueue) {
    struct Throwing : HXAsyncEvent {
        Throwing() : HXAsyncEvent(false) {}
        bool action() override { throw std::runtime_error("model exploded"); }
    };
    RecordingTarget refusing;
    refusing.throwCode = kova::r0main::E_unknown_instance_id;
    auto request = message(u64json::kRequestKind, 42);
    auto notification = message(u64json::kNotificationKind, 0);
    onOtherThread([&] {
        queue.push(new Throwing, false, true);
        queue.deliver(&refusing, request.data(), &route);
        queue.deliver(&target, notification.data(), &route);
    });
    queue.drain(false);
    EXPECT_EQ(target.count(), 1u);
    ASSERT_EQ(route.count(), 1u);
    EXPECT_EQ(errorCodeOf(route.at(0)), kova::r0main::E_unknown_instance_id);
    std::lock_guard<std::mutex> guard(host.mutex);
    EXPECT_EQ(host.errors, std::vector<std::string>{"model exploded"});
}

}  // namespace
