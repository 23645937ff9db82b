#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "TestClient.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "remote/CallLayer.h"
#include "remote/CommLog.h"
#include "remote/ConnServer.h"
#include "remote/NullConnServerHost.h"
#include "remote/TCPIPConnection.h"
#include "remote/VEPUConnServer.h"
#include "remote/Wire.h"

namespace nubix {
namespace {

using test::Bytes;
using test::TestClient;
using test::word;
using test::words;

// Call 50 (size up to kLargestBulk, ms) answers 0, 50 and size bytes of bulkByte(i), once the budget has room for
// them, taking ms as a slow target does; call 51 is echoed and then disconnects its channel; call 52 (ms) keeps the
// receiver thread busy that long, as a slow target does, and is echoed; call 53 answers 0, 53 and the size of its
// payload; call 54 is echoed, and counts the bulk calls before it.
constexpr uint32_t kCallBulk = 50;
constexpr uint32_t kCallLast = 51;
constexpr uint32_t kCallBusy = 52;
constexpr uint32_t kCallSize = 53;
constexpr uint32_t kCallSmall = 54;

// How long bytes may wait for a client that takes none before the servers of these tests close its channel.
constexpr std::chrono::milliseconds kStallLimit{1000};
// How long a test waits for an event of the server that comes at once, or after a stall, before it reports the
// event as lost: many stall limits, so that only a server that never acts reaches it.
constexpr std::chrono::milliseconds kEventLimit = 30 * kStallLimit;

// A callback of size zero bytes, as a target's thread sends it.
WireWriter callbackOf(size_t size) {
    WireWriter message;
    message.u32(1);
    message.u32(4);
    message.zeros(size);
    return message;
}

uint8_t bulkByte(size_t i) {
    return static_cast<uint8_t>(i * 7 + (i >> 16));
}

constexpr size_t kLargestBulk = 16 << 20;

// The bytes of the largest bulk reply, made once: a reply copies as many of them as it needs, so that making it
// costs the receiver thread little beside its own work, under every sanitizer alike.
const std::vector<uint8_t>& bulkBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> made(kLargestBulk);
        for (size_t i = 0; i < made.size(); ++i) {
            made[i] = bulkByte(i);
        }
        return made;
    }();
    return bytes;
}

// How many of the size bytes after the header of a bulk reply differ from what call 50 sends.
size_t wrongBulkBytes(const std::vector<uint8_t>& reply, size_t size) {
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) {
        wrong += reply[8 + i] != bulkByte(i) ? 1 : 0;
    }
    return wrong;
}

// Echoes every call back with the id and the words it carried, so that tests see what reached the server.
class EchoServer final : public IRequestServer {
public:
    void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) override {
        // Kept before the reply leaves, so that a test that has read the reply finds the channel.
        {
            std::lock_guard lock(mutex);
            lastChannel = channel;
        }
        WireWriter reply;
        if (wordAt(message, 1) == kCallBulk) {
            const uint32_t size = wordAt(message, 2);
            if (!channel->reserveReply(size)) {
                ++deferred;
                changed();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wordAt(message, 3)));
            {
                std::lock_guard lock(mutex);
                disconnectsBeforeBulk.push_back(disconnects.load());
            }
            ++bulks;
            reply.u32(0);
            reply.u32(kCallBulk);
            reply.bytes(bulkBytes().data(), std::min<size_t>(size, kLargestBulk));
        } else if (wordAt(message, 1) == kCallSmall) {
            bulksBeforeSmall = bulks.load();
            disconnectsBeforeSmall = disconnects.load();
            reply.bytes(message.data(), message.size());
        } else if (wordAt(message, 1) == kCallSize) {
            reply.u32(0);
            reply.u32(kCallSize);
            reply.u32(static_cast<uint32_t>(message.size()));
        } else {
            if (wordAt(message, 1) == kCallBusy) {
                ++busyCalls;
                changed();
                std::this_thread::sleep_for(std::chrono::milliseconds(wordAt(message, 2)));
            }
            reply.bytes(message.data(), message.size());
        }
        channel->send(reply);
        if (wordAt(message, 1) == kCallLast) {
            channel->disconnect();
        }
        ++calls;
        changed();
    }
    void disconnected(const std::shared_ptr<IChannel>&) override {
        ++disconnects;
        changed();
    }
    std::shared_ptr<IChannel> channel() {
        std::lock_guard lock(mutex);
        return lastChannel;
    }
    // For each bulk reply made, in order, how many channels had been announced as gone before it.
    std::vector<int> disconnectsBeforeBulks() {
        std::lock_guard lock(mutex);
        return disconnectsBeforeBulk;
    }
    // Waits until done() holds, for at most limit; done() reads the counters below. True when it holds.
    template <class Done>
    bool waitUntil(Done done, std::chrono::milliseconds limit = kEventLimit) {
        std::unique_lock lock(mutex);
        return change.wait_for(lock, limit, done);
    }
    std::atomic<int> calls{0};
    std::atomic<int> deferred{0};  // calls that waited for room in the budget, each time they did
    std::atomic<int> bulks{0};
    std::atomic<int> bulksBeforeSmall{-1};        // bulk calls served before the last call 54
    std::atomic<int> disconnectsBeforeSmall{-1};  // channels announced as gone before the last call 54
    std::atomic<int> busyCalls{0};                // calls 52 begun
    std::atomic<int> disconnects{0};
    std::mutex mutex;  // guards lastChannel and disconnectsBeforeBulk, and orders the changes of the counters with
                       // waitUntil's look at them
    std::condition_variable change;  // a counter changed
    std::shared_ptr<IChannel> lastChannel;
    std::vector<int> disconnectsBeforeBulk;

