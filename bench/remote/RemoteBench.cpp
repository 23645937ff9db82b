// The round trips of a debugger against the remote debug server, each measured side by side with a bare echo over
// loopback in the same run: a register read of a paused target (call 31) and 1 MiB memory writes and reads
// (calls 24 and 25). The counter "ratio" is the server's time over the echo's. Also callbacks that nobody listens
// to, as the simulation thread sends them on every cycle.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "os/Socket.h"
#include "remote/CallLayer.h"
#include "remote/ConnServer.h"
#include "remote/NullConnServerHost.h"
#include "remote/VEPUConnServer.h"
#include "remote/VEPUServer.h"
#include "remote/Wire.h"

namespace {

using namespace nubix;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1 << 20;

// A paused target with 16 registers and 2 MiB of memory.
class Target final : public UnsupportedVEPU {
public:
    Target() : memory(2 * kMiB) {}
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // Accepts a callback object without keeping it; the tick benchmarks call the server's
    // cycleTick() directly instead.
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj*, const uint8_t*) override { return VEPU_STATUS_OK; }
    VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj*) override { return VEPU_STATUS_OK; }
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            // Register numbers wrap at 16, so 3 and 19 read the same entry. Four bytes are
            // written; the rest of the record's value stays as the caller passed it.
            std::memcpy(regs[i].bytes, &registers[regs[i].regNumber % 16], 4);
        }
        *read = count;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t a, uint32_t units, uint32_t size, const uint8_t* data, uint32_t* done,
                              uint8_t) override {
        // The address wraps at 1 MiB while the memory holds 2 MiB, so a transfer of 1 MiB fits at
        // any address: 0x180000 becomes offset 0x80000, which leaves 1.5 MiB. Widening units
        // before the multiplication keeps the product from wrapping at 32 bits.
        const size_t n = std::min<size_t>(size_t{units} * size, memory.size() - a.location.address % kMiB);
        std::memcpy(memory.data() + a.location.address % kMiB, data, n);
        *done = units;
        return VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUMemRead(VEPUAddress_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* done,
                             uint8_t) override {
        // Same mapping as in VEPUMemWrite, so a read returns what a write to that address stored.
        const size_t n = std::min<size_t>(size_t{units} * size, memory.size() - a.location.address % kMiB);
        std::memcpy(data, memory.data() + a.location.address % kMiB, n);
        *done = units;
        return VEPU_STATUS_OK;
    }
    std::array<uint32_t, 16> registers{};
    std::vector<uint8_t> memory;
};

using Host = NullConnServerHost;

// A blocking view of a non-blocking socket.
class Peer {
public:
    bool connect(uint16_t port) {
        return socket.connect({os::Ipv4Address::loopback(), port}, std::chrono::seconds(5)).ok();
    }
    // Keeps going after partial sends and waits up to 5 seconds whenever the socket is full.
    // Another error or a timeout ends it without a result, so a caller notices only when the
    // answer fails to arrive.
    void sendAll(const uint8_t* data, size_t n) {
        while (n > 0) {
            const auto r = socket.send(data, n);
            if (r.ok()) {
                data += r.bytes;
                n -= r.bytes;
            } else if (r.status != os::SocketStatus::wouldBlock ||
                       !socket.awaitWritable(std::chrono::seconds(5)).ok()) {
                return;
            }
        }
    }
    bool readAll(uint8_t* out, size_t n) {
        while (n > 0) {
            const auto r = socket.receive(out, n);
            if (r.ok() && r.bytes > 0) {
                out += r.bytes;
                n -= r.bytes;
            } else if (r.ok() || r.status != os::SocketStatus::wouldBlock ||
                       !socket.awaitReadable(std::chrono::seconds(5)).ok()) {
                return false;
            }
        }
        return true;
    }
    // One framed payload, into a reused buffer.
    bool readFrame(std::vector<uint8_t>& payload) {
        uint8_t header[4];
        if (!readAll(header, 4)) {
            return false;
        }
        // The length prefix does not count itself. Resizing a reused vector keeps its capacity, so
        // repeated replies of 1 MiB need no new allocation.
        payload.resize(loadU32(header));
        return readAll(payload.data(), payload.size());
    }
    os::Socket socket;
};

