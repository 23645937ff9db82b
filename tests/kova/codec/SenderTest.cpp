#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"

namespace kova::r0main {
namespace {

using W = std::vector<uint64_t>;
constexpr KovaU64JsonStringConstant kValue("value");

// The far side of a connection: records each request; answers at once when asked to, else keeps it for a test
// thread to answer later.
class Peer : public KovaInterface {
public:
    using Answer = std::function<void(KovaReceivedRequest&)>;

    void kovaHandleMessage(const uint64_t* message) override {
        const size_t size = getU64JsonValueSize(message[0]);
        std::unique_lock lock(mutex_);
        received_.emplace_back(message, message + size);
        if (answer_) {
            W words = received_.back();
            lock.unlock();
            KovaReceivedRequest request(words.data(), words.size());
            answer_(request);
            return;
        }
        arrived_.notify_all();
    }

    void answerAtOnce(Answer answer) { answer_ = std::move(answer); }
    std::vector<W> waitForRequests(size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return received_.size() >= count; });
        return {received_.begin(), received_.end()};
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

private:
    std::mutex mutex_;  // guards received_
    std::condition_variable arrived_;
    std::deque<W> received_;
    Answer answer_;
};

// A connection whose threads have no message queue, or that fails the wait with a given code.
class Connection : public KovaConnectionInterface {
public:
    uint64_t registerKovaInterfaceChannel(KovaInterface*) override { return 0; }
    void unregisterKovaInterfaceChannel(uint64_t) override {}
    int32_t processAsyncMessages(bool) override { return result; }
    KovaInterface* getKovaInterface() override { return nullptr; }
    int32_t result = E_current_thread_does_not_have_a_message_queue;
};

struct SenderFixture : ::testing::Test {
    SenderFixture() : logger("client.x"), sender(&connection, &peer, &logger) {
        logger.setInstanceNameCallback([](uint64_t id) { return id == 5 ? std::string("component.cpu0") : ""; });
        sender.setIdHighPart(3ULL << 32);
    }

    void answerWithError(int32_t code, const char* message, bool withData) {
        peer.answerAtOnce([this, code, message, withData](KovaReceivedRequest& request) {
            sender.pendingRequests().kovaHandleMessage(
                request.setErrorResponse(code, message, withData ? "[1,2]" : ""));
        });
    }

