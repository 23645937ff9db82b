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
            arrived_.notify_all();
        }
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
};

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