// A bare echo: every byte that arrives goes back.
class Echo {
public:
    Echo() {
        port_ = 25000;
        // Takes the first free port from 25000 to 25999, below the 26000 that Bench passes to its
        // server.
        while (port_ < 26000 && !listener_.listenTcp({os::Ipv4Address::loopback(), port_}).ok()) {
            ++port_;
        }
        // The listener is already open here, so the client can connect before the thread reaches
        // accept().
        thread_ = std::thread([this] { run(); });
        client.connect(port_);
    }
    ~Echo() {
        // Closing comes before the join: it makes the thread's receive report the end of the
        // stream, and run() returns.
        client.socket.close();
        thread_.join();
    }
    Peer client;

private:
    void run() {
        Peer server;
        while (!listener_.accept(server.socket).ok()) {
            listener_.awaitReadable(std::chrono::milliseconds(100));
        }
        std::vector<uint8_t> buffer(256 * 1024);
        for (;;) {
            const auto r = server.socket.receive(buffer.data(), buffer.size());
            if (r.ok() && r.bytes > 0) {
                server.sendAll(buffer.data(), r.bytes);
            } else if (r.ok() || r.status != os::SocketStatus::wouldBlock ||
                       !server.socket.awaitReadable(std::chrono::seconds(10)).ok()) {
                return;
            }
        }
    }
    os::Socket listener_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The server with one target and one client bound to it at version 7.0.
class Bench {
public:
    // The order matters: the target is set and registered before the server starts, and the server
    // accepts before the client connects.
    Bench() {
        connServer_ = std::make_unique<VEPUConnServer>(info_, host_);
        frontEnd_ = std::make_unique<VEPUFrontEndCallReceiver>(receiver_, nullptr);
        connectionCB_ = std::make_unique<VEPUConnectionCB>(sender_, *frontEnd_);
        server = std::make_unique<VEPUServer>(receiver_, sender_);
        server->setTarget(&target, nullptr);
        conn_.initialize("127.0.0.1", 26000, 65535, connectionCB_.get(), connServer_.get(),
                         std::chrono::milliseconds(5000));
        conn_.registerTarget("core0", server.get());
        conn_.start();
        conn_.setAccepting(true);
        // The port is asked for, since the server need not have got the first one of its range.
        client.connect(static_cast<uint16_t>(conn_.listeningPort()));
        std::vector<uint8_t> reply;
        // The server speaks first; this frame must be taken off the stream, or each later call
        // would read the reply to the one before.
        client.readFrame(reply);
        call(Frame().u32(7).text("core0"), reply);
        const char version[] = "JQDI_VERSION 7.0";
        // The length and the text agree: sizeof counts the terminating zero, giving 17, and text()
        // writes strlen + 1, also 17 bytes.
        call(Frame().u32(0).u32(6).u32(sizeof version).text(version).u32(0), reply);
    }
    ~Bench() {
        client.socket.close();
        // conn_ holds raw pointers to the server and the callback objects, so it is stopped before
        // any member is destroyed.
        conn_.stop();
    }

    // A request under construction, length first.
    struct Frame {
        Frame() { w.u32(0); }
        Frame& u32(uint32_t v) {
            w.u32(v);
            return *this;
        }
        Frame& u64(uint64_t v) {
            w.u64(v);
            return *this;
        }
        Frame& u8(uint8_t v) {
            w.u8(v);
            return *this;
        }
        Frame& text(const char* t) {
            w.bytes(t, std::strlen(t) + 1);
            return *this;
        }
        Frame& zeros(size_t n) {
            std::memset(w.extend(n), 0, n);
            return *this;
        }
        std::vector<uint8_t> bytes() {
            // Fills in the placeholder from the constructor. The bind request has 4 + 4 + 6 = 14
            // bytes, so its prefix says 10.
            w.patchU32(0, static_cast<uint32_t>(w.size() - 4));
            const auto v = w.view();
            return {v.begin(), v.end()};
        }
        WireWriter w;
    };

    void call(Frame& request, std::vector<uint8_t>& reply) { call(request.bytes(), reply); }
    // The timed loops use this overload with bytes built beforehand, so that building a request is
    // not measured.
    void call(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
        client.sendAll(request.data(), request.size());
        client.readFrame(reply);
    }