    Connection connection;
    Peer peer;
    KovaLogger logger;
    KovaRequestSender sender;
};

TEST_F(SenderFixture, NumbersRequestsAndReturnsResults) {
    peer.answerAtOnce([this](KovaReceivedRequest& request) {
        uint64_t value = 0;
        request.getArg(kValue, value);
        request.beginResult().putU64(value * 2);
        sender.pendingRequests().kovaHandleMessage(request.finishResponse());
    });
    for (uint64_t expectedId : {0x300000000ULL, 0x300000001ULL}) {
        KovaRequest request;
        request.begin("double_it", 5).params().member(kValue).putU64(21);
        ASSERT_TRUE(sender.sendRequest(request, true));
        EXPECT_EQ(request.requestId(), expectedId);
        EXPECT_EQ(request.resultReader().readU64(), 42u);
    }
    EXPECT_EQ(sender.pendingRequests().size(), 0u);
}

TEST_F(SenderFixture, UnregisteredCallerFailsLocally) {
    sender.setIdHighPart(KovaRequestSender::kNoInstanceId);
    KovaRequest request;
    request.begin("x", 0);
    EXPECT_FALSE(sender.sendRequest(request, false));
    EXPECT_EQ(request.errorCode(), E_not_connected);
    EXPECT_EQ(request.errorMessage(),
              "Calling instance has no instId yet. instanceRegistry_registerInstance() must be called before calling "
              "Kova functions.");
    // Nor does a caller without an id send notifications: one that was unregistered speaks to nobody any more.
    KovaRequest notification;
    notification.setExpectResponse(false);
    notification.begin("x", 0);
    EXPECT_FALSE(sender.sendRequest(notification, false));
    EXPECT_EQ(peer.count(), 0u);
}

TEST_F(SenderFixture, ErrorResponsesThrowOrReturnFalse) {
    answerWithError(0xE110, "not here", true);
    KovaRequest request;
    request.begin("memory_read", 5).params().member(kValue).putU64(1);
    try {
        sender.sendRequest(request, true);
        FAIL();
    } catch (const KovaErrorExceptionRequest& error) {
        EXPECT_EQ(error.getErrorCode(), 0xE110);
        EXPECT_EQ(error.getData(), "[0x1, 0x2]");
        EXPECT_EQ(std::string(error.what()),
                  "KovaErrorExceptionRequest(errorCode=E_function_not_supported_by_instance, message=not here, "
                  "data=[0x1, 0x2], call=client.x->component.cpu0.memory_read(instId:5, value:1))");
        const KovaErrorExceptionRequest copy(error);
        EXPECT_STREQ(copy.what(), error.what());
    }
    KovaRequest quiet;
    quiet.begin("memory_read", 5);
    EXPECT_FALSE(sender.sendRequest(quiet, false));
    EXPECT_EQ(sender.getLastError().rfind("E_function_not_supported_by_instance: not here", 0), 0u);
}

TEST_F(SenderFixture, CallTextOfANotificationAndOfDamagedWords) {
    KovaRequest notification;
    notification.begin("ping", 5);
    notification.setExpectResponse(false);
    EXPECT_FALSE(sender.sendRequest(notification, true));
    KovaErrorExceptionRequest error(notification, "a", "b");
    EXPECT_EQ(error.getCall(), "Notification:a->b.ping(instId:5)");
    KovaRequest empty;
    EXPECT_EQ(KovaErrorExceptionRequest(empty, "a", "b").getCall(), "(no message)");
    EXPECT_EQ(peer.count(), 1u);
}

TEST_F(SenderFixture, GetListFallsBackForPeersWithoutGetProperties) {
    peer.answerAtOnce([this](KovaReceivedRequest& request) {
        if (request.method() == "instanceRegistry_getList") {
            bool asked = false;
            if (request.getOptionalArg(KovaU64JsonStringConstant("getProperties"), asked)) {
                sender.pendingRequests().kovaHandleMessage(
                    request.setErrorResponse(E_unsupported_argument_name, "Unsupported argument", ""));
                return;
            }
            writeInstanceInfoArray(request.beginResult(),
                                   {{0, "framework.GlobalInstance", "local", {}}, {5, "component.cpu0", "local", {}}});
        } else {
            KovaU64JsonObjectWriter properties = request.beginResult().beginObject();
            properties.member("id").putU64(request.targetInstanceId());
            properties.end();
        }
        sender.pendingRequests().kovaHandleMessage(request.finishResponse());
    });
    for (bool throwing : {false, true}) {
        KovaRemoteCaller caller(&sender, throwing);
        std::vector<InstanceInfo> list;
        ASSERT_EQ(caller.instanceRegistry_getList(list, "", true), E_ok);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].properties.at("id").number, 5u);
    }
}

