#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "KovaTestClient.h"
#include "QueueingProxy.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main::test {
namespace {

// A client on a socket, as the transport presents it: it records the requests it gets and never answers them.
class SilentClient : public KovaInterface {
public:
    void kovaHandleMessage(const uint64_t* message) override {
        std::lock_guard lock(mutex_);
        if (u64json::topByte(message[0]) == u64json::kRequestKind) {
            ++requests_;
            last_.assign(message, message + (message[0] & u64json::kLow48));
            arrived_.notify_all();
        }
    }
    // The answer that the client's reader would hand on for the latest request.
    std::vector<uint64_t> nullAnswerToLast() {
        std::lock_guard lock(mutex_);
        KovaReceivedRequest request(last_.data(), last_.size());
        const uint64_t* answer = request.setNullResponse();
        return std::vector<uint64_t>(answer, answer + request.response().size());
    }
    void waitForRequest() {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return requests_ > 0; });
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Guards requests_.
    std::mutex mutex_;
    std::condition_variable arrived_;
    int requests_ = 0;
    std::vector<uint64_t> last_;
};

// A message that routing queues for a channel after the channel's removal was queued runs after that removal; the
// queued message keeps the closed channel's entry alive, also when another channel's removal lets go of it first.
TEST(KovaThreads, AMessageQueuedBehindTheRemovalOfItsChannelFindsTheChannelClosedAndAlive) {
    KovaGlobalInstance global;
    SilentClient leaving;
    SilentClient other;
    const uint64_t channel = global.registerKovaInterfaceChannel(&leaving, "tcp:1");
    std::string name = "client.leaving";
    const uint64_t leavingId = global.registerInstance(name, channel, false);
    const uint64_t otherChannel = global.registerKovaInterfaceChannel(&other, "tcp:2");

    QueueingProxy proxy;
    global.setKovaProxyInterface(&proxy);
    // Nothing runs yet: the removal, another channel's removal and a request to the leaving instance wait in this
    // order, and routing still finds the closed channel for the request.
    global.unregisterKovaInterfaceChannel(channel);
    proxy.post([&] { global.unregisterKovaInterfaceChannel(otherChannel); });
    KovaRequest request;
    request.begin("client_ping", leavingId);
    request.setRequestId((uint64_t{0x7777} << 32) | 1);  // a caller that never was: the refusal goes nowhere
    global.kovaHandleMessage(request.finishMessage());

    std::thread simulation([&] { proxy.run(); });
    proxy.stop();
    simulation.join();
    global.setKovaProxyInterface(nullptr);
    EXPECT_EQ(leaving.requests(), 0) << "a closed channel hands nothing on";
    EXPECT_EQ(global.instanceName(leavingId), "");
}

TEST(KovaThreads, AClientThatLeavesDuringASynchronousCallbackReleasesTheWaitingProducer) {
    KovaEventStreamSet set;
    KovaGlobalInstance global;
    KovaInstance producer(&global, "component.producer", 2);
    KovaInstanceEvent& events = producer.getBuilder().createInstanceEvent();
    EventSourceEntry& source = events.addEventSource("TICK");
    source.createStream = [&](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                              const std::vector<std::string>&) {
        stream = std::make_unique<KovaEventStream>(&set);
        return 0;
    };
    KovaInstance helper(&global, "client.helper", 2);
    SilentClient silent;
    const uint64_t channel = global.registerKovaInterfaceChannel(&silent, "tcp:1");
    std::string name = "client.silent";
    const uint64_t silentId = global.registerInstance(name, channel, false);

    QueueingProxy proxy;
    global.setKovaProxyInterface(&proxy);
    std::thread simulation([&] { proxy.run(); });

    // The helper calls from this thread; its calls are carried out on the simulation thread.
    Answer created = call(helper, producer.getInstanceId(), "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
        p.member("evSrcId").putU64(source.info.evSrcId);
        p.member("ecInstId").putU64(silentId);
        p.member("ecFunc").putString("ec_tick");
        p.member("syncEc").putBool(true);
    });
    ASSERT_EQ(created.code, 0) << created.message;
    std::atomic<bool> emitted{false};
    proxy.post([&] {
        set.beginEvent(1, ~uint64_t{0});
        set.endEvent();
        emitted = true;
    });
    silent.waitForRequest();
    EXPECT_FALSE(emitted);

    // The socket closes while the producer waits for the answer.
    global.unregisterKovaInterfaceChannel(channel);
    std::atomic<bool> checked{false};
    size_t streams = 99;
    proxy.post([&] {
        streams = events.streamCount();
        checked = true;
    });
    proxy.stop();
    simulation.join();
    global.setKovaProxyInterface(nullptr);
    EXPECT_TRUE(emitted) << "the producer's wait ended";
    EXPECT_TRUE(checked);
    EXPECT_EQ(streams, 0u) << "the departed client's stream is gone";

    // A newcomer on the same ids receives nothing of its predecessor's.
    SilentClient next;
    EXPECT_EQ(global.registerKovaInterfaceChannel(&next, "tcp:2"), channel);
    std::string nextName = "client.next";
    EXPECT_EQ(global.registerInstance(nextName, channel, false), silentId);
    set.beginEvent(2, ~uint64_t{0});
    set.endEvent();
    EXPECT_EQ(next.requests(), 0);
    EXPECT_EQ(silent.requests(), 1);
}