private:
    void changed() {
        // Taken once after the change, so that a waiter that has looked at the counters is waiting when told.
        { std::lock_guard lock(mutex); }
        change.notify_all();
    }
};

using Host = NullConnServerHost;

class ConnServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bulkBytes();  // made before any server thread runs
        info = SimulationInformation::current("target.xml");
        info.addTarget({"CortexQ", std::string(70, 'n')});
        connServer = std::make_unique<VEPUConnServer>(info, host);
        frontEnd = std::make_unique<VEPUFrontEndCallReceiver>(receiver, nullptr);
        connectionCB = std::make_unique<VEPUConnectionCB>(sender, *frontEnd);
        ASSERT_TRUE(server.initialize("127.0.0.1", 20000, 65535, connectionCB.get(), connServer.get(), kStallLimit,
                                      bufferLimit(), frameStallLimit()));
        server.registerTarget("core", &echo);
        ASSERT_TRUE(server.start());
        server.setAccepting(true);
        host.port = server.listeningPort();
    }

    // A connected client past its greeting.
    std::unique_ptr<TestClient> client() {
        auto c = std::make_unique<TestClient>();
        EXPECT_TRUE(c->connect(static_cast<uint16_t>(server.listeningPort())));
        const auto greeting = c->readFrame();
        EXPECT_TRUE(greeting.has_value());
        if (greeting) {
            EXPECT_EQ(word(*greeting, 0), kGreetingAccepted);
        }
        return c;
    }
    // count clients, each bound to the core.
    std::vector<std::unique_ptr<TestClient>> boundClients(size_t count) {
        std::vector<std::unique_ptr<TestClient>> clients;
        for (size_t i = 0; i < count; ++i) {
            clients.push_back(client());
            bind(*clients.back());
        }
        return clients;
    }

    virtual uint64_t bufferLimit() const { return kDefaultBufferLimit; }
    virtual std::chrono::milliseconds frameStallLimit() const { return kFrameStallLimit; }

    void bind(TestClient& c) {
        ASSERT_TRUE(c.sendFrame(Bytes().u32(7).str("core").data));
        EXPECT_EQ(c.readFrame(), words({7, 0}));
    }

    SimulationInformation info;
    Host host;
    VEPUCallSender sender{std::chrono::milliseconds(1000)};
    VEPUCallReceiver receiver;
    std::unique_ptr<VEPUFrontEndCallReceiver> frontEnd;
    std::unique_ptr<VEPUConnectionCB> connectionCB;
    std::unique_ptr<VEPUConnServer> connServer;
    EchoServer echo;
    ConnServer server;
};