// The stubs' requests as a peer reads them: target, method and params in order, optional ones only when given.
TEST_F(SenderFixture, StubsSendTheirArgumentsAndReadTheirResults) {
    W lastRequest;
    KovaValue nextResult;
    peer.answerAtOnce([&](KovaReceivedRequest& request) {
        lastRequest.assign(request.message(), request.message() + getU64JsonValueSize(request.message()[0]));
        request.beginResult().putValue(nextResult);
        sender.pendingRequests().kovaHandleMessage(request.finishResponse());
    });
    auto sent = [&] {
        std::string text;
        appendU64JsonAsJson(text, Compact, lastRequest.data(), lastRequest.size());
        return text.substr(text.find("\"method\""));
    };
    KovaRemoteCaller caller(&sender, true);
    uint64_t counter = 0;
    KovaValueMap state;
    const struct {
        std::function<int32_t()> call;
        const char* request;
    } cases[] = {
        {[&] { return caller.eventStream_destroy(7, 3); },
         R"("method":"eventStream_destroy","params":{"instId":7,"esId":3}})"},
        {[&] { return caller.eventStream_enable(7, 3); },
         R"("method":"eventStream_enable","params":{"instId":7,"esId":3}})"},
        {[&] { return caller.eventStream_disable(7, 3); },
         R"("method":"eventStream_disable","params":{"instId":7,"esId":3}})"},
        {[&] { return caller.eventStream_flush(7, 3); },
         R"("method":"eventStream_flush","params":{"instId":7,"esId":3}})"},
        {[&] {
             return caller.eventStream_setOptions(7, 3, {{"b", KovaValue("x")}, {"a", KovaValue::fromU64(1)}});
         },
         R"("method":"eventStream_setOptions","params":{"instId":7,"esId":3,"options":{"a":1,"b":"x"}}})"},
        {[&] {
             return caller.eventStream_setTraceRanges(7, 3, {16, 32}, "pc");
         },
         R"("method":"eventStream_setTraceRanges","params":{"instId":7,"esId":3,"ranges":[16,32],"aspect":"pc"}})"},
        {[&] { return caller.eventStream_action(7, 3, "stop", kNoId); },
         R"("method":"eventStream_action","params":{"instId":7,"esId":3,"action":{"action":"stop"}}})"},
        {[&] { return caller.eventStream_action(7, 3, "stop", 4); },
         R"("method":"eventStream_action","params":{"instId":7,"esId":3,"action":{"action":"stop","esId":4}}})"},
        {[&] { return caller.event_registerProxyEventSource(0, "KOVA_X", kNoId); },
         R"("method":"event_registerProxyEventSource","params":{"instId":0,"name":"KOVA_X"}})"},
        {[&] { return caller.instance_registerProxyFunction(0, "f_x", 5); },
         R"("method":"instance_registerProxyFunction","params":{"instId":0,"name":"f_x","targetInstId":5}})"},
        {[&] { return caller.instanceRegistry_unregisterInstance(4); },
         R"("method":"instanceRegistry_unregisterInstance","params":{"instId":0,"aInstId":4}})"},
    };
    for (const auto& c : cases) {
        nextResult = KovaValue();
        EXPECT_EQ(c.call(), E_ok) << c.request;
        EXPECT_EQ(sent(), c.request);
    }

    nextResult = KovaValue::fromU64(0x123456789);
    ASSERT_EQ(caller.eventStream_getCounter(7, 3, counter), E_ok);
    EXPECT_EQ(sent(), R"("method":"eventStream_getCounter","params":{"instId":7,"esId":3}})");
    EXPECT_EQ(counter, 0x123456789u);
    nextResult = jsonToKovaValue(R"({"enabled":true,"count":2})");
    ASSERT_EQ(caller.eventStream_getState(7, 3, state), E_ok);
    EXPECT_EQ(sent(), R"("method":"eventStream_getState","params":{"instId":7,"esId":3}})");
    EXPECT_EQ(state.at("count").number, 2u);

    nextResult = jsonToKovaValue(R"({"instId":6,"instName":"client.y_1","connectionInfo":"local"})");
    InstanceInfo registered;
    ASSERT_EQ(caller.instanceRegistry_registerInstance(registered, "client.y", 3, true), E_ok);
    EXPECT_EQ(sent(), R"("method":"instanceRegistry_registerInstance","params":{"instId":0,"instName":"client.y",)"
                      R"("channelId":3,"uniquify":true}})");
    EXPECT_EQ(registered.instId, 6u);
    EXPECT_EQ(registered.instName, "client.y_1");
    nextResult = jsonToKovaValue(R"({"payload":"p","recursive":1,"numCallsOk":1,"errors":[18446744073709551438]})");
    PingResult ping;
    const KovaValue payload("p");
    ASSERT_EQ(caller.instance_ping2(5, ping, &payload, kNoId, kNoId, 2, kNoId), E_ok);
    EXPECT_EQ(sent(), R"("method":"instance_ping2","params":{"instId":5,"payload":"p","seqNr":2}})");
    ASSERT_EQ(caller.instance_ping2(5, ping, nullptr, 1, 2, kNoId, 16), E_ok);
    EXPECT_EQ(sent(),
              R"("method":"instance_ping2","params":{"instId":5,"recursive":1,"nCalls":2,"returnPayloadBytes":16}})");
    EXPECT_EQ(ping.payload, KovaValue("p"));
    EXPECT_EQ(ping.seqNr, kNoId);
    EXPECT_EQ(ping.numCallsOk, 1u);
    EXPECT_EQ(ping.errors, std::vector<int32_t>{E_malformatted_response});
    nextResult = jsonToKovaValue(R"({"ticks":9,"tickHz":1000,"running":true})");
    SimulationTimeObject time;
    ASSERT_EQ(caller.simulationTime_get(2, time), E_ok);
    EXPECT_EQ(sent(), R"("method":"simulationTime_get","params":{"instId":2}})");
    EXPECT_EQ(time.ticks, 9u);
    EXPECT_EQ(time.tickHz, 1000u);
    EXPECT_TRUE(time.running);
    EXPECT_EQ(state.size(), 2u);
}

