/*
 * Runs a KovaServer on real sockets and checks what clients, the router and waiting callers get to
 * see. A TestClient sends a handshake head and then framed messages; the server decodes them and
 * hands them to the shared TestRouter, whose answers and deliveries travel back over the
 * connection. Request ids carry the caller's instance in their upper 32 bits, which lets a test
 * tell whose message it holds. The usual order is start, connect, register, then requests, because
 * the instance id comes out of the registration. Background progress is mostly awaited through
 * conditions on the router.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestClient.h"
#include "TestRouter.h"
#include "host/HostCommand.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/transport/KovaHandshake.h"
#include "kova/transport/KovaRpcAdapterSocket.h"
#include "kova/transport/KovaServer.h"
#include "os/Process.h"
#include "support/util/Environment.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kova::transport_test {
namespace {

using impl::KovaServer;
namespace hs = impl::handshake;

// Both constants become the upper half of request ids. With 8 as the caller, the first id is (8 <<
// 32) | 1 = 0x800000001, the number that also appears in the error text of a lost connection.
constexpr uint64_t kSenderInstance = 7;  // the server's own request sender
constexpr uint64_t kTestCaller = 8;      // requests the test sends to clients
constexpr const char* kConnect = "CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaU64Json, KovaJson\r\n\r\n";
constexpr const char* kConnectJson = "CONNECT / KovaRpc/1.0\r\nSupported-Formats: KovaJson\r\n\r\n";

// Binds to port 0, which makes the system choose an unused port, and returns its number. The
// number is not reserved once the probe is gone, so start() passes a range beginning at it and
// reads the bound port back. If the local endpoint cannot be read, the result is 0.
uint16_t freePort() {
    os::Socket probe;
    probe.listenTcp({os::Ipv4Address::loopback(), 0});
    return probe.localEndpoint().value_or(os::Ipv4Endpoint{}).port;
}

// Builds a registration as raw message words. The extra member gets the value 99, a marker by
// which a test can tell whether the server replaced it with a value of its own.
std::vector<uint64_t> registration(uint64_t id, const std::string& extraMember = "", bool integersAsObjects = false) {
    KovaU64JsonWriter writer;
    {
        KovaRequestWriter request(writer, "instanceRegistry_registerInstance", 0);
        request.setRequestId(id);
        request.params().member("instName").putString("client.script");
        if (!extraMember.empty()) {
            request.params().member(extraMember).putU64(99);
        }
        if (integersAsObjects) {
            request.params().member("__sendIntegersAsObjects").putBool(true);
        }
        // The message has to be finished before its words are taken from the writer below.
        request.finish();
    }
    return writer.words();
}

// Turns an error response into all ones, so that comparing the result with one of the small
// expected values fails instead of reading an error payload as a number.
uint64_t resultU64(const std::vector<uint64_t>& response) {
    KovaU64JsonReader reader(response.data(), response.data() + response.size());
    KovaDecodedResponse decoded = reader.readResponse();
    if (decoded.errorCode() != E_ok) {
        return ~uint64_t{0};
    }
    KovaU64JsonReader payload = decoded.payload();
    return payload.readU64();
}

// Meant for an answer that succeeded: the payload is opened as an object at once, without a look
// at the error code.
uint64_t registeredId(const std::vector<uint64_t>& response) {
    KovaU64JsonReader reader(response.data(), response.data() + response.size());
    KovaDecodedResponse decoded = reader.readResponse();
    KovaU64JsonReader payload = decoded.payload();
    return payload.openObject().readU64Member(KovaU64JsonStringConstant("instId"));
}

// Word 3 of a response holds the error code in its lower 32 bits, after the header, the request id
// and the caller. A message of three words or fewer yields 0, which looks like success, so a
// caller that must tell the two apart has to check the size too.
int32_t errorCode(const std::vector<uint64_t>& response) {
    return response.size() > 3 ? static_cast<int32_t>(static_cast<uint32_t>(response[3])) : 0;
}

// Lowers the send limit of the connections made while it lives; an unset variable counts as the default, so
// lowering the limit takes both.
struct ScopedSendLimit {
    explicit ScopedSendLimit(const char* limit) {
        EXPECT_TRUE(hx::setEnVar("KOVA_SEND_BUFFER_LIMIT", limit));
        EXPECT_TRUE(hx::setEnVar("KOVA_TCP_SEND_BUFFER_LIMIT", limit));
    }
    // Writes the fixed value 0xA00000 (10 MiB) instead of what was set before. Scopes must
    // therefore not be nested: the end of the inner one would also lift the limit of the outer
    // one.
    ~ScopedSendLimit() {
        hx::setEnVar("KOVA_SEND_BUFFER_LIMIT", "0xA00000");
        hx::setEnVar("KOVA_TCP_SEND_BUFFER_LIMIT", "0xA00000");
    }
};

// Holds the thread that routes "tcpServer_stop" to instance 1 (the event thread) inside that call, from the call
// until release or the end of the scope, so that a test can act while the event thread does nothing.
class EventThreadHold {
public:
    // Installs the hook that does the holding. The wait gives up the mutex, so the test can still
    // call waitUntilHeld and release while the event thread sits here. After a release the flag
    // stays set, and a later stop call passes through without waiting.
    explicit EventThreadHold(TestRouter& router) : router_(router) {
        router_.onStop = [this] {
            std::unique_lock lock(mutex_);
            entered_ = true;
            inside_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            inside_ = false;
            changed_.notify_all();
        };
    }
    // Releases the event thread and waits until it has left the call.
    ~EventThreadHold() {
        // Releasing has to come before the wait below; otherwise a hook still held would never
        // clear inside_ and the destructor would hang.
        release();
        std::unique_lock lock(mutex_);
        // The hook uses this object's mutex and flags, so the object must not go away while a call
        // is still inside. The hook is removed only after that.
        changed_.wait(lock, [this] { return !inside_; });
        router_.onStop = nullptr;
    }
    EventThreadHold(const EventThreadHold&) = delete;
    EventThreadHold& operator=(const EventThreadHold&) = delete;

    // Gives up after ten seconds and returns false, so a stop call that never arrives fails the
    // test rather than blocking it.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void release() {
        {
            // Changing the flag under the mutex closes the gap between a waiter's check of the
            // flag and its going to sleep; without it the notification could fall into that gap
            // and be lost.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    TestRouter& router_;
    std::mutex mutex_;  // guards entered_, inside_ and released_
    std::condition_variable changed_;
    // Set at the first call and not cleared again, so waitUntilHeld also succeeds when the hook
    // has already been left. inside_ in contrast follows the call itself, and the destructor
    // relies on it.
    bool entered_ = false;
    bool inside_ = false;
    bool released_ = false;
};

// Supplies each test with a router, a request sender and a server that is built but not yet
// started. A test may destroy or replace the server midway, because TearDown accepts an empty
// pointer.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sender's ids begin at 7 << 32 = 0x700000000. The router is told the same instance
        // along with the sender's pending requests, which ties answers addressed to instance 7 to
        // the requests that wait for them.
        sender.setIdHighPart(kSenderInstance << 32);
        router.setLocal(&sender.pendingRequests(), kSenderInstance);
        server = std::make_unique<KovaServer>(logger, sender, router);
    }
    void TearDown() override { server.reset(); }

    // Starts on a free port or one of the 50 after it and returns the port that was bound, which
    // may differ from the one asked for if another process was quicker.
    uint16_t start() {
        const uint16_t port = freePort();
        const uint64_t bound =
            server->startServer("tcpserver,port=" + std::to_string(port) + ",endport=" + std::to_string(port + 50));
        EXPECT_EQ(bound, server->getPort());
        return server->getPort();
    }

    // Connects with the native handshake and registers; returns the client's instance id.
    // The channels that the router has had unregistered so far.
    int unregisteredSoFar() {
        // The predicate accepts on its first call, so nothing is awaited here; waitUntil just
        // serves as the way to the router's counter. Tests take this value as a baseline and later
        // wait for the counter to exceed it.
        int count = 0;
        router.waitUntil([&](TestRouter& r) {
            count = r.unregistered();
            return true;
        });
        return count;
    }

    // Performs the handshake with the given head, registers, and returns the new instance id. The
    // registration goes out as a KovaU64Json frame even when the head offers KovaJson alone; the
    // answer then comes back as JSON, so the negotiated format governs what the server sends.
    uint64_t connectAndRegister(TestClient& client, const char* head = kConnect) {
        EXPECT_TRUE(client.connected);
        client.send(head);
        EXPECT_EQ(client.take(hs::kSuccessReply.size()), hs::kSuccessReply);
        // The client has no instance yet, so the upper half of this id is 0xFFFFFFFF instead of a
        // caller's number.
        client.send(u64JsonFrame(registration(0xFFFFFFFF00000001)));
        // Compares pointers, not text: a caller that wants the JSON branch must pass kConnectJson
        // itself, not another string with the same content.
        if (head != kConnectJson) {
            return registeredId(client.readU64JsonFrame());
        }
        KovaU64JsonWriter answer;
        // The JSON answer is converted to message words so that registeredId can read both kinds
        // of answer.
        jsonToU64Json(client.readJsonFrame(), answer);
        return registeredId(answer.words());
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // server goes before the sender, the router and the logger that it was given references to.
    KovaLogger logger{"TransportTest"};
    TestRouter router;
    KovaRequestSender sender{&router, &router, &logger};
    std::unique_ptr<KovaServer> server;
};

// One unstarted server is given a series of bad specifications, and each must fail with its own
// code and exact text. As the same object is reused, a failed start must also leave nothing behind
// that would change the next result.
TEST_F(ServerTest, SpecificationErrorsCarryTheirCodesAndTexts) {
    struct Case {
        std::string spec;
        int32_t code;
        std::string message;
    };
    const std::string exactlyOne =
        "Exactly one out of \"tcpserver\", \"socketfd\" and \"help\" must be specified. Specify \"help\" to get a "
        "list of all supported connection types.";
    // The rows also fix which rule wins. Help beats another connection type given beside it, and
    // an invalid descriptor is reported before the unused foo. 0x100000000 is 2^32, whose lower 32
    // bits are 0, so cutting it to 32 bits would silently turn it into descriptor 0.
    const Case cases[] = {
        {"help", E_help_message, server->helpText()},
        {"tcpserver,help", E_help_message, server->helpText()},
        {"", E_not_connected, exactlyOne},
        {"tcpserver,socketfd=3", E_not_connected, exactlyOne},
        {"tcpserver,b,a", E_not_connected, "Error in connection parameters: Unused parameter(s): a, b"},
        {"tcpserver,port=70000", E_data_size_error, "port out of range [0..65535]"},
        {"tcpserver,port=-1", E_data_size_error, "port out of range [0..65535]"},
        {"tcpserver,port=65500", E_data_size_error, "port out of range [0..65535]"},  // the default end is past it
        {"tcpserver,port=0", E_internal_error, "KovaSocket::bindAndListen(): Invalid ports specified"},
        {"tcpserver,port=9000,endport=8999", E_internal_error, "KovaSocket::bindAndListen(): Invalid ports specified"},
        {"tcpserver,=3", E_syntax_error, "Parameter name in parameter assignment must not be empy (got '=3')"},
        {"tcpserver,port=x", E_syntax_error, "Parse error in uint value 'x' of parameter 'port'"},
        // Standard output is no socket: it is refused and left alone, also as the bare key.
        {"socketfd", E_socket_error, "Error initializing server on socketfd."},
        {"socketfd=1,foo=1", E_socket_error, "Error initializing server on socketfd."},
        {"socketfd=0x100000000", E_socket_error, "Error initializing server on socketfd."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        try {
            server->startServer(c.spec);
            ADD_FAILURE() << "no error";
        } catch (const KovaErrorException& error) {
            EXPECT_EQ(error.getErrorCode(), c.code);
            EXPECT_EQ(error.getMessage(), c.message);
        }
    }
    // After all the failures no port may be recorded as bound.
    EXPECT_EQ(server->getPort(), 0);
    // One of the rows named descriptor 1, so this checks that the refused descriptor was not
    // closed under the stream.
    EXPECT_TRUE(std::cout.good());
    EXPECT_EQ(server->helpText().rfind("Supported connection types:\ntcpserver[,port=PORT]", 0), 0u);
}

TEST_F(ServerTest, ScansItsRangeOnLoopbackAndFailsWhenEveryPortIsTaken) {
    const uint16_t port = freePort();
    os::Socket taken;
    // Keeps the first port of the range occupied for the whole test, so the server has to move on
    // to a later one; hence the strict comparison with port below.
    ASSERT_TRUE(taken.listenTcp({os::Ipv4Address::loopback(), port}).ok());
    const std::string range = "tcpserver,port=" + std::to_string(port) + ",endport=" + std::to_string(port + 40);
    const uint64_t bound = server->startServer(range);
    EXPECT_GT(bound, port);
    EXPECT_LE(bound, port + 40u);

    // The listener is on 127.0.0.1 only; a second server finds the port in use and moves on.
    KovaServer second(logger, sender, router);
    EXPECT_GT(second.startServer(range), bound);
    second.stopServer();
    // Stopping a server that is already stopped must be harmless.
    second.stopServer();

    KovaServer full(logger, sender, router);
    try {
        // A range of a single port, which is taken, leaves nowhere to move on to, so the start has
        // to fail.
        full.startServer("tcpserver,port=" + std::to_string(port) + ",endport=" + std::to_string(port));
        ADD_FAILURE() << "no error";
    } catch (const KovaErrorException& error) {
        EXPECT_EQ(error.getErrorCode(), E_socket_error);
        EXPECT_EQ(error.getMessage(), "Error starting TCP server.");
    }
}

// Sends the same ping once in each native framing. The value 0x123456789 is 4886718345 in decimal
// and needs more than 32 bits, so a path that cut it to 32 bits would be noticed.
TEST_F(ServerTest, RegistersAndEchoesPingsInBothNativeFramings) {
    const uint16_t port = start();
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "KovaJson" : "KovaU64Json");
        TestClient client(port);
        const uint64_t instance = connectAndRegister(client, json ? kConnectJson : kConnect);
        ASSERT_GE(instance, TestRouter::kFirstClientInstance);
        const auto ping = request("instance_ping", 1, (instance << 32) | 5, 0x123456789);
        if (json) {
            client.send(jsonFrame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string((instance << 32) | 5) +
                                  ",\"method\":\"instance_ping\",\"params\":{\"instId\":1,\"value\":4886718345}}"));
            const std::string answer = client.readJsonFrame();
            EXPECT_NE(answer.find("\"result\":4886718345"), std::string::npos) << answer;
        } else {
            client.send(u64JsonFrame(ping));
            EXPECT_EQ(resultU64(client.readU64JsonFrame()), 0x123456789u);
        }
    }
    // The channels carried the peer as their connection info.
    for (const auto& [id, info] : router.channelInfos()) {
        // A position of 0 from this search means that the text starts with the prefix. The port
        // number after the colon varies, so only the beginning is compared.
        EXPECT_EQ(info.rfind("socket:tcpclient=127.0.0.1:", 0), 0u) << info;
    }
}

TEST_F(ServerTest, TheHighestLevelLogsTheConversationAndKeepsServing) {
    // Capturing has to begin before the server starts, since some of the expected lines are
    // written during the start.
    testing::internal::CaptureStdout();
    const uint16_t port = freePort();
    server->startServer("verbose=3,tcpserver,port=" + std::to_string(port) + ",endport=" + std::to_string(port + 50));
    {
        TestClient client(port);
        const uint64_t instance = connectAndRegister(client, kConnectJson);
        // The text before the frame is 8 bytes long, which gives the count in the expected line
        // about skipped garbage. The ping behind it must still be answered, which shows that the
        // server found the next frame.
        client.send("garbage!" + u64JsonFrame(request("instance_ping", 1, (instance << 32) | 1, 12)));
        EXPECT_NE(client.readJsonFrame().find("\"result\":12"), std::string::npos);
    }
    // The client is gone by now. Waiting until its channel is removed, and then destroying the
    // server, lets the lines about the removal and the stop be written before the captured text is
    // fetched.
    EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.channelCount() == 0; }));
    server.reset();
    const std::string log = testing::internal::GetCapturedStdout();
    for (const char* line : {
             "KovaServer: verbose logging enabled (level 3)\n",
             "KovaServer::startTcpListen(): started on port ",
             "KovaRpcAdapterSocket::initServer(): verbose=3\n",
             "KovaRpcAdapterSocket::parseHeader(): got headerText='CONNECT / KovaRpc/1.0\\r\\nSupported-Formats: "
             "KovaJson'\n",
             "KovaRpcAdapterSocket::parseHeader(): formatsSupportedByPeer=0x4 (bitfield)\n",
             "parseHeader()=E_ok, errorResponse=''\n",
             "Skipping 8 bytes of received garbage. Re-syncing.\n",
             "KovaRpcAdapterSocket::kovaHandleMessage(): sending JSON '{",
             "KovaServer: removing closed connection (socket:tcpclient=127.0.0.1:",
             "KovaServer::stopServer() leave\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// Cuts the same byte stream in two extreme ways, one byte per write and everything in one write.
// Frame borders must be found from the content alone, whatever the sizes of the single reads are.
TEST_F(ServerTest, FramesArriveByteByByteOrAllInOneWrite) {
    const uint16_t port = start();
    std::string stream = std::string(kConnect) + u64JsonFrame(registration(0xFFFFFFFF00000001));
    TestClient slow(port);
    for (char c : stream) {
        ASSERT_TRUE(slow.send(std::string_view(&c, 1)));
    }
    ASSERT_EQ(slow.take(hs::kSuccessReply.size()), hs::kSuccessReply);
    const uint64_t instance = registeredId(slow.readU64JsonFrame());

    // Head, registration and many pings in one write.
    TestClient fast(port);
    std::string burst = stream;
    for (uint64_t i = 0; i < 50; ++i) {
        // The pings are written before the registration has been answered, so their ids have to
        // predict the instance: the router hands out consecutive numbers, and the second client
        // gets instance + 1. The check of registeredId below confirms it.
        burst += u64JsonFrame(request("instance_ping", 1, ((instance + 1) << 32) | i, i));
    }
    ASSERT_TRUE(fast.send(burst));
    ASSERT_EQ(fast.take(hs::kSuccessReply.size()), hs::kSuccessReply);
    EXPECT_EQ(registeredId(fast.readU64JsonFrame()), instance + 1);
    for (uint64_t i = 0; i < 50; ++i) {
        EXPECT_EQ(resultU64(fast.readU64JsonFrame()), i);
    }
}

// Sends a registration with a channelId of its own and examines two things: the form of the
// answer, where integers now arrive as objects, and the message that the router received.
TEST_F(ServerTest, RegistrationCarriesTheChannelAndSwitchesIntegerObjects) {
    const uint16_t port = start();
    TestClient client(port);
    client.send(kConnectJson);
    ASSERT_EQ(client.take(hs::kSuccessReply.size()), hs::kSuccessReply);
    // A registration that names a channel of its own gets the connection's channel in that place.
    client.send(u64JsonFrame(registration(0xFFFFFFFF00000001, "channelId", true)));
    const std::string answer = client.readJsonFrame();
    EXPECT_NE(answer.find("__KovaU64H"), std::string::npos) << answer;

    // The registration is the latest message the router has seen, so the rewritten form is the
    // last element here.
    const std::vector<std::vector<uint64_t>> routed = router.routed();
    ASSERT_FALSE(routed.empty());
    KovaReceivedRequest rewritten(routed.back().data(), routed.back().size());
    std::vector<std::string> names;
    std::string name;
    KovaValue value;
    while (rewritten.params().nextMember(name, value)) {
        names.push_back(name);
    }
    // The order is part of the check. The server's channel stands in the place of the one that the
    // client supplied, and the members after it are kept.
    EXPECT_EQ(names, (std::vector<std::string>{"instId", "instName", "channelId", "__sendIntegersAsObjects"}));
    uint64_t channel = 0;
    // The router must know the number found here as a channel, and it must not be 99, the value
    // that registration() put in.
    rewritten.getArg(KovaU64JsonStringConstant("channelId"), channel);
    EXPECT_EQ(router.channelInfos().count(channel), 1u);
    EXPECT_NE(channel, 99u);
}

// Each bad head gets a fixed reply followed by a close. Waiting for the close first makes the
// comparison cover everything the server sent, so extra bytes after the reply would fail it too.
TEST_F(ServerTest, RefusalsArriveByteForByteAndNothingIsRouted) {
    const uint16_t port = start();
    struct Case {
        std::string head;
        std::string_view reply;
    };
    // The last row has no blank line to end its head. The server must refuse it because of its
    // 70000 spaces instead of collecting input for ever.
    const Case cases[] = {
        {"CONNECT /x KovaRpc/1.0\r\n\r\n", hs::kReplyNotFound},
        {"CONNECT / KovaRpc/2.0\r\n\r\n", hs::kReplyVersion},
        {"PUT / HTTP/1.1\r\n\r\n", hs::kReplyMethod},
        {"\r\n\r\n", hs::kReplyMissingStartLine},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: x\r\nSec-WebSocket-Protocol: KovaJson\r\n\r\n",
         hs::kReplyNoFormat},
        // What a browser page would send: refused, and its body never reaches the router.
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\nContent-Length: 77\r\n\r\n"
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"plugin_load\",\"params\":{\"path\":\"/tmp/x\"}}",
         hs::kReplyMethod},
        {"CONNECT / KovaRpc/1.0" + std::string(70000, ' '), hs::kReplyInvalidStartLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 40));
        TestClient client(port);
        ASSERT_TRUE(client.send(c.head));
        EXPECT_TRUE(client.waitForClose());
        EXPECT_EQ(client.received, c.reply);
    }
    EXPECT_TRUE(router.routed().empty());
}

// A POST as the very first bytes is served without the CONNECT exchange. The header name is
// written in lower case on purpose, since HTTP header names do not depend on case.
TEST_F(ServerTest, HttpClientsPostWithoutHandshake) {
    const uint16_t port = start();
    TestClient client(port);
    const std::string body =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"instanceRegistry_registerInstance\",\"params\":{\"instId\":0,"
        "\"instName\":\"http\"}}";
    client.send("POST / HTTP/1.1\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(client.fill(1));
    // Asks for one byte more than is already there, again and again, until the end of the head has
    // arrived. A failed fill ends the loop, so a closed connection or a timeout cannot keep it
    // running.
    while (client.received.find("\r\n\r\n") == std::string::npos && client.fill(client.received.size() + 1)) {
    }
    EXPECT_EQ(client.received.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: ", 0), 0u)
        << client.received;
}

// Sends several damaged messages in a single write, followed by one good ping. The order of the
// replies then shows which of them were answered and that the connection survived them all.
TEST_F(ServerTest, MalformedRequestsGetOneErrorEachAndTheConnectionGoesOn) {
    const uint16_t port = start();
    TestClient client(port);
    const uint64_t instance = connectAndRegister(client);
    const uint64_t id = (instance << 32) | 9;
    std::vector<uint64_t> truncated = request("instance_ping", 1, id, 1);
    truncated.pop_back();  // the header claims one word more than the frame holds
    std::string lying = u64JsonFrame(request("instance_ping", 1, id + 1, 1));
    // Lowers the length stored in the frame by 4, and the line below removes four bytes to match,
    // leaving the frame's last byte in place. The frame is therefore consistent as a frame, and
    // the error lies in its length alone, which is no multiple of the 8 bytes of a word.
    lying[12] = static_cast<char>(lying[12] - 4);  // not a whole number of words
    lying.erase(lying.size() - 5, 4);
    client.send(
        u64JsonFrame(truncated) + lying +
        jsonFrame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id + 2) + ",\"method\":\"x\",\"params\":[1]}") +
        jsonFrame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id + 3) + ",\"method\":") +  // no answer
        u64JsonFrame(request("test_throw", 1, id + 5, 0)) +  // the router throws: logged, not answered
        u64JsonFrame(request("instance_ping", 1, id + 4, 44)));
    // Errors are expected for the first three ids. The unfinished JSON (id + 3) and the throwing
    // call (id + 5) have no answer, so the next frame after this loop must already be the ping's
    // 44.
    for (uint64_t expected : {id, id + 1, id + 2}) {
        const std::vector<uint64_t> error = client.readU64JsonFrame();
        ASSERT_GT(error.size(), 3u);
        EXPECT_EQ(error[1], expected);
        EXPECT_EQ(errorCode(error), E_malformatted_request);
    }
    EXPECT_EQ(resultU64(client.readU64JsonFrame()), 44u);
}

// Covers an orderly close and a reset of the connection. In both cases the caller that still waits
// for an answer from this client must be given one with E_not_connected.
TEST_F(ServerTest, AClientThatVanishesAnswersItsWaitingCallersOnce) {
    const uint16_t port = start();
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        auto client = std::make_unique<TestClient>(port);
        const uint64_t instance = connectAndRegister(*client);
        // Each round has its own id, as waitForResponse could otherwise return the answer of the
        // round before.
        const uint64_t id = (kTestCaller << 32) | (reset ? 2 : 1);
        router.deliverToInstance(instance, request("instance_ping", instance, id, 1).data());
        if (reset) {
            // Closing with the request unread makes the system reset the connection.
            ASSERT_TRUE(client->socket.awaitReadable(10s).ok());
        } else {
            ASSERT_FALSE(client->readU64JsonFrame().empty());
        }
        client.reset();
        const std::vector<uint64_t> answer = router.waitForResponse(id, 10s);
        EXPECT_EQ(errorCode(answer), E_not_connected);
        KovaU64JsonReader reader(answer.data(), answer.data() + answer.size());
        KovaDecodedResponse decoded = reader.readResponse();
        KovaU64JsonReader payload = decoded.payload();
        EXPECT_EQ(payload.readString(), "Connection lost while waiting for a response (requestId=0x80000000" +
                                            std::string(reset ? "2" : "1") + ", callerInstId=8)");
        EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.instanceCount() == 0 && r.channelCount() == 0; }));
        // Sending to the instance now finds no channel; nothing more is answered.
        EXPECT_FALSE(router.deliverToInstance(instance, request("instance_ping", instance, id, 1).data()));
    }
}

// The client sends its messages and ends its sending side at once. The bytes before the end must
// be handled before the connection is taken down.
TEST_F(ServerTest, FramesSentBeforeAHalfCloseAreStillHandled) {
    const uint16_t port = start();
    TestClient client(port);
    // The messages go out before an answer can be read, so the id is assumed: the first client of
    // a fresh router gets this number.
    const uint64_t instance = TestRouter::kFirstClientInstance;
    client.send(std::string(kConnect) + u64JsonFrame(registration(0xFFFFFFFF00000001)) +
                u64JsonFrame(request("instance_ping", 1, (instance << 32) | 1, 6)));
    client.socket.shutdown(os::ShutdownMode::send);
    // Two messages are due, the registration and the ping. Waiting for the channel's removal as
    // well shows that the half-close ended the connection without further action by the client.
    EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.routedCount() == 2 && r.channelCount() == 0; }));
    EXPECT_TRUE(client.waitForClose());
    const std::vector<std::vector<uint64_t>> routed = router.routed();
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(KovaReceivedRequest(routed[1].data(), routed[1].size()).method(), "instance_ping");
}

TEST_F(ServerTest, StoppingTheServerAnswersWaitingCallers) {
    const uint16_t port = start();
    TestClient client(port);
    const uint64_t instance = connectAndRegister(client);
    const uint64_t id = (kTestCaller << 32) | 3;
    router.deliverToInstance(instance, request("instance_ping", instance, id, 1).data());
    // Reading the request proves that it has left the server, so it is truly waiting for its
    // answer when the server is destroyed on the next line.
    ASSERT_FALSE(client.readU64JsonFrame().empty());
    server.reset();
    // The answer must come from the server's own shutdown, as the client was asked but did not
    // reply.
    EXPECT_EQ(errorCode(router.waitForResponse(id, 10s)), E_not_connected);
    EXPECT_TRUE(client.waitForClose());
    EXPECT_EQ(router.channelCount(), 0u);
}

// Requests the stop from inside a routed call, that is, on the thread that serves the connections.
// It also affects a client that had no part in the call.
TEST_F(ServerTest, StopFromTheEventThreadClosesConnectionsAndFreesThePort) {
    const uint16_t port = start();
    TestClient client(port);
    const uint64_t instance = connectAndRegister(client);
    TestClient other(port);
    connectAndRegister(other);
    // Written by the event thread and read by the test thread, hence atomic.
    std::atomic<bool> onEventThread{false};
    router.onStop = [&] {
        onEventThread = server->isEventThread();
        // The hook asks for the stop and returns, so that the event thread can leave the call and
        // carry it out. Waiting here for the stop to finish would make the thread wait for itself.
        server->requestStop();
    };
    client.send(u64JsonFrame(request("tcpServer_stop", 1, (instance << 32) | 1, 0, false)));
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(other.waitForClose());
    EXPECT_TRUE(onEventThread);
    os::Socket again;
    // Listening on the same port succeeds only if the server has given up its listener, although
    // the server object still exists.
    EXPECT_TRUE(again.listenTcp({os::Ipv4Address::loopback(), port}).ok());
    EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.channelCount() == 0; }));
    server.reset();  // later, on another thread, as the global instance does
}

using CommandRun = dovtest::HostCommandRun;

CommandRun run(const std::string& command) {
    return dovtest::runHostCommand(command);
}

// Leaves the protocol to an independent client program. Both its exit status and its output are
// checked, since the word FAIL counts as an error even if the status is 0. Without python3 the
// test is skipped.
TEST_F(ServerTest, APythonClientSpeaksEveryFraming) {
    if (!dovtest::hostCommandRuns("python3")) {
        GTEST_SKIP() << "python3 cannot be started from this program";
    }
    const uint16_t port = start();
    const CommandRun client = run("python3 " + dovtest::shellWord(DOV_KOVA_TRANSPORT_TEST_DIR "/framings_client.py") +
                                  " " + std::to_string(port));
    EXPECT_EQ(client.status, 0) << client.output;
    EXPECT_EQ(client.output.find("FAIL"), std::string::npos) << client.output;
}

TEST_F(ServerTest, AnHttpClientGetsAnAnswerToEveryCallOnItsConnection) {
    if (!dovtest::hostCommandRuns("python3")) {
        GTEST_SKIP() << "python3 cannot be started from this program";
    }
    const uint16_t port = start();
    const CommandRun client = run("python3 " + dovtest::shellWord(DOV_KOVA_TRANSPORT_TEST_DIR "/http_client.py") + " " +
                                  std::to_string(port));
    EXPECT_EQ(client.status, 0) << client.output;
    EXPECT_EQ(client.output.find("FAIL"), std::string::npos) << client.output;
    // The call made before the registration is refused, not made.
    for (const std::vector<uint64_t>& message : router.routed()) {
        // Id 7 belongs to the call the script makes before it registers, so it must not show up
        // among the routed messages.
        EXPECT_NE(message[1], 7u);
    }
}

// The same request is sent twice with curl, and the second time with an Origin header as a browser
// page would add. The first must register, and the second must be refused before it reaches the
// router.
TEST_F(ServerTest, CurlRegistersButNotAsABrowserPage) {
    if (!dovtest::hostCommandRuns("curl")) {
        GTEST_SKIP() << "curl is not installed";
    }
    const uint16_t port = start();
    const std::string curl = "curl -s --max-time 10 -X POST http://127.0.0.1:" + std::to_string(port) +
                             "/ -d '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"instanceRegistry_registerInstance\","
                             "\"params\":{\"instId\":0,\"instName\":\"curl\"}}'";
    const CommandRun plain = run(curl);
    EXPECT_NE(plain.output.find("\"instId\":100"), std::string::npos) << plain.output;
    const size_t routedBefore = router.routed().size();
    // With --http0.9, curl also accepts a reply that does not begin with an HTTP status line;
    // otherwise it would withhold the refusal's text from the check below.
    const CommandRun page = run(curl + " --http0.9 -H 'Origin: null'");
    EXPECT_NE(page.output.find("405 Method Not Allowed"), std::string::npos) << page.output;
    EXPECT_EQ(router.routed().size(), routedBefore);
}

// Builds a message without setting a request id, which makes it a notification: no answer is owed
// for it. The sequence number lets the receiver verify the order, and the data sets the size.
std::vector<uint64_t> bulkNotification(uint64_t target, uint64_t sequence, const std::string& data) {
    KovaU64JsonWriter writer;
    {
        KovaRequestWriter notification(writer, "bulk_data", target);
        notification.params().member("seq").putU64(sequence);
        notification.params().member("data").putString(data);
        notification.finish();
    }
    return writer.words();
}

// Fills the connection of a client that does not read, and checks that the sending thread is the
// only one that waits. The three rounds end that wait in different ways, and in each the thread
// must come free.
TEST_F(ServerTest, ASlowReaderHoldsOnlyItsSenderUntilItReadsClosesOrTheServerStops) {
    ScopedSendLimit limit("0x100000");
    const uint16_t port = start();
    // More than the system can buffer on loopback, so the sender must wait for the reader.
    constexpr uint64_t kMessages = 256;
    // 256 messages of 256 KiB make 64 MiB, against a send limit of 0x100000 bytes, or 1 MiB.
    const std::string data(256 * 1024, 'd');
    for (const char* ending : {"read", "close", "stop"}) {
        SCOPED_TRACE(ending);
        TestClient slow(port);
        const uint64_t instance = connectAndRegister(slow);
        TestClient other(port);
        const uint64_t otherInstance = connectAndRegister(other);
        std::atomic<uint64_t> delivered{0};
        // This local thread hides the fixture's request sender of the same name.
        std::thread sender([&] {
            for (uint64_t i = 0; i < kMessages; ++i) {
                router.deliverToInstance(instance, bulkNotification(instance, i, data).data());
                ++delivered;
            }
        });
        // These pings run while the other thread is stuck. They would time out if the waiting
        // sender held a lock or a thread that the second client needs.
        for (uint64_t k = 0; k < 5; ++k) {
            other.send(u64JsonFrame(request("instance_ping", 1, (otherInstance << 32) | k, k)));
            EXPECT_EQ(resultU64(other.readU64JsonFrame()), k);
        }
        // Fewer deliveries than messages shows that the sender was really made to wait. Without
        // that, the three endings would prove nothing.
        EXPECT_LT(delivered.load(), kMessages);
        if (std::string_view(ending) == "read") {
            for (uint64_t i = 0; i < kMessages; ++i) {
                const std::vector<uint64_t> frame = slow.readU64JsonFrame();
                ASSERT_FALSE(frame.empty()) << i;
                KovaReceivedRequest received(frame.data(), frame.size());
                uint64_t sequence = ~uint64_t{0};
                std::string text;
                received.getArg(KovaU64JsonStringConstant("seq"), sequence);
                received.getArg(KovaU64JsonStringConstant("data"), text);
                ASSERT_EQ(sequence, i);
                ASSERT_EQ(text, data);
            }
        } else if (std::string_view(ending) == "close") {
            slow.socket.close();
        } else {
            // This ending has to be the last of the three, because no later round could connect
            // after it.
            server.reset();
        }
        // The join returns once the sender's loop has run to its end, so a sender that was not
        // freed would leave the test hanging here.
        sender.join();
    }
}

TEST_F(ServerTest, AClientThatSendsWithoutReadingIsHeldBackAndLosesNoAnswer) {
    // The answers that wait for it hold the client back, however far the answers owed to it reach past its limit.
    struct Case {
        const char* limit;
        uint64_t requests;
        uint64_t answerBytes;
    };
    const uint16_t port = start();
    // The answers add up to about 62 MiB in the first case (1000 of 64 KiB) and about 20 MB in the
    // second (20000 of 1 KiB). One has few large answers, the other many small ones.
    for (const Case& c : {Case{"0x100000", 1000, 0x10000}, Case{"0", 20000, 0x400}}) {
        SCOPED_TRACE(c.limit);
        // The limit has to be set before the client connects, since it applies to connections made
        // while it lives.
        ScopedSendLimit limit(c.limit);
        TestClient greedy(port);
        const uint64_t instance = connectAndRegister(greedy);
        TestClient other(port);
        const uint64_t otherInstance = connectAndRegister(other);
        // Far more answers than the system's buffers hold.
        std::string burst;
        for (uint64_t i = 0; i < c.requests; ++i) {
            burst += u64JsonFrame(request("test_bulk", 1, (instance << 32) | i, c.answerBytes));
        }
        const size_t before = router.routed().size();
        std::atomic<bool> sent{false};
        // Sending needs a thread of its own. When the server stops reading, this send blocks, and
        // it can finish only after the loop below has begun to take the answers.
        std::thread writer([&] { sent = greedy.send(burst); });
        // The server goes on serving others while the greedy client reads nothing.
        for (uint64_t k = 0; k < 5; ++k) {
            other.send(u64JsonFrame(request("instance_ping", 1, (otherInstance << 32) | k, k)));
            EXPECT_EQ(resultU64(other.readU64JsonFrame()), k);
        }
        // Bounded by what the system buffers of the answers, a small part of them.
        EXPECT_LT(router.routed().size() - before, c.requests / 4) << "requests were read without limit";
        for (uint64_t i = 0; i < c.requests; ++i) {
            const std::vector<uint64_t> answer = greedy.readU64JsonFrame();
            ASSERT_GT(answer.size(), 3u) << i;
            // The answers have to arrive complete and in the order of the requests, so holding the
            // client back must neither drop nor reorder them.
            ASSERT_EQ(answer[1], (instance << 32) | i);
            ASSERT_EQ(errorCode(answer), 0) << i;
        }
        writer.join();
        EXPECT_TRUE(sent.load());
    }
}

// Lets a caller send many requests to a client that does not reply, followed by one call to
// instance 1. Once the requests have been handed to the silent client they are its debt, and they
// must no longer count against the caller.
TEST_F(ServerTest, RequestsOwedByASilentClientHoldUpNoOtherCallOfTheirSender) {
    const uint16_t port = start();
    // The requests reach the silent client at once, or only after a while, as from a busy simulation thread.
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "later" : "at once");
        if (later) {
            // Holding has to begin before the burst is sent, or part of it would reach the silent
            // client straight away.
            router.holdRequestsToClients();
        }
        TestClient caller(port);
        const uint64_t instance = connectAndRegister(caller);
        TestClient silent(port);
        const uint64_t silentInstance = connectAndRegister(silent);
        // More requests than a client may have answers owed by the process, all for a client that neither reads
        // nor answers.
        constexpr uint64_t kOwed = 100;
        std::string burst;
        for (uint64_t i = 0; i < kOwed; ++i) {
            burst += u64JsonFrame(request("instance_ping", silentInstance, (instance << 32) | i, i));
        }
        const size_t before = router.routed().size();
        ASSERT_TRUE(caller.send(burst));
        // The burst uses the lower halves 0 to 99, so 100 is the first free one and identifies
        // this call among the replies.
        const uint64_t call = (instance << 32) | kOwed;
        caller.send(u64JsonFrame(request("instance_ping", 1, call, 77)));
        if (later) {
            // Until they reach the silent client, the process owes them, and the caller is held back.
            ASSERT_TRUE(router.waitUntil(
                [&](TestRouter& r) { return r.routedCount() >= before + impl::KovaHoldBack::kMaxOwedRequests; }));
            router.releaseRequestsToClients();
        }
        const std::vector<uint64_t> answer = caller.readU64JsonFrame();
        ASSERT_GT(answer.size(), 3u) << "the call to instance 1 was never answered";
        EXPECT_EQ(answer[1], call);
        EXPECT_EQ(resultU64(answer), 77u);
        // What the silent client owes is still owed: its leaving answers every request once.
        router.waitUntilReleased();
        silent.socket.close();
        // A set drops duplicates. 100 answers with 100 distinct ids, the highest of them 99, mean
        // that each request was answered exactly once. Their order is left open.
        std::set<uint64_t> cancelled;
        for (uint64_t i = 0; i < kOwed; ++i) {
            const std::vector<uint64_t> lost = caller.readU64JsonFrame();
            ASSERT_GT(lost.size(), 3u) << i;
            EXPECT_EQ(errorCode(lost), E_not_connected);
            cancelled.insert(lost[1] & 0xFFFFFFFF);
        }
        EXPECT_EQ(cancelled.size(), kOwed);
        EXPECT_EQ(*cancelled.rbegin(), kOwed - 1);
    }
}

// A thread that drains a queue of many messages, as the simulation thread does when a client that left had taken
// thousands of requests, must not make a system call for each: on some platforms each costs far more than routing
// the message, and everyone queued behind the run waits for all of them.
TEST_F(ServerTest, ARunOfDeliveriesFromAnotherThreadLeavesTheSocketInOneSend) {
    // Three clients have separate roles: caller makes the requests, reader receives them, and
    // holder keeps the event thread busy, so that whatever reaches reader was sent by the
    // delivering thread.
    const uint16_t port = start();
    EventThreadHold hold(router);
    TestClient caller(port);
    const uint64_t callerInstance = connectAndRegister(caller);
    TestClient reader(port);
    const uint64_t readerInstance = connectAndRegister(reader);
    TestClient holder(port);
    const uint64_t holderInstance = connectAndRegister(holder);
    router.holdRequestsToClients();
    constexpr uint64_t kRun = impl::KovaHoldBack::kMaxOwedRequests;  // as many as the caller may have owed
    std::string burst;
    for (uint64_t i = 0; i < kRun; ++i) {
        burst += u64JsonFrame(request("instance_ping", readerInstance, (callerInstance << 32) | i, i));
    }
    ASSERT_TRUE(caller.send(burst));
    // The whole run must be waiting in the router before the event thread is stopped, since that
    // thread is needed to read the burst.
    ASSERT_TRUE(router.waitUntil([&](TestRouter& r) { return r.heldCount() == kRun; }));
    // The event thread is held inside a call, so that the delivering thread alone can send.
    ASSERT_TRUE(holder.send(u64JsonFrame(request("tcpServer_stop", 1, (holderInstance << 32) | 1, 0))));
    ASSERT_TRUE(hold.waitUntilHeld());
    // Before the last delivery, only the first of the run has been sent: at once, as a lone message would be.
    const size_t frameBytes = u64JsonFrame(request("instance_ping", readerInstance, callerInstance << 32, 0)).size();
    // Both flags start with the value that fails the test, so a callback that is not run cannot
    // pass for a good result.
    bool firstArrived = false;
    bool moreArrived = true;
    router.releaseRequestsToClients([&] {
        // A timeout of 0 ms looks only at what has already arrived. The second call asks for one
        // byte beyond the first message, so it succeeds if anything of a second message has been
        // sent.
        firstArrived = reader.fill(frameBytes, 0ms);
        moreArrived = reader.fill(frameBytes + 1, 0ms);
    });
    router.waitUntilReleased();
    // The last delivery of the run sent the whole run, in order, without the event thread.
    for (uint64_t i = 0; i < kRun; ++i) {
        const std::vector<uint64_t> message = reader.readU64JsonFrame();
        ASSERT_GT(message.size(), 1u) << i;
        ASSERT_EQ(message[1], (callerInstance << 32) | i);
    }
    EXPECT_TRUE(firstArrived);
    EXPECT_FALSE(moreArrived) << "the deliveries before the last were sent one by one";
    // The event thread has to be let go before the holder's answer is read, because it is still
    // inside the call that this answer belongs to.
    hold.release();
    const std::vector<uint64_t> stopped = holder.readU64JsonFrame();
    ASSERT_GT(stopped.size(), 1u);
    EXPECT_EQ(stopped[1], (holderInstance << 32) | 1);
}

// Brings a client to the limit of owed requests and checks three things: its further requests stay
// back, its responses still get through, and the requests kept back go on in their original order
// after the release.
TEST_F(ServerTest, AHeldClientHasItsAnswersReadAndItsRequestsHandedOnInOrderOnceFreed) {
    constexpr uint64_t kOwed = impl::KovaHoldBack::kMaxOwedRequests;
    const uint16_t port = start();
    TestClient held(port);
    const uint64_t instance = connectAndRegister(held);
    const uint64_t id = instance << 32;
    // As many calls as may be owed, then three more and a notification behind them, which wait aside in order.
    std::string burst;
    for (uint64_t i = 0; i < kOwed; ++i) {
        burst += u64JsonFrame(request("test_wait", 1, id | i, 0));
    }
    // These ids follow directly on those of the waiting calls, from id | kOwed to id | (kOwed +
    // 2), which lets the checks below pick them out by comparing numbers.
    for (uint64_t i = 0; i < 3; ++i) {
        burst += u64JsonFrame(request("instance_ping", 1, id | (kOwed + i), i));
    }
    burst += u64JsonFrame(bulkNotification(1, 9, "behind"));
    ASSERT_TRUE(held.send(burst));
    // From here on the client owes nothing more and may ask nothing more: the router holds as many
    // of its calls as are allowed.
    ASSERT_TRUE(router.waitUntil([&](TestRouter& r) { return r.waitCount() == kOwed; }));
    // Asked while it is held, it answers, and its answer is read and reaches the caller.
    const uint64_t asked = (kTestCaller << 32) | 7;
    router.deliverToInstance(instance, request("instance_ping", instance, asked, 5).data());
    const std::vector<uint64_t> question = held.readU64JsonFrame();
    ASSERT_GT(question.size(), 1u);
    ASSERT_EQ(question[1], asked);
    // A response put together by hand: the header with its kind and a length of 5 words, the
    // request id, the caller, the error code 0, and the result 55.
    held.send(u64JsonFrame({u64json::messageHeader(u64json::kResponseKind, 5), asked, kTestCaller, 0, 55}));
    EXPECT_EQ(resultU64(router.waitForResponse(asked, 10s)), 55u);
    // Counts the three pings by their ids. The kind has to be checked as well, because a response
    // carries the same id as its request and would be counted too.
    const auto pingsRouted = [&] {
        size_t count = 0;
        for (const std::vector<uint64_t>& message : router.routed()) {
            count += u64json::topByte(message[0]) != u64json::kResponseKind && message[1] >= (id | kOwed) &&
                             message[1] < (id | (kOwed + 3))
                         ? 1
                         : 0;
        }
        return count;
    };
    // The client's answer above came later in its stream than the pings and has already been
    // routed. Their absence therefore shows that they were set aside, not merely that they had yet
    // to be read.
    EXPECT_EQ(pingsRouted(), 0u) << "a held client's requests went on";
    // Freed as its calls are answered, it has the ones kept aside handed on in the order it made them.
    router.releaseWaits();
    std::set<uint64_t> answered;
    uint64_t nextPing = 0;
    for (uint64_t i = 0; i < kOwed + 3; ++i) {
        const std::vector<uint64_t> answer = held.readU64JsonFrame();
        ASSERT_GT(answer.size(), 3u) << i;
        answered.insert(answer[1]);
        // Answers to the waiting calls may be mixed among those to the pings, so the order is
        // checked for the pings alone, with nextPing as the one due.
        if (answer[1] >= (id | kOwed)) {
            EXPECT_EQ(answer[1], id | (kOwed + nextPing));
            EXPECT_EQ(resultU64(answer), nextPing);
            ++nextPing;
        }
    }
    EXPECT_EQ(answered.size(), kOwed + 3);
    // The notification went on after the requests before it.
    ASSERT_TRUE(router.waitUntil([&](TestRouter& r) { return r.lastNotificationAt() != 0; }));
    // The router's list keeps the order of routing. The loop below notes the last position of a
    // ping and of the notification, and comparing the two shows which was handed on later.
    const std::vector<std::vector<uint64_t>> routed = router.routed();
    size_t lastPing = 0;
    size_t notification = 0;
    for (size_t i = 0; i < routed.size(); ++i) {
        const unsigned kind = u64json::topByte(routed[i][0]);
        lastPing = kind == u64json::kRequestKind && routed[i][1] >= (id | kOwed) ? i : lastPing;
        notification = kind == u64json::kNotificationKind ? i : notification;
    }
    EXPECT_GT(notification, lastPing);
    router.releaseWaits();
}

// Fills a client's allowance until the server stops reading its socket, then closes the client or
// ends its sending. The end of the stream lies behind unread data, yet the server has to notice
// it.
TEST_F(ServerTest, AClientReadNoFurtherIsStillSeenToCloseOrEndItsSending) {
    constexpr uint64_t kOwed = impl::KovaHoldBack::kMaxOwedRequests;
    const uint16_t port = start();
    for (os::ShutdownMode ending : {os::ShutdownMode::both, os::ShutdownMode::send}) {
        SCOPED_TRACE(ending == os::ShutdownMode::both ? "closed" : "half-closed");
        TestClient held(port);
        const uint64_t instance = connectAndRegister(held);
        // Earlier rounds have already unregistered channels, so the check needs the count from
        // before this ending.
        const int unregisteredBefore = unregisteredSoFar();
        // Owed calls, then more than may be kept aside: the rest stays in the socket.
        std::string burst;
        for (uint64_t i = 0; i < 3 * kOwed; ++i) {
            // The first third are calls that the router keeps waiting, which uses up the
            // allowance. The other two thirds are pings that can then not be handed on.
            burst += u64JsonFrame(request(i < kOwed ? "test_wait" : "instance_ping", 1, (instance << 32) | i, i));
        }
        ASSERT_TRUE(held.send(burst));
        ASSERT_TRUE(router.waitUntil([&](TestRouter& r) { return r.waitCount() == kOwed; }));
        if (ending == os::ShutdownMode::both) {
            held.socket.close();
        } else {
            held.socket.shutdown(os::ShutdownMode::send);
        }
        EXPECT_TRUE(router.waitUntil([&](TestRouter& r) { return r.unregistered() > unregisteredBefore; }))
            << "the end of a client read no further was never seen";
        // The next round again waits for exactly kOwed waiting calls, so those of this round have
        // to be let go first.
        router.releaseWaits();
    }
}

// Floods a client that does not read, first from one connection and then from three. The server
// must go on serving others, close the silent client in the end, and see to it that each flooding
// request is answered with an error.
TEST_F(ServerTest, FloodingAClientThatNeverReadsClosesItAndFreezesNothing) {
    ScopedSendLimit limit("0x100000");
    const uint16_t port = start();
    // Several flooders together, each with far more requests than the send limit and the system's buffers hold.
    for (uint64_t flooders : {1, 3}) {
        SCOPED_TRACE(flooders);
        TestClient silent(port);
        const uint64_t silentInstance = connectAndRegister(silent);
        TestClient other(port);
        const uint64_t otherInstance = connectAndRegister(other);
        const int unregisteredBefore = unregisteredSoFar();
        // The instance, the burst and the request count are settled before the writer starts, so
        // the thread can read them without a lock. The three flags change while it runs and are
        // atomic.
        struct Flooder {
            explicit Flooder(uint16_t port) : client(port) {}
            TestClient client;
            uint64_t instance = 0;
            std::string burst;
            uint64_t requests = 0;
            std::atomic<bool> stalled{false};
            std::atomic<bool> ended{false};
            std::atomic<bool> sent{false};
            std::thread writer;
        };
        std::vector<std::unique_ptr<Flooder>> floods;
        std::atomic<bool> stop{false};
        // A failed assertion leaves the test early, and destroying a std::thread that can still be
        // joined ends the program. This guard prevents that by stopping and joining the writers.
        // It is declared after floods and stop so that it is destroyed before them.
        struct JoinWriters {
            std::vector<std::unique_ptr<Flooder>>& floods;
            std::atomic<bool>& stop;
            ~JoinWriters() {
                stop = true;
                for (auto& flood : floods) {
                    if (flood->writer.joinable()) {
                        flood->writer.join();
                    }
                }
            }
        } joinWriters{floods, stop};
        // 16 MiB in total, shared among the flooders: with three of them each sends about 5.3 MiB,
        // which is still well above the 1 MiB limit.
        constexpr uint64_t kFloodBytes = 16 * 0x100000;
        for (uint64_t f = 0; f < flooders; ++f) {
            auto flood = std::make_unique<Flooder>(port);
            flood->instance = connectAndRegister(flood->client);
            while (flood->burst.size() < kFloodBytes / flooders) {
                flood->burst += u64JsonFrame(request("instance_ping", silentInstance,
                                                     (flood->instance << 32) | flood->requests, flood->requests));
                ++flood->requests;
            }
            floods.push_back(std::move(flood));
        }
        for (auto& flood : floods) {
            // The capture refers to the object behind the pointer. It stays valid while the test
            // runs, because the vector keeps owning it and is not changed after this point.
            flood->writer = std::thread([&stop, &flood = *flood] {
                // Sends as the server takes the bytes; a server that takes nothing for a while holds this client back.
                constexpr auto kStall = std::chrono::seconds(1);
                size_t done = 0;
                auto progress = std::chrono::steady_clock::now();
                while (done < flood.burst.size() && !stop.load()) {
                    const os::SocketResult result =
                        flood.client.socket.send(flood.burst.data() + done, flood.burst.size() - done);
                    if (result.ok()) {
                        done += result.bytes;
                        progress = std::chrono::steady_clock::now();
                    } else if (result.status == os::SocketStatus::wouldBlock) {
                        flood.client.socket.awaitWritable(100ms);
                        if (std::chrono::steady_clock::now() - progress > kStall) {
                            // Stalling is noted, but the loop goes on. The writer keeps trying,
                            // since the server takes more bytes once the silent client has been
                            // closed.
                            flood.stalled = true;
                        }
                    } else {
                        break;
                    }
                }
                // Set before ended, so whoever sees the writer as ended also finds the final value
                // here.
                flood.sent = done == flood.burst.size();
                flood.ended = true;
            });
        }
        // The others, the stand-in for the engine among them, are served all the while, until the floods stand still
        // or are all sent.
        const auto allStill = [&] {
            return std::all_of(floods.begin(), floods.end(),
                               [](const auto& f) { return f->stalled.load() || f->ended.load(); });
        };
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        // Runs until each flood stands still or has ended, but for at least five pings, so that a
        // flood that is over at once does not leave the check empty.
        for (uint64_t k = 0; !allStill() || k < 5; ++k) {
            const uint64_t call = (otherInstance << 32) | k;
            other.send(u64JsonFrame(request("instance_ping", 1, call, k)));
            const std::vector<uint64_t> answer = other.readU64JsonFrame();
            ASSERT_GT(answer.size(), 3u) << "the call to instance 1 was never answered; the server is frozen";
            ASSERT_EQ(answer[1], call);
            ASSERT_EQ(resultU64(answer), k);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the floods never stood still";
        }
        TestClient late(port);
        EXPECT_NE(connectAndRegister(late), ~uint64_t{0}) << "a new client was not served";
        // The server closed the silent client once more than its bound waited for it, and removed its channel.
        EXPECT_TRUE(router.waitUntil([&](TestRouter& r) { return r.unregistered() > unregisteredBefore; }));
        // Its leaving answered what it was sent; the rest went to an instance that is no more.
        for (auto& flood : floods) {
            std::set<uint64_t> answered;
            for (uint64_t i = 0; i < flood->requests; ++i) {
                const std::vector<uint64_t> lost = flood->client.readU64JsonFrame();
                ASSERT_GT(lost.size(), 3u) << i;
                const int32_t code = errorCode(lost);
                // Two codes are possible: E_not_connected for requests that had reached the client
                // before it was closed, and E_unknown_instance_id for those that came after its
                // instance was removed.
                ASSERT_TRUE(code == E_not_connected || code == E_unknown_instance_id) << code;
                answered.insert(lost[1] & 0xFFFFFFFF);
            }
            EXPECT_EQ(answered.size(), flood->requests);
            // The writer is joined after the answers have been read, because unread answers hold a
            // client back and would keep its writer from finishing.
            flood->writer.join();
            EXPECT_TRUE(flood->sent.load());
        }
    }
}

TEST_F(ServerTest, AClientWithManyFramesBufferedDelaysAnotherClientsCallByFewOfThem) {
    const uint16_t port = start();
    TestClient flooder(port);
    const uint64_t flooderInstance = connectAndRegister(flooder);
    TestClient other(port);
    const uint64_t otherInstance = connectAndRegister(other);
    // The flooder's frames arrive in one write; the event thread is held inside the first of them until the other
    // client's call waits in the kernel too.
    EventThreadHold hold(router);
    constexpr uint64_t kFlood = 5000;
    // The first frame is the call that holds the event thread. It uses the lower half 1, so the
    // pings behind it start at 2.
    std::string burst = u64JsonFrame(request("tcpServer_stop", 1, (flooderInstance << 32) | 1, 0));
    for (uint64_t i = 0; i < kFlood; ++i) {
        burst += u64JsonFrame(request("instance_ping", 1, (flooderInstance << 32) | (i + 2), i));
    }
    ASSERT_TRUE(flooder.send(burst));
    ASSERT_TRUE(hold.waitUntilHeld());
    const uint64_t call = (otherInstance << 32) | 1;
    ASSERT_TRUE(other.send(u64JsonFrame(request("instance_ping", 1, call, 77))));
    // Both clients have data waiting by now. What follows depends on how the server divides its
    // time between them, not on which of them was faster.
    hold.release();
    const std::vector<uint64_t> answer = other.readU64JsonFrame();
    ASSERT_GT(answer.size(), 3u);
    EXPECT_EQ(answer[1], call);
    // The other client's call waits for a slice of the flood in each of at most two passes, not for all that one
    // read brought in.
    size_t floodBefore = 0;
    // Walks through the routed messages in order up to the other client's call and counts those
    // whose id carries the flooder's instance.
    for (const std::vector<uint64_t>& message : router.routed()) {
        if (message.size() > 1 && message[1] == call) {
            break;
        }
        floodBefore += message.size() > 1 && (message[1] >> 32) == flooderInstance ? 1 : 0;
    }
    EXPECT_LE(floodBefore, 2 * impl::KovaRpcAdapterSocket::kMaxFramesPerPass) << "of " << kFlood;
}

// Sends the calls over one connection while their ids name the client of another as the caller.
// The sending connection must not be charged for answers that leave elsewhere; otherwise it would
// be held back for good.
TEST_F(ServerTest, CallsAnsweredOnAnotherConnectionOfTheCallerHoldNothingBack) {
    const uint16_t port = start();
    TestClient events(port);
    const uint64_t instance = connectAndRegister(events);
    TestClient calls(port);
    ASSERT_TRUE(calls.connected);
    // This connection performs the handshake but does not register, so it has no instance of its
    // own.
    calls.send(kConnect);
    ASSERT_EQ(calls.take(hs::kSuccessReply.size()), hs::kSuccessReply);
    // The calls name the instance of the first connection as their caller, so their answers arrive there.
    constexpr uint64_t kCalls = 200;
    std::string burst;
    for (uint64_t i = 0; i < kCalls; ++i) {
        burst += u64JsonFrame(request("instance_ping", 1, (instance << 32) | i, i));
    }
    ASSERT_TRUE(calls.send(burst));
    // The answers are read from the first connection, in the order in which the second one sent
    // the calls.
    for (uint64_t i = 0; i < kCalls; ++i) {
        const std::vector<uint64_t> answer = events.readU64JsonFrame();
        ASSERT_GT(answer.size(), 3u) << i;
        EXPECT_EQ(resultU64(answer), i);
    }
}

// Covers the opposite direction, where the router asks and a client answers. It goes through good,
// unexpected, repeated and damaged responses, an answer given over another connection, and a
// request that cannot be sent.
TEST_F(ServerTest, ResponsesFromClientsReachTheirCallers) {
    const uint16_t port = start();
    TestClient client(port);
    const uint64_t instance = connectAndRegister(client);
    TestClient jsonClient(port);
    const uint64_t jsonInstance = connectAndRegister(jsonClient, kConnectJson);
    const uint64_t id = kTestCaller << 32;

    // A good answer, an answer with an id that was never sent on this connection, the good answer again, and a
    // damaged answer to a waiting request. Every whole answer is routed by its id, since a client may answer on
    // one connection what was asked on another; the damaged one ends the request that waits for it.
    router.deliverToInstance(instance, request("instance_ping", instance, id | 1, 1).data());
    router.deliverToInstance(instance, request("instance_ping", instance, id | 2, 2).data());
    // Both requests are read first, so they have been sent and are waiting when the answers go
    // out.
    ASSERT_FALSE(client.readU64JsonFrame().empty());
    ASSERT_FALSE(client.readU64JsonFrame().empty());
    const auto answer = [&](uint64_t requestId, uint64_t result) {
        return u64JsonFrame({u64json::messageHeader(u64json::kResponseKind, 5), requestId, kTestCaller, 0, result});
    };
    // The header announces 6 words, but the message has 4. Its request id is intact, which allows
    // the server to tell which request has to be ended with an error.
    const std::vector<uint64_t> damaged = {u64json::messageHeader(u64json::kResponseKind, 6), id | 2, kTestCaller, 0};
    client.send(answer(id | 1, 77) + answer(id | 9, 1) + answer(id | 1, 78) + u64JsonFrame(damaged));
    // The damaged response was sent last. When its error has arrived, the three before it have
    // been handled, and they can be counted without further waiting.
    EXPECT_EQ(errorCode(router.waitForResponse(id | 2, 10s)), E_malformatted_response);
    EXPECT_EQ(resultU64(router.waitForResponse(id | 9, 10s)), 1u);
    const auto answersOf = [&](uint64_t requestId) {
        size_t count = 0;
        for (const std::vector<uint64_t>& message : router.routed()) {
            count += u64json::topByte(message[0]) == u64json::kResponseKind && message[1] == requestId ? 1 : 0;
        }
        return count;
    };
    // Both answers to this id, 77 and 78, were passed on. The check after it shows that
    // waitForResponse returns the later one.
    EXPECT_EQ(answersOf(id | 1), 2u);
    EXPECT_EQ(resultU64(router.waitForResponse(id | 1, 10s)), 78u);
    // An answer on the other connection reaches the caller of a request that this one was asked.
    router.deliverToInstance(instance, request("instance_ping", instance, id | 4, 4).data());
    ASSERT_FALSE(client.readU64JsonFrame().empty());
    jsonClient.send(jsonFrame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id | 4) + R"(,"result":44})"));
    EXPECT_EQ(resultU64(router.waitForResponse(id | 4, 10s)), 44u);

    // A request whose params cannot be written as JSON is answered to its caller instead of being sent.
    std::vector<uint64_t> unprintable = request("instance_ping", jsonInstance, id | 3, 5);
    unprintable.back() = 0xD000000000000000;  // no valid value starts with this word
    router.deliverToInstance(jsonInstance, unprintable.data());
    const std::vector<uint64_t> refused = router.waitForResponse(id | 3, 10s);
    EXPECT_EQ(errorCode(refused), E_internal_error);

    // Closing the connections answers nothing twice: the requests above are done.
    client.socket.close();
    jsonClient.socket.close();
    EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.channelCount() == 0; }));
    // If closing had answered this request again, its latest response would now be
    // E_not_connected. It is still the client's own answer, so the code is E_ok.
    EXPECT_EQ(errorCode(router.waitForResponse(id | 1, 10s)), E_ok);
}

TEST_F(ServerTest, ManySendersNeverInterleaveFrames) {
    const uint16_t port = start();
    TestClient client(port);
    const uint64_t instance = connectAndRegister(client);
    constexpr uint64_t kThreads = 4;
    constexpr uint64_t kEach = 300;
    // Every tenth frame of each thread is large enough to be sent from the message itself, the others are copied.
    const auto length = [](uint64_t t, uint64_t i) { return i % 10 == t ? 0x10000 + i : 100 + i * 7; };
    // The length follows from thread and index. For thread 3, index 13 gives 0x10000 + 13 = 65549
    // bytes, as 13 % 10 is 3, while index 14 gives 100 + 14 * 7 = 198.
    std::vector<std::thread> senders;
    for (uint64_t t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (uint64_t i = 0; i < kEach; ++i) {
                router.deliverToInstance(
                    instance, bulkNotification(instance, (t << 32) | i, std::string(length(t, i), 'a' + t)).data());
            }
        });
    }
    // Holds the index that is due next from each thread. The threads may mix in whatever way they
    // like, but the frames of one thread must arrive in the order in which it sent them.
    std::vector<uint64_t> next(kThreads, 0);
    for (uint64_t n = 0; n < kThreads * kEach; ++n) {
        const std::vector<uint64_t> frame = client.readU64JsonFrame();
        ASSERT_FALSE(frame.empty()) << n;
        KovaReceivedRequest received(frame.data(), frame.size());
        uint64_t sequence = 0;
        std::string text;
        received.getArg(KovaU64JsonStringConstant("seq"), sequence);
        received.getArg(KovaU64JsonStringConstant("data"), text);
        const uint64_t t = sequence >> 32;
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(sequence & 0xFFFFFFFF, next[t]++);
        // Each thread fills its text with a letter of its own, so bytes of another frame in the
        // middle would show up, as would a wrong length.
        ASSERT_EQ(text, std::string(length(t, sequence & 0xFFFFFFFF), static_cast<char>('a' + t)));
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
}

TEST_F(ServerTest, ListensOnLoopbackUnlessRemoteAccessIsAsked) {
    if (!dovtest::hostCommandRuns("ss")) {
        GTEST_SKIP() << "ss is not available";
    }
    // Returns whether the port is open on loopback and whether it is open on all interfaces. The
    // space after the number keeps port 4000 from matching a line with 40001.
    const auto listeners = [](uint16_t port) {
        const std::string out = run("ss -ltn").output;
        return std::make_pair(out.find("127.0.0.1:" + std::to_string(port) + " ") != std::string::npos,
                              out.find("0.0.0.0:" + std::to_string(port) + " ") != std::string::npos);
    };
    const uint16_t port = start();
    EXPECT_EQ(listeners(port), std::make_pair(true, false));
    // A restart gets its port back.
    server.reset();
    server = std::make_unique<KovaServer>(logger, sender, router);
    // No end is given here, so the range goes on past this port. Comparing with port itself
    // therefore shows that the restarted server got the old one and did not move on.
    EXPECT_EQ(server->startServer("tcpserver,port=" + std::to_string(port)), port);
    server.reset();

    // Each round sets one switch to allow and the other to refuse: first the parameter alone asks
    // for remote access, then the variable alone. Either is enough, so allowRemote=false does not
    // overrule the variable.
    for (const char* variable : {"0", "1"}) {
        ASSERT_TRUE(hx::setEnVar("KOVA_ALLOW_REMOTE_CONNECTION", variable));
        server = std::make_unique<KovaServer>(logger, sender, router);
        const std::string spec = std::string("tcpserver,port=") + std::to_string(port) +
                                 (variable[0] == '0' ? ",allowRemote=yes" : ",allowRemote=false");
        EXPECT_EQ(server->startServer(spec), port);
        EXPECT_EQ(listeners(port), std::make_pair(false, true)) << spec;
        server.reset();
    }
    // The environment belongs to the whole process, so the variable is put back for the tests that
    // follow.
    hx::setEnVar("KOVA_ALLOW_REMOTE_CONNECTION", "0");
}

#ifndef _WIN32
// Gives the server one end of a connected pair of sockets in place of a port. When the peer at the
// other end goes away, the server has to ask for a shutdown, and must do so once.
TEST_F(ServerTest, ClosingTheSocketFdPeerRequestsOneShutdown) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // There is no port to report on this path, so the start returns kNoPort. The unused foo does
    // not prevent it.
    EXPECT_EQ(server->startServer("socketfd=" + std::to_string(fds[0]) + ",foo=1"), KovaServer::kNoPort);
    try {
        server->startServer("socketfd=" + std::to_string(fds[0]));
        ADD_FAILURE() << "no error";
    } catch (const KovaErrorException& error) {
        EXPECT_EQ(error.getErrorCode(), E_already_connected);
    }
    {
        // The peer takes over the other descriptor and closes it at the end of this block, which
        // is the event the rest of the test waits for.
        TestClient peer(os::Socket(static_cast<os::SocketHandle>(fds[1])));
        const uint64_t instance = connectAndRegister(peer);
        peer.send(u64JsonFrame(request("instance_ping", 1, (instance << 32) | 1, 3)));
        EXPECT_EQ(resultU64(peer.readU64JsonFrame()), 3u);
        EXPECT_EQ(router.channelInfos().begin()->second, "socket:socketfd=" + std::to_string(fds[0]));
    }
    EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.shutdownRequests() >= 1 && r.channelCount() == 0; }));
    server.reset();
    // First at least one request is awaited, then the server is destroyed, and only now is the
    // number compared. A second request sent during the stop would thus be counted as well.
    EXPECT_EQ(router.shutdownRequests(), 1);
}

// The engine answers the shutdown request on its own thread, which may wait for clients itself: the event thread
// does not wait for that answer, so the server stops while it is still owed, and a late answer harms nothing.
TEST_F(ServerTest, TheSocketFdShutdownRequestIsNotAwaitedByTheEventThread) {
    // Keeps the answer to the shutdown request back, so that it is still owed while the server is
    // being destroyed.
    router.holdShutdownAnswers();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server->startServer("socketfd=" + std::to_string(fds[0]));
    {
        TestClient peer(os::Socket(static_cast<os::SocketHandle>(fds[1])));
        connectAndRegister(peer);
    }
    ASSERT_TRUE(router.waitUntil([](TestRouter& r) { return r.shutdownRequests() == 1 && r.channelCount() == 0; }));
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    // Destroying the server could block if the event thread waited for the answer. On a thread of
    // its own this becomes a failed check after ten seconds.
    std::thread owner([&] {
        server.reset();
        std::lock_guard lock(mutex);
        stopped = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return stopped; }))
            << "the event thread waits for the answer";
    }
    // The answers are released before the join, so the test can end even if the check above has
    // failed.
    router.releaseShutdownAnswers();
    owner.join();
    // The request must not stay registered as pending after the server has gone and its answer has
    // come late.
    EXPECT_EQ(sender.pendingRequests().size(), 0u);
}

// Several processes scan the same range at the same time. Each must end up with a port of its own,
// which would go wrong if two of them could believe they had bound the same one.
TEST_F(ServerTest, ServersStartedAtOnceInSeveralProcessesGetDifferentPorts) {
    const uint16_t first = freePort();
    const std::string spec = "tcpserver,port=" + std::to_string(first) + ",endport=" + std::to_string(first + 20);
    constexpr int kProcesses = 4;
    // Two pipes connect parent and children: over ports each child reports its result, and release
    // tells them to finish, by being closed rather than by a byte being written.
    int ports[2];
    int release[2];
    ASSERT_EQ(::pipe(ports), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child holds its listener until the parent has heard from all of them.
            ::close(release[1]);
            ::close(ports[0]);
            // Port 0 stands for a failed start. It is reported as well, so that the parent does
            // not wait for a message that will not come.
            uint16_t port = 0;
            try {
                KovaServer own(logger, sender, router);
                port = static_cast<uint16_t>(own.startServer(spec));
                (void)!::write(ports[1], &port, sizeof port);
                // This read blocks until the last writing end of the pipe is closed. That is why
                // the child closed its inherited copy above; kept open, it would leave the child
                // waiting for itself.
                char done;
                (void)!::read(release[0], &done, 1);
            } catch (...) {
                (void)!::write(ports[1], &port, sizeof port);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // A set, so two equal ports would leave it with fewer than four entries at the end.
    std::set<uint16_t> seen;
    for (int i = 0; i < kProcesses; ++i) {
        uint16_t port = 0;
        ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
        EXPECT_NE(port, 0);
        seen.insert(port);
    }
    ::close(release[1]);
    // The parent's copy of the writing end has just been closed. That lets the children's reads
    // return, and they can now be collected.
    for (pid_t child : children) {
        ::waitpid(child, nullptr, 0);
    }
    ::close(ports[0]);
    ::close(ports[1]);
    ::close(release[0]);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kProcesses));
}

// Takes away the descriptors the server needs to accept a connection. The listener stays readable
// all that time, so a loop that simply tried again would use a full processor core.
TEST_F(ServerTest, OutOfDescriptorsTheListenerRestsInsteadOfSpinning) {
    const uint16_t port = start();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit low = limit;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Opens descriptors until the lowered limit refuses another. The last one is then given back,
    // which leaves room for exactly one.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        fillers.push_back(fd);
    }
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());  // room for the client's socket, none for the server's side
    fillers.pop_back();
    const auto cpuMicroseconds = [] {
        const os::CpuTimes times = os::processCpuTimes().value_or(os::CpuTimes{});
        return times.userMicroseconds + times.kernelMicroseconds;
    };
    {
        TestClient client(port);
        // Connecting works although the server cannot accept: the system completes a TCP
        // connection for a listening socket by itself and keeps it in the queue.
        ASSERT_TRUE(client.connected);
        ASSERT_TRUE(client.send(kConnect));
        const uint64_t before = cpuMicroseconds();
        EXPECT_FALSE(client.fill(1, 500ms));  // nothing accepted yet
        // The wait above lasts 500 ms. A spinning thread would use close to 500000 microseconds of
        // processor time in it, twice what is allowed here.
        EXPECT_LT(cpuMicroseconds() - before, 250000u) << "the event thread spins";
        ::close(fillers.back());
        fillers.pop_back();
        // One descriptor has become free, and the connection that was waiting in the queue must
        // now be accepted and answered without a new attempt by the client.
        EXPECT_EQ(client.take(hs::kSuccessReply.size()), hs::kSuccessReply);
    }
    for (int fd : fillers) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Pushes the numbers of new descriptors above 1024, the size of the fixed set that select()
// commonly works with, and checks that service goes on as usual. The number of open descriptors is
// compared before and after to find leaks.
TEST_F(ServerTest, ServesDescriptorsAbove1024AndLeaksNone) {
    namespace fs = std::filesystem;
    const auto openDescriptors = [] {
        // The listing opens a descriptor of its own and counts it too. That happens in both
        // measurements, so it does not affect the comparison.
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1300) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1300);
        if (raised.rlim_cur < 1300 || ::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
            GTEST_SKIP() << "cannot open 1300 descriptors";
        }
    }
    // The fixture's server is destroyed first, so that the baseline contains nothing that belongs
    // to a server.
    server.reset();
    const auto before = openDescriptors();
    server = std::make_unique<KovaServer>(logger, sender, router);
    std::vector<int> fillers;
    // The system hands out the lowest free number. Once this loop has reached 1100, the numbers
    // below are taken, and the sockets that follow lie above 1024.
    while (fillers.empty() || fillers.back() < 1100) {
        fillers.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fillers.back(), 0);
    }
    const uint16_t port = start();
    {
        TestClient client(port);
        ASSERT_GT(client.socket.handle(), 1024u);
        const uint64_t instance = connectAndRegister(client);
        client.send(u64JsonFrame(request("instance_ping", 1, (instance << 32) | 1, 5)));
        EXPECT_EQ(resultU64(client.readU64JsonFrame()), 5u);
    }
    EXPECT_TRUE(router.waitUntil([](TestRouter& r) { return r.channelCount() == 0; }));
    server.reset();
    for (int fd : fillers) {
        ::close(fd);
    }
    // The client, the server and the fillers are closed by now, so a difference from the baseline
    // would be a descriptor left open.
    EXPECT_EQ(openDescriptors(), before);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
#endif

}  // namespace
}  // namespace kova::transport_test