    Target target;
    std::unique_ptr<VEPUServer> server;
    Peer client;

private:
    SimulationInformation info_;
    Host host_;
    VEPUCallSender sender_{std::chrono::milliseconds(5000)};
    VEPUCallReceiver receiver_;
    std::unique_ptr<VEPUFrontEndCallReceiver> frontEnd_;
    std::unique_ptr<VEPUConnectionCB> connectionCB_;
    std::unique_ptr<VEPUConnServer> connServer_;
    ConnServer conn_;
};

// Runs one server call and one echo of the same sizes per iteration, and reports their ratio.
void sideBySide(benchmark::State& state, Bench& bench, const std::vector<uint8_t>& request, size_t replyBytes) {
    Echo echo;
    std::vector<uint8_t> reply;
    // The echo returns exactly what it gets, so it carries the larger of the two sizes in both
    // directions.
    std::vector<uint8_t> echoed(std::max(request.size(), replyBytes));
    const std::vector<uint8_t> echoRequest(std::max(request.size(), replyBytes), 1);
    Clock::duration serverTime{};
    Clock::duration echoTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bench.call(request, reply);
        // One time stamp ends the server's share and starts the echo's, so nothing falls between
        // them.
        const auto t1 = Clock::now();
        echo.client.sendAll(echoRequest.data(), echoRequest.size());
        echo.client.readAll(echoed.data(), echoed.size());
        const auto t2 = Clock::now();
        serverTime += t1 - t0;
        echoTime += t2 - t1;
    }
    state.counters["ratio"] = static_cast<double>(serverTime.count()) / static_cast<double>(echoTime.count());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::max(request.size(), replyBytes)));
}

void BM_RegisterReadAgainstEcho(benchmark::State& state) {
    Bench bench;
    Bench::Frame f;
    // One record: register 3, 16 value bytes and the fields after them. With the prefix the
    // request has 44 bytes.
    f.u32(0).u32(31).u32(1).u32(3).zeros(16).u8(0).u8(0).u8(0).u32(0).u8(0);
    const auto request = f.bytes();
    std::vector<uint8_t> reply;
    // An untimed call finds the reply's size; the 4 added below are the length prefix that
    // readFrame strips.
    bench.call(request, reply);
    sideBySide(state, bench, request, reply.size() + 4);
}
BENCHMARK(BM_RegisterReadAgainstEcho);

void BM_MemoryWrite1MiBAgainstEcho(benchmark::State& state) {
    Bench bench;
    Bench::Frame f;
    // 1 MiB units of one byte at address 0, followed by the data. The request outweighs its reply,
    // so 0 is passed as the reply size.
    f.u32(0).u32(24).u32(0).u32(0).u64(0).u32(kMiB).u32(1).zeros(kMiB).u8(0);
    sideBySide(state, bench, f.bytes(), 0);
}
BENCHMARK(BM_MemoryWrite1MiBAgainstEcho);

void BM_MemoryRead1MiBAgainstEcho(benchmark::State& state) {
    Bench bench;
    Bench::Frame f;
    // The request has just 37 bytes, so here the reply sets the size of the echo.
    f.u32(0).u32(25).u32(0).u32(0).u64(0).u32(kMiB).u32(1).u8(0);
    const auto request = f.bytes();
    std::vector<uint8_t> reply;
    bench.call(request, reply);
    sideBySide(state, bench, request, reply.size() + 4);
}
BENCHMARK(BM_MemoryRead1MiBAgainstEcho);

void BM_CycleTickWithoutClient(benchmark::State& state) {
    // Bench has connected and bound a client here too; unlike the next benchmark, this one sends
    // no call 4.
    Bench bench;
    for (auto _ : state) {
        bench.server->cycleTick();
    }
}
BENCHMARK(BM_CycleTickWithoutClient);

void BM_CycleTickWithAClientThatDisabledIt(benchmark::State& state) {
    Bench bench;
    Bench::Frame f;
    f.u32(0).u32(4);
    for (int i = 0; i < 16; ++i) {
        f.u8(i == 7 ? 0 : 1);  // everything but cycleTick
    }
    std::vector<uint8_t> reply;
    // Waiting for the reply ensures that the server has answered the call before the first timed
    // tick.
    bench.call(f, reply);
    for (auto _ : state) {
        bench.server->cycleTick();
    }
}
BENCHMARK(BM_CycleTickWithAClientThatDisabledIt);

}  // namespace
