// The Kova server over loopback against a bare TCP echo in the same run: the ping round trip per framing (a step
// of about 40 ms would reveal delayed small sends), pipelined small frames, and one large U64JSON response.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/transport/KovaHandshake.h"
#include "kova/transport/KovaServer.h"
#include "kova/transport/TestClient.h"
#include "kova/transport/TestRouter.h"

namespace {

using namespace kova::transport_test;
using kova::impl::KovaServer;

// A server with the echoing router, started once for all benchmarks.
struct Fixture {
    // The wiring comes before the start: the sender's id base and the router's local side are set
    // while no client can connect yet. The 7 shifted into the upper 32 bits is the same 7 that
    // setLocal gets, so change the two together.
    Fixture() {
        sender.setIdHighPart(uint64_t{7} << 32);
        router.setLocal(&sender.pendingRequests(), 7);
        // The port is taken from the return value because the string names a range from 17100 to
        // 17300, not one fixed port.
        port = static_cast<uint16_t>(server.startServer("tcpserver,port=17100,endport=17300"));
    }
    // The order of these members matters. The sender's initialiser takes the router and the
    // logger, and the server's takes all three, so each must be built before its user. Destruction
    // runs in reverse, so the server goes first.
    KovaLogger logger{"TransportBench"};
    TestRouter router;
    KovaRequestSender sender{&router, &router, &logger};
    KovaServer server{logger, sender, router};
    uint16_t port = 0;
};

// Built on the first call, which a Client's constructor makes, so a run filtered down to the bare
// TCP benchmarks starts no server. The instance lives until the program exits.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// A registered client of the given framing.
struct Client {
    // Connects, shakes hands and registers, in that order. Exactly the length of the success reply
    // is taken, so that the next read starts at a frame boundary. The registration goes out in the
    // U64Json framing for either format; what differs is how the answer is read.
    explicit Client(const char* formats) : socket(fixture().port) {
        socket.send(std::string("CONNECT / KovaRpc/1.0\r\nSupported-Formats: ") + formats + "\r\n\r\n");
        socket.take(kova::impl::handshake::kSuccessReply.size());
        socket.send(u64JsonFrame(request("instanceRegistry_registerInstance", 0, 0xFFFFFFFF00000001, 0)));
        instance = 0;
        if (std::string(formats) == "KovaJson") {
            const std::string text = socket.readJsonFrame();
            // The 9 is the length of "instId": with its quotes and colon, so the number starts
            // right after it. stoull stops at the first character that is not a digit.
            instance = std::stoull(text.substr(text.find("\"instId\":") + 9));
        } else {
            const std::vector<uint64_t> answer = socket.readU64JsonFrame();
            // The id is the eighth word of the answer; a shorter answer leaves 0.
            instance = answer.size() > 7 ? answer[7] : 0;
        }
    }
    TestClient socket;
    // Forms the upper 32 bits of the request ids that the benchmarks send.
    uint64_t instance;
};

// The baseline of the pings: the same kind of frame goes out and comes back, but the peer copies
// bytes without parsing them. Port 0 lets the system choose a free port, which is then read back.
void BM_BareTcpEcho(benchmark::State& state) {
    os::Socket listener;
    listener.listenTcp({os::Ipv4Address::loopback(), 0});
    const uint16_t port = listener.localEndpoint()->port;
    std::atomic<bool> done{false};
    std::thread echo([&] {
        os::Socket peer;
        while (!listener.accept(peer).ok()) {
            listener.awaitReadable(std::chrono::milliseconds(100));
        }
        char buffer[65536];
        // Each wait below lasts at most 100 ms, so an idle thread soon looks at the flag again.
        while (!done) {
            const os::SocketResult got = peer.receive(buffer, sizeof buffer);
            if (got.ok()) {
                // A send may take just part of the bytes, so the rest is offered again until all
                // have gone; a send that fails counts as 0 bytes and is repeated.
                for (size_t sent = 0; sent < got.bytes;) {
                    const os::SocketResult put = peer.send(buffer + sent, got.bytes - sent);
                    sent += put.ok() ? put.bytes : 0;
                }
            } else if (got.status == os::SocketStatus::wouldBlock) {
                peer.awaitReadable(std::chrono::milliseconds(100));
            } else {
                return;
            }
        }
    });
    TestClient client(port);
    const std::string frame = u64JsonFrame(request("instance_ping", 1, 1, 1));
    for (auto _ : state) {
        client.send(frame);
        benchmark::DoNotOptimize(client.take(frame.size()));
    }
    // The flag is set before the close, so the thread ends either by seeing it or by the receive
    // failing. The join must come before the return, since the thread uses done and listener by
    // reference.
    done = true;
    client.socket.close();
    echo.join();
}
// Much of the work is done in another thread, so wall time is measured instead of the CPU time of
// this one.
BENCHMARK(BM_BareTcpEcho)->UseRealTime();

void BM_PingU64Json(benchmark::State& state) {
    Client client("KovaU64Json");
    uint64_t n = 0;
    for (auto _ : state) {
        ++n;
        // The instance fills the upper half of the id and a counter the lower, so ids do not
        // repeat within a run: instance 3 would begin with 0x300000001. Building the frame is part
        // of the measured time.
        client.socket.send(u64JsonFrame(request("instance_ping", 1, (client.instance << 32) | n, n)));
        benchmark::DoNotOptimize(client.socket.readU64JsonFrame());
    }
}
BENCHMARK(BM_PingU64Json)->UseRealTime();

void BM_PingJson(benchmark::State& state) {
    Client client("KovaJson");
    uint64_t n = 0;
    for (auto _ : state) {
        client.socket.send(jsonFrame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string((client.instance << 32) | ++n) +
                                     ",\"method\":\"instance_ping\",\"params\":{\"instId\":1,\"value\":5}}"));
        benchmark::DoNotOptimize(client.socket.readJsonFrame());
    }
}
BENCHMARK(BM_PingJson)->UseRealTime();