TEST_F(ConnServerTest, ConnectionLevelRequests) {
    auto c = client();
    c->sendFrame(words({0, 3}));
    EXPECT_EQ(c->readFrame(), words({0, 3, 0}));
    c->sendFrame(words({0, 7}));
    EXPECT_EQ(c->readFrame(), words({0, 7, 2}));
    c->sendFrame(words({0, 9}));
    EXPECT_EQ(c->readFrame(), (Bytes().u32(0).u32(9).u32(1).u8(0).data));

    // Request 2: the 70-character instance name is shortened to 10 + "..." + 50 characters.
    c->sendFrame(words({0, 2}));
    const auto details = c->readFrame();
    ASSERT_TRUE(details);
    const std::string text(details->begin(), details->end());
    EXPECT_NE(text.find(std::string(10, 'n') + "..." + std::string(50, 'n') + '\0'), std::string::npos);

    // Request 6 answers 6 for a selector and 8 without one, with the listening port.
    c->sendFrame(words({0, 6, 1}));
    const auto old = c->readFrame();
    c->sendFrame(words({0, 6}));
    const auto wide = c->readFrame();
    ASSERT_TRUE(old && wide);
    EXPECT_EQ(word(*old, 1), 6u);
    EXPECT_EQ(word(*wide, 1), 8u);
    // With a long name, the wide listing keeps it whole.
    EXPECT_NE(std::string(wide->begin(), wide->end()).find(std::string(70, 'n')), std::string::npos);
}

TEST_F(ConnServerTest, BindingByNameThenCallsReachTheServerInOrder) {
    auto c = client();
    c->sendFrame(Bytes().u32(7).str("nobody").data);
    c->sendFrame(words({0, 3}));  // still unbound: answered as a heartbeat
    EXPECT_EQ(c->readFrame(), words({0, 3, 0}));
    bind(*c);
    // On a bound channel 0, 3 is call 3; frames split anywhere and sent together arrive whole and in order.
    const auto first = words({0, 3});
    const auto second = words({0, 31, 5});
    Bytes stream;
    stream.u32(8).raw(first).u32(12).raw(second);
    for (uint8_t byte : stream.data) {
        ASSERT_TRUE(c->sendRaw({byte}));
    }
    EXPECT_EQ(c->readFrame(), first);
    EXPECT_EQ(c->readFrame(), second);
    c->close();
    // A bound channel that goes is announced to its server.
    EXPECT_TRUE(echo.waitUntil([&] { return echo.disconnects != 0; }));
    EXPECT_EQ(echo.disconnects, 1);
}

TEST_F(ConnServerTest, AClientThatDoesNotReadGetsItsMessagesInOrderLaterAndHoldsUpNoOne) {
    auto slow = client();
    bind(*slow);
    auto good = client();
    bind(*good);
    // A reply far larger than the sockets hold, and a call behind it, before the client reads anything.
    constexpr uint32_t kBulk = 8 << 20;
    ASSERT_TRUE(slow->sendFrame(words({0, kCallBulk, kBulk})));
    ASSERT_TRUE(slow->sendFrame(words({0, kCallLast})));
    ASSERT_TRUE(echo.waitUntil([&] { return echo.calls != 0; }));
    ASSERT_EQ(echo.calls, 1);  // the call behind the bulk one waits
    const std::shared_ptr<IChannel> channel = echo.channel();
    // Other clients are served meanwhile, and another thread's message waits behind the reply without waiting itself.
    good->sendFrame(words({0, 42}));
    EXPECT_EQ(good->readFrame(), words({0, 42}));
    WireWriter callback;
    callback.u32(1);
    callback.u32(5);
    EXPECT_TRUE(channel->send(callback));

    const auto bulk = slow->readFrame();
    ASSERT_TRUE(bulk);
    ASSERT_EQ(bulk->size(), 8 + size_t{kBulk});
    EXPECT_EQ(word(*bulk, 1), kCallBulk);
    EXPECT_EQ(wrongBulkBytes(*bulk, kBulk), 0u);
    EXPECT_EQ(slow->readFrame(), words({1, 5}));
    // The call behind the reply is read once the reply has left; its channel, disconnected after its echo, closes
    // only once the echo has left too.
    EXPECT_EQ(slow->readFrame(), words({0, kCallLast}));
    EXPECT_TRUE(slow->closedByServer());
    EXPECT_TRUE(channel->isDisconnected());
}