TEST_F(SenderFixture, ConcurrentCallersGetTheirOwnAnswers) {
    constexpr int kThreads = 8;
    std::vector<std::thread> callers;
    std::vector<uint64_t> results(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        callers.emplace_back([this, i, &results] {
            KovaRequest request;
            request.begin("echo", 5).params().member(kValue).putU64(static_cast<uint64_t>(i));
            if (sender.sendRequest(request, true)) {
                results[static_cast<size_t>(i)] = request.resultReader().readU64();
            }
        });
    }
    std::vector<W> requests = peer.waitForRequests(kThreads);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        KovaReceivedRequest request(it->data(), it->size());
        uint64_t value = 0;
        request.getArg(kValue, value);
        request.beginResult().putU64(value + 100);
        sender.pendingRequests().kovaHandleMessage(request.finishResponse());
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)], static_cast<uint64_t>(i) + 100);
    }
}

TEST_F(SenderFixture, AbandonedRecordsLeaveTheSet) {
    connection.result = E_thread_error;
    W abandoned;
    {
        KovaRequest request;
        request.begin("x", 5);
        try {
            sender.sendRequest(request, false);
            FAIL();
        } catch (const KovaErrorException& error) {
            EXPECT_EQ(error.getErrorCode(), E_thread_error);
        }
        abandoned = peer.waitForRequests(1)[0];
    }
    {
        KovaRequest later(true);
        later.begin("y", 5);
        EXPECT_FALSE(sender.sendRequest(later, false));
        EXPECT_EQ(sender.pendingRequests().size(), 1u);
    }
    EXPECT_EQ(sender.pendingRequests().size(), 0u);
    KovaReceivedRequest request(abandoned.data(), abandoned.size());
    ::testing::internal::CaptureStdout();
    sender.pendingRequests().kovaHandleMessage(request.setNullResponse());
    EXPECT_EQ(
        ::testing::internal::GetCapturedStdout(),
        "client.x:Warning:KovaPendingRequestSet: Received response with request id 0x0000000300000000 but no such "
        "request is waiting for a response (numPendingRequests=0).\n");
    EXPECT_THROW(sender.pendingRequests().kovaHandleMessage(abandoned.data()), KovaInternalError);
}

}  // namespace
}  // namespace kova::r0main