// Sends all 1000 requests in one go before reading the first reply, so the round trip is shared by
// the whole batch. The item count is in pings, not in iterations.
void BM_PipelinedU64JsonPings(benchmark::State& state) {
    Client client("KovaU64Json");
    constexpr uint64_t kBatch = 1000;
    uint64_t n = 0;
    for (auto _ : state) {
        std::string burst;
        for (uint64_t i = 0; i < kBatch; ++i) {
            burst += u64JsonFrame(request("instance_ping", 1, (client.instance << 32) | ++n, i));
        }
        client.socket.send(burst);
        for (uint64_t i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(client.socket.readU64JsonFrame());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_PipelinedU64JsonPings)->UseRealTime();

void BM_LargeU64JsonResponse(benchmark::State& state) {
    Client client("KovaU64Json");
    const uint64_t bytes = uint64_t{64} << 20;
    // The response is made once; what is measured is its way through the adapter, the socket and the client.
    KovaU64JsonWriter response;
    {
        // The inner scope ends the writer before response.data() is used in the loop. No request
        // precedes this response, and its id is the same in each delivery.
        KovaResponseWriter writer = response.beginResponse(client.instance);
        writer.setRequestId((client.instance << 32) | 1);
        writer.result().putString(std::string(bytes, 'b'));
        writer.finish();
    }
    for (auto _ : state) {
        // Delivery runs in its own thread so that this one can drain the socket meanwhile; 64 MiB
        // will not generally fit into socket buffers. Starting and joining the thread is part of
        // the measured time.
        std::thread sender([&] { fixture().router.deliverToInstance(client.instance, response.data()); });
        benchmark::DoNotOptimize(client.socket.readU64JsonFrame());
        sender.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LargeU64JsonResponse)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline of the large response: the same 64 MiB of payload, without framing or a server.
void BM_LargeBareTcpTransfer(benchmark::State& state) {
    os::Socket listener;
    listener.listenTcp({os::Ipv4Address::loopback(), 0});
    TestClient client(listener.localEndpoint()->port);
    os::Socket peer;
    while (!listener.accept(peer).ok()) {
        listener.awaitReadable(std::chrono::milliseconds(100));
    }
    const std::string block(uint64_t{64} << 20, 'b');
    for (auto _ : state) {
        std::thread writer([&] {
            for (size_t sent = 0; sent < block.size();) {
                const os::SocketResult put = peer.send(block.data() + sent, block.size() - sent);
                if (put.ok()) {
                    sent += put.bytes;
                } else {
                    // A send that fails, as with a full buffer, waits up to 100 ms for room and
                    // then goes on from the same offset.
                    peer.awaitWritable(std::chrono::milliseconds(100));
                }
            }
        });
        benchmark::DoNotOptimize(client.take(block.size()));
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_LargeBareTcpTransfer)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