TEST_F(ConnServerTest, AClientThatEndsItsSendingAfterItsCallsGetsEveryReplyAndThenTheClose) {
    // Calls whose replies the sockets cannot take at once, one behind the other, and the end of sending right
    // after them: every reply leaves whole and in order before the server closes the channel.
    constexpr uint32_t kBulk = 8 << 20;
    auto c = client();
    bind(*c);
    ASSERT_TRUE(c->sendFrame(words({0, kCallBulk, kBulk})));
    ASSERT_TRUE(c->sendFrame(words({0, 42})));
    ASSERT_TRUE(c->sendFrame(words({0, kCallBulk, kBulk / 2})));
    c->endSending();
    for (const uint32_t size : {kBulk, 0u, kBulk / 2}) {
        const auto reply = c->readFrame();
        ASSERT_TRUE(reply) << "the reply of " << size << " bytes was lost";
        if (size == 0) {
            EXPECT_EQ(*reply, words({0, 42}));
            continue;
        }
        ASSERT_EQ(reply->size(), 8 + size_t{size});
        EXPECT_EQ(wrongBulkBytes(*reply, size), 0u);
    }
    EXPECT_TRUE(c->closedByServer());
    EXPECT_TRUE(echo.waitUntil([&] { return echo.disconnects != 0; }));
    EXPECT_EQ(echo.disconnects, 1);
}

TEST_F(ConnServerTest, AClientThatEndsItsSendingAndReadsNothingIsClosedWhenItsReplyStalls) {
    auto deaf = client();
    bind(*deaf);
    ASSERT_TRUE(deaf->sendFrame(words({0, kCallBulk, 8 << 20})));
    deaf->endSending();
    // Waited for before reading: a client that reads is no longer one that reads nothing.
    EXPECT_TRUE(echo.waitUntil([&] { return echo.disconnects != 0; })) << "the stalled channel stayed open";
    EXPECT_EQ(echo.disconnects, 1);
    EXPECT_TRUE(deaf->closedByServer());
}

TEST_F(ConnServerTest, AChannelWhoseQueuePassesItsBoundIsClosedAndItsSenderNeverWaits) {
    auto deaf = client();
    bind(*deaf);
    deaf->sendFrame(words({0, 42}));
    EXPECT_EQ(deaf->readFrame(), words({0, 42}));
    const std::shared_ptr<IChannel> channel = echo.channel();
    ASSERT_TRUE(channel);
    commlog::setLevel(1);
    testing::internal::CaptureStderr();
    // From a thread that is not the receiver's, to a client that reads nothing: a message that nearly fills the
    // queue, and then one more than the sockets can have taken of the first. Both are built first, so that they
    // follow each other well within the stall limit.
    WireWriter nearlyFull = callbackOf(TCPIPConnection::kQueueLimit - 64);
    WireWriter more = callbackOf(size_t{16} << 20);
    EXPECT_TRUE(channel->send(nearlyFull));
    EXPECT_FALSE(channel->send(more));
    const std::string err = testing::internal::GetCapturedStderr();
    commlog::setLevel(0);
    EXPECT_NE(err.find("server:VEPUComm: send queue full"), std::string::npos) << err;
    EXPECT_TRUE(channel->isDisconnected());
    EXPECT_TRUE(deaf->closedByServer());
    WireWriter late;
    late.u32(1);
    EXPECT_FALSE(channel->send(late));
}

TEST_F(ConnServerTest, ReceiverLoopReportsItsStepsAtLevelTwo) {
    commlog::setLevel(2);
    testing::internal::CaptureStdout();
    {
        auto c = client();
        bind(*c);
        c->close();
        EXPECT_TRUE(echo.waitUntil([&] { return echo.disconnects != 0; }));
    }
    commlog::setLevel(0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* line : {"Before select on all sockets\n", "After select, received signal on socket(s)\n",
                             "Received signal on listener socket\n", "New client connected, Channel ID = ",
                             "Received data on Channel ID = ", "Client Disconnected, channel id = "}) {
        EXPECT_NE(out.find(std::string("server:VEPUComm: ") + line), std::string::npos) << line;
    }
}