// The thread that reads the sockets removes a departed client's channel. Telling a synchronous watcher of the
// registry about it waits for the watcher's answer, which only that thread can read: so it must not wait for the
// removal, which the simulation thread carries out.
TEST(KovaThreads, RemovingAChannelOnTheReadingThreadLeavesItFreeToReadTheAnswersTheRemovalNeeds) {
    KovaGlobalInstance global;
    KovaInstance helper(&global, "client.helper", 2);
    SilentClient watcher;
    std::string name = "client.watcher";
    const uint64_t watcherChannel = global.registerKovaInterfaceChannel(&watcher, "tcp:1");
    const uint64_t watcherId = global.registerInstance(name, watcherChannel, false);
    SilentClient leaving;
    const uint64_t leavingChannel = global.registerKovaInterfaceChannel(&leaving, "tcp:2");
    name = "client.leaving";
    global.registerInstance(name, leavingChannel, false);
    QueueingProxy proxy;
    global.setKovaProxyInterface(&proxy);
    std::thread simulation([&] { proxy.run(); });

    Answer source = call(helper, 0, "event_getEventSource", [](KovaU64JsonObjectWriter& p) {
        p.member("name").putString("KOVA_INSTANCE_REGISTRY_CHANGED");
    });
    ASSERT_EQ(source.code, 0) << source.message;
    Answer created = call(helper, 0, "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
        p.member("evSrcId").putU64(objectMember(source.result, "evSrcId").toU64(0));
        p.member("ecInstId").putU64(watcherId);
        p.member("syncEc").putBool(true);
    });
    ASSERT_EQ(created.code, 0) << created.message;

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    std::thread reader([&] {
        global.unregisterKovaInterfaceChannel(leavingChannel);
        std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; }))
            << "the reading thread waits for the simulation thread";
    }
    // The reader hands on the watcher's answer to "removed"; then the removal completes.
    watcher.waitForRequest();
    EXPECT_EQ(global.listInstances("client.leaving").size(), 0u);
    global.kovaHandleMessage(watcher.nullAnswerToLast().data());
    reader.join();
    std::atomic<size_t> channels{0};
    proxy.post([&] { channels = global.channelCount(); });
    proxy.stop();
    simulation.join();
    global.setKovaProxyInterface(nullptr);
    EXPECT_EQ(watcher.requests(), 1);
    EXPECT_EQ(leaving.requests(), 0);
    EXPECT_EQ(channels, 3u) << "the global instance's, the helper's and the watcher's";
    // The watcher leaves first, so that nobody waits for it when the helper goes.
    global.unregisterKovaInterfaceChannel(watcherChannel);
}

TEST(KovaThreads, ManyThreadsCallThroughOneSimulationThread) {
    KovaGlobalInstance global;
    KovaInstance target(&global, "component.target", 2);
    QueueingProxy proxy;
    global.setKovaProxyInterface(&proxy);
    std::thread simulation([&] { proxy.run(); });
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            KovaInstance client(&global, "client.t" + std::to_string(t), 2);
            for (int i = 0; i < kCalls; ++i) {
                Answer answer = call(client, target.getInstanceId(), "instance_ping", [&](KovaU64JsonObjectWriter& p) {
                    p.member("payload").putU64(static_cast<uint64_t>(t * 1000 + i));
                });
                if (answer.code == 0 && answer.result.number == static_cast<uint64_t>(t * 1000 + i)) {
                    ++ok;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    proxy.stop();
    simulation.join();
    global.setKovaProxyInterface(nullptr);
    EXPECT_EQ(ok, kThreads * kCalls);
    EXPECT_EQ(global.listInstances("client").size(), 0u);
}

}  // namespace
}  // namespace kova::r0main::test