TEST_F(ConnServerTest, HostileFramesCostOnlyTheirOwnChannel) {
    auto bad = client();
    auto good = client();
    bind(*good);
    // A length far beyond the bound closes the channel at once, before anything is allocated.
    ASSERT_TRUE(bad->sendRaw(words({0xFFFFFFFF, 0})));
    EXPECT_TRUE(bad->closedByServer());
    good->sendFrame(words({0, 42}));
    EXPECT_EQ(good->readFrame(), words({0, 42}));

    // Half a frame leaves the channel open (for the stall limit) and does not hold up others.
    auto half = client();
    ASSERT_TRUE(half->sendRaw(Bytes().u32(100).u32(0).data));
    good->sendFrame(words({0, 43}));
    EXPECT_EQ(good->readFrame(), words({0, 43}));
    // Messages too short for a header are dropped and the channel stays.
    good->sendFrame(Bytes().u32(0).data);
    good->sendFrame(words({0, 44}));
    EXPECT_EQ(good->readFrame(), words({0, 44}));
}

TEST_F(ConnServerTest, AReaderThatKeepsReadingKeepsItsChannelWhileTheServerIsBusyForLongerThanTheStallLimit) {
    // The slow reader comes first, so that the receiver thread offers it bytes before it serves the busy call.
    auto slow = client();
    bind(*slow);
    auto busy = client();
    bind(*busy);
    constexpr uint32_t kBulk = 16 << 20;  // far more than the sockets hold
    ASSERT_TRUE(slow->sendFrame(words({0, kCallBulk, kBulk})));
    ASSERT_TRUE(echo.waitUntil([&] { return echo.calls != 0; }));  // the reply is made and waits for its reader
    std::optional<std::vector<uint8_t>> reply;
    std::thread reader([&] {
        // A little at a time, often enough for the server to see it take bytes, until the server is busy: most of
        // the reply still waits at the server then. From then on as fast as it can, emptying what its sockets hold.
        reply = slow->readFrame(kEventLimit,
                                [&](size_t) { echo.waitUntil([&] { return echo.busyCalls != 0; }, kStallLimit / 10); });
    });
    // Busy for 2.5 times the stall limit, in which the reader takes what its sockets hold and then waits.
    const uint32_t busyMs = static_cast<uint32_t>(kStallLimit.count() * 5 / 2);
    EXPECT_TRUE(busy->sendFrame(words({0, kCallBusy, busyMs})));
    EXPECT_EQ(busy->readFrame(kEventLimit), words({0, kCallBusy, busyMs}));
    reader.join();
    ASSERT_TRUE(reply) << "the reader lost its channel";
    ASSERT_EQ(reply->size(), 8 + size_t{kBulk});
    EXPECT_EQ(wrongBulkBytes(*reply, kBulk), 0u);
    EXPECT_EQ(echo.disconnects, 0);
}

TEST_F(ConnServerTest, ASmallCallWaitsBehindOneLargeReplyNotBehindTheLargeRepliesOfAllChannels) {
    constexpr int kLarge = 8;
    constexpr uint32_t kSize = 100 << 10;  // more than a small reply, less than the sockets hold
    const std::vector<std::unique_ptr<TestClient>> large = boundClients(kLarge);
    auto good = client();
    bind(*good);
    for (auto& c : large) {
        ASSERT_TRUE(c->sendFrame(words({0, kCallBulk, kSize, 200})));
    }
    ASSERT_TRUE(good->sendFrame(words({0, kCallSmall})));
    EXPECT_EQ(good->readFrame(kEventLimit), words({0, kCallSmall}));
    // At most the large reply that was being made when the small call arrived.
    EXPECT_LE(echo.bulksBeforeSmall, 1) << "the small call waited for the large replies of other channels";
    for (auto& c : large) {
        const auto reply = c->readFrame(kEventLimit);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->size(), 8 + size_t{kSize});
    }
}

// A server whose budget holds two 16 MiB replies, or a few MiB of frames.
class ConnServerBudgetTest : public ConnServerTest {
protected:
    static constexpr uint64_t kLimit = 32 << 20;
    uint64_t bufferLimit() const override { return kLimit; }
};

TEST_F(ConnServerBudgetTest, LargeFramesOfManyChannelsWaitForRoomInTurnWhileSmallCallsAreAnswered) {
    constexpr size_t kSenders = 8;
    constexpr size_t kFrame = 12 << 20;  // two fit in the budget at a time, three do not
    const std::vector<std::unique_ptr<TestClient>> senders = boundClients(kSenders);
    auto good = client();
    bind(*good);
    const std::vector<uint8_t> frame = Bytes().u32(0).u32(kCallSize).raw(std::vector<uint8_t>(kFrame - 8, 0x5A)).data;
    std::atomic<size_t> answered{0};
    std::atomic<size_t> finished{0};
    std::vector<std::thread> threads;
    for (auto& sender : senders) {
        threads.emplace_back([&, c = sender.get()] {
            // Held by TCP while the budget has no room for the frame, then answered in its turn.
            if (c->sendFrame(frame) && c->readFrame(std::chrono::seconds(60)) == words({0, kCallSize, kFrame})) {
                ++answered;
            }
            ++finished;
        });
    }
    // Small calls of another channel never wait for the large frames.
    uint64_t most = 0;
    for (uint32_t small = 0; finished < kSenders; ++small) {
        most = std::max(most, server.bufferHeld());
        ASSERT_TRUE(good->sendFrame(words({0, 42, small})));
        ASSERT_EQ(good->readFrame(), words({0, 42, small}));
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, kSenders);
    EXPECT_LE(most, kLimit);
    EXPECT_GT(most, kFrame);
    // A frame's room comes back just after its reply has left; a call sent after the last reply arrived is served
    // after that.
    ASSERT_TRUE(good->sendFrame(words({0, 42})));
    ASSERT_EQ(good->readFrame(), words({0, 42}));
    EXPECT_EQ(server.bufferHeld(), 0u);
}

TEST_F(ConnServerBudgetTest, RepliesOfChannelsThatDoNotReadWaitForRoomAndOthersAreServedInTheirTurn) {
    constexpr uint32_t kBulk = 16 << 20;
    constexpr int kDeaf = 6;
    // Everyone connected first, so that the small call follows the deaf channels' calls at once.
    auto good = client();
    bind(*good);
    const std::vector<std::unique_ptr<TestClient>> deaf = boundClients(kDeaf);
    const auto asked = std::chrono::steady_clock::now();
    for (auto& c : deaf) {
        ASSERT_TRUE(c->sendFrame(words({0, kCallBulk, kBulk})));
    }
    // Two replies fit; the calls of the others wait, unserved, while the small call of another channel is answered.
    ASSERT_TRUE(echo.waitUntil([&] { return echo.bulks >= 2; }));
    ASSERT_TRUE(good->sendFrame(words({0, kCallSmall})));
    EXPECT_EQ(good->readFrame(), words({0, kCallSmall}));
    // No deaf channel can have stalled for the whole stall limit yet, unless this machine is slower than that.
    if (std::chrono::steady_clock::now() - asked < kStallLimit) {
        EXPECT_EQ(echo.disconnectsBeforeSmall, 0) << "the small call waited for a stalled channel";
    }
    EXPECT_LE(server.bufferHeld(), kLimit + TCPIPConnection::kSmallReply);
    // A reader asking for as much gets its reply whole, after the deaf channels ahead of it.
    auto prompt = client();
    bind(*prompt);
    ASSERT_TRUE(prompt->sendFrame(words({0, kCallBulk, kBulk})));
    const auto reply = prompt->readFrame(kEventLimit);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 8 + size_t{kBulk});
    EXPECT_EQ(wrongBulkBytes(*reply, kBulk), 0u);
    // Every deaf channel is closed as stalled. Waited for before its client reads: one that reads keeps its channel.
    EXPECT_TRUE(echo.waitUntil([&] { return echo.disconnects == kDeaf; })) << echo.disconnects << " closed";
    // Each reply beyond the first two waited for a stalled channel to go: the sockets of a client that reads
    // nothing hold far less than half a reply, so that no two replies of channels still open leave room for a third.
    const std::vector<int> gone = echo.disconnectsBeforeBulks();
    ASSERT_EQ(gone.size(), size_t{kDeaf + 1});
    for (size_t k = 2; k < gone.size(); ++k) {
        EXPECT_GE(gone[k], static_cast<int>(k) - 1) << "reply " << k + 1 << " was made without room";
    }
    for (auto& c : deaf) {
        EXPECT_TRUE(c->closedByServer());
    }
    good->close();
    prompt->close();
    ASSERT_TRUE(echo.waitUntil([&] { return echo.disconnects == kDeaf + 2; }));
    EXPECT_EQ(server.bufferHeld(), 0u);
}

TEST_F(ConnServerBudgetTest, MessagesThatWouldPassTheBudgetByMoreThanAFrameCloseOnlyTheirChannel) {
    auto first = client();
    bind(*first);
    first->sendFrame(words({0, 42}));
    EXPECT_EQ(first->readFrame(), words({0, 42}));
    const std::shared_ptr<IChannel> one = echo.channel();
    auto second = client();
    bind(*second);
    second->sendFrame(words({0, 42}));
    EXPECT_EQ(second->readFrame(), words({0, 42}));
    const std::shared_ptr<IChannel> two = echo.channel();
    ASSERT_TRUE(one && two && one != two);
    commlog::setLevel(1);
    testing::internal::CaptureStderr();
    // From a thread that is not the receiver's, callbacks that no budget plus one frame can hold for two clients
    // that read nothing.
    WireWriter big = callbackOf(TCPIPConnection::kQueueLimit - 64);
    WireWriter more = callbackOf(kLimit + (8 << 20));
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(one->send(big));
    EXPECT_FALSE(two->send(more));
    // The first client reads nothing either, and is closed once its bytes have stalled: only a look before that
    // can tell whether the refusal closed it too.
    const bool oneOpen = !one->isDisconnected();
    if (std::chrono::steady_clock::now() - sent < kStallLimit) {
        EXPECT_TRUE(oneOpen) << "the refusal closed another channel";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    commlog::setLevel(0);
    EXPECT_NE(err.find("server:VEPUComm: send budget spent, more than " +
                       std::to_string(kLimit + TCPIPConnection::kQueueLimit) + " bytes would wait for all channels"),
              std::string::npos)
        << err;
    EXPECT_TRUE(second->closedByServer());
    EXPECT_LE(server.bufferHeld(), kLimit + TCPIPConnection::kQueueLimit);
}

// A server whose budget holds one frame of 20 MiB, and that drops a frame after a short silence.
class ConnServerSlowFrameTest : public ConnServerBudgetTest {
protected:
    static constexpr std::chrono::milliseconds kFrameLimit = 2 * kStallLimit;
    std::chrono::milliseconds frameStallLimit() const override { return kFrameLimit; }
};

TEST_F(ConnServerSlowFrameTest, AFrameThatHoldsRoomThatOthersWaitForMustArriveWithinTheFrameLimit) {
    constexpr uint32_t kPayload = 20 << 20;
    const std::vector<uint8_t> framed =
        Bytes().u32(kPayload).u32(0).u32(kCallSize).raw(std::vector<uint8_t>(kPayload - 8, 0x5A)).data;
    const auto upTo = [&](size_t n) { return std::vector<uint8_t>(framed.begin(), framed.begin() + n); };
    constexpr auto kPause = kFrameLimit / 20;  // between two bytes of a slow sender: far below the frame limit
    auto slow = client();
    bind(*slow);
    // Alone, a frame that comes a byte at a time keeps its channel as long as no pause reaches the frame limit.
    const size_t kBytesAtATime = 2 * static_cast<size_t>(kFrameLimit / kPause) + 1;
    ASSERT_TRUE(slow->sendRaw(upTo(framed.size() - kBytesAtATime)));
    for (size_t i = framed.size() - kBytesAtATime; i < framed.size(); ++i) {
        std::this_thread::sleep_for(kPause);
        ASSERT_TRUE(slow->sendRaw({framed[i]}));
    }
    EXPECT_EQ(slow->readFrame(kEventLimit), words({0, kCallSize, kPayload}));
    // Once another channel waits for the room that such a frame holds, the frame has the frame limit to arrive
    // whole, however often its bytes come; then its channel closes and the room goes to the one that waited.
    constexpr size_t kTail = 400;  // far more bytes than come in the frame limit, or in the time that a test waits
    ASSERT_TRUE(slow->sendRaw(upTo(framed.size() - kTail)));  // taken by the server: it holds the frame's room
    auto other = client();
    bind(*other);
    std::optional<std::vector<uint8_t>> answer;
    std::thread waiting([&] {
        if (other->sendRaw(framed)) {
            answer = other->readFrame(kEventLimit);
        }
    });
    std::atomic<bool> stop{false};
    std::thread dripping([&] {
        for (size_t i = framed.size() - kTail; i < framed.size() && !stop; ++i) {
            std::this_thread::sleep_for(kPause);
            if (!slow->sendRaw({framed[i]})) {
                break;
            }
        }
    });
    EXPECT_TRUE(echo.waitUntil([&] { return echo.disconnects != 0; })) << "the slow frame kept its room";
    waiting.join();
    stop = true;
    dripping.join();
    EXPECT_EQ(answer, words({0, kCallSize, kPayload}));
    EXPECT_EQ(echo.disconnects, 1);
    EXPECT_TRUE(slow->closedByServer());
}

// With 1023 channels the next client is refused; descriptors above 1024 are served like any other.
TEST_F(ConnServerTest, ClientBeyondTheChannelLimitGetsTheRefusalGreeting) {
#ifdef _WIN32
    GTEST_SKIP() << "raising the descriptor limit is a POSIX call";
#else
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    constexpr rlim_t kNeeded = 2 * kChannelLimit + 200;
    if (limit.rlim_cur < kNeeded) {
        limit.rlim_cur = std::min<rlim_t>(kNeeded, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < kNeeded) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << kNeeded;
    }
    std::vector<std::unique_ptr<TestClient>> clients;
    for (size_t i = 0; i + 1 < kChannelLimit; ++i) {
        clients.push_back(client());
        ASSERT_FALSE(HasFailure()) << "client " << i;
    }
    TestClient refused;
    ASSERT_TRUE(refused.connect(static_cast<uint16_t>(server.listeningPort())));
    const auto greeting = refused.readFrame();
    ASSERT_TRUE(greeting);
    EXPECT_EQ(word(*greeting, 0), kGreetingRefused);
    EXPECT_TRUE(refused.closedByServer());
    // The newest accepted channel, whose descriptors lie above 1024, still works.
    bind(*clients.back());
    clients.back()->sendFrame(words({0, 31, 5}));
    EXPECT_EQ(clients.back()->readFrame(), words({0, 31, 5}));
    clients.clear();
    server.stop();
    setrlimit(RLIMIT_NOFILE, &before);
#endif
}

TEST(ConnServerListener, ListenerWithoutADescriptorSaysSo) {
#ifdef _WIN32
    GTEST_SKIP() << "exhausting descriptors uses the POSIX descriptor limit";
#else
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    testing::internal::CaptureStderr();
    std::vector<int> held;
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        held.push_back(fd);
    }
    const auto listener = TCPIPConnection::createListener("127.0.0.1", 21200, 21300);
    for (int fd : held) {
        close(fd);
    }
    setrlimit(RLIMIT_NOFILE, &before);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(listener, nullptr);
    EXPECT_NE(err.find("server:VEPUComm: Allocating socket failed!, GetLastError = "), std::string::npos) << err;
#endif
}

TEST(ConnServerListener, TakenPortMovesOnOrFails) {
    VEPUConnServer* none = nullptr;
    ConnServer first;
    ASSERT_TRUE(first.initialize("127.0.0.1", 21000, 21100, nullptr, none, std::chrono::milliseconds(1000)));
    ASSERT_TRUE(first.start());
    const uint32_t port = first.listeningPort();
    ConnServer second;
    second.initialize("localhost", port, port + 50, nullptr, none, std::chrono::milliseconds(1000));
    ASSERT_TRUE(second.start());
    EXPECT_GT(second.listeningPort(), port);
    ConnServer third;
    third.initialize("127.0.0.1", port, port, nullptr, none, std::chrono::milliseconds(1000));
    EXPECT_FALSE(third.start());
    ConnServer nowhere;
    nowhere.initialize("", 21000, 21100, nullptr, none, std::chrono::milliseconds(1000));
    EXPECT_FALSE(nowhere.start());
    // A server on another loopback address stops promptly.
    ConnServer other;
    other.initialize("127.0.0.2", 21000, 21100, nullptr, none, std::chrono::milliseconds(1000));
    ASSERT_TRUE(other.start());
    const auto before = std::chrono::steady_clock::now();
    other.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
}  // namespace nubix
