// A debugger's replies to each callback that waits for one, against caller buffers of exactly the size they
// announce. The results must stay inside those buffers: counts no larger than asked, texts terminated inside.
//
// Input: u8 callback selector; u8 version selector; u8 buffer size; the rest is the reply after its type and id.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "HostileTarget.h"
#include "os/Socket.h"
#include "remote/CallLayer.h"
#include "remote/ConnServer.h"
#include "remote/NullConnServerHost.h"
#include "remote/VEPUConnServer.h"
#include "remote/VEPUServer.h"
#include "remote/Wire.h"

namespace {

using namespace nubix;

using Host = NullConnServerHost;

// Members are constructed before the constructor body runs, so info, host, sender and receiver
// already exist when the objects built there take them.
struct Server {
    Server() {
        connServer = std::make_unique<VEPUConnServer>(info, host);
        frontEnd = std::make_unique<VEPUFrontEndCallReceiver>(receiver, nullptr);
        connectionCB = std::make_unique<VEPUConnectionCB>(sender, *frontEnd);
        server = std::make_unique<VEPUServer>(receiver, sender);
        server->setTarget(&target, nullptr);
        // The port is not assumed to be 24000: a client reads the one in use from
        // conn.listeningPort().
        if (!conn.initialize("127.0.0.1", 24000, 65535, connectionCB.get(), connServer.get(),
                             std::chrono::milliseconds(1000))) {
            std::abort();
        }
        conn.registerTarget("core0", server.get());
        if (!conn.start()) {
            std::abort();
        }
        conn.setAccepting(true);
    }
    SimulationInformation info;
    Host host;
    fuzz::HostileTarget target;
    VEPUCallSender sender{std::chrono::milliseconds(2000)};
    VEPUCallReceiver receiver;
    std::unique_ptr<VEPUFrontEndCallReceiver> frontEnd;
    std::unique_ptr<VEPUConnectionCB> connectionCB;
    std::unique_ptr<VEPUConnServer> connServer;
    std::unique_ptr<VEPUServer> server;
    ConnServer conn;
};

// A blocking client for one connection. A frame is a u32 length and then that many payload bytes.
// A socket error or a timeout aborts the run.
class Client {
public:
    explicit Client(uint16_t port) {
        if (!socket_.connect({os::Ipv4Address::loopback(), port}, std::chrono::seconds(5)).ok()) {
            std::abort();
        }
    }
    // The length word leaves itself out, so an 8-byte payload goes out as 12 bytes. A socket may
    // take part of the data, hence the loop from done.
    void send(const std::vector<uint8_t>& payload) {
        WireWriter w;
        w.u32(static_cast<uint32_t>(payload.size()));
        w.bytes(payload.data(), payload.size());
        const auto framed = w.view();
        size_t done = 0;
        while (done < framed.size()) {
            const auto result = socket_.send(framed.data() + done, framed.size() - done);
            if (result.ok()) {
                done += result.bytes;
            } else if (result.status != os::SocketStatus::wouldBlock ||
                       !socket_.awaitWritable(std::chrono::seconds(5)).ok()) {
                std::abort();
            }
        }
    }
    // Returns one payload without its length word. A length of 0 gives an empty vector, since
    // exactly() returns at once for n == 0.
    std::vector<uint8_t> frame() {
        uint8_t header[4];
        exactly(header, 4);
        std::vector<uint8_t> payload(loadU32(header));
        exactly(payload.data(), payload.size());
        return payload;
    }

private:
    void exactly(uint8_t* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            const auto result = socket_.receive(out + got, n - got);
            // An ok result with zero bytes means that the peer closed the connection. It falls to
            // the second branch, where result.ok() alone leads to the abort instead of an endless
            // loop.
            if (result.ok() && result.bytes > 0) {
                got += result.bytes;
            } else if (result.ok() || result.status != os::SocketStatus::wouldBlock ||
                       !socket_.awaitReadable(std::chrono::seconds(10)).ok()) {
                std::abort();
            }
        }
    }
    os::Socket socket_;
};

std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
    WireWriter w;
    for (uint32_t v : list) {
        w.u32(v);
    }
    // The bytes are copied out here because the writer dies with this function.
    const auto view = w.view();
    return {view.begin(), view.end()};
}

// Builds request 6 of type 0 with a text argument. The length counts the terminating zero:
// "AcceptsAppliInput" has 17 characters and is announced as 18.
std::vector<uint8_t> bypass(const char* command) {
    WireWriter w;
    w.u32(0);
    w.u32(6);
    w.u32(static_cast<uint32_t>(std::strlen(command) + 1));
    w.bytes(command, std::strlen(command) + 1);
    w.u32(0);
    const auto view = w.view();
    return {view.begin(), view.end()};
}

void expect(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

// Connects a fresh client, registers it for callbacks, lets a second thread make one call into the
// server, and answers that call with the fuzzed tail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and reused by later ones. It is not deleted, so its listener lasts
    // as long as the process.
    static Server* server = new Server;
    if (size < 3) {
        return 0;
    }
    // For example, 10 selects callback 4, which is the bypass and therefore forces a modern
    // client.
    const uint8_t which = data[0] % 6;
    // Below 2.1 a client gets no bypass or symbol look-up.
    const bool modern = (data[1] & 1) != 0 || which >= 4;
    const uint32_t n = data[2] % 64;
    const std::vector<uint8_t> tail(data + 3, data + size);

    // Every request below is followed by a frame() that takes its answer. Skipping one would make
    // the later read for the callback return an older answer.
    Client client(static_cast<uint16_t>(server->conn.listeningPort()));
    client.frame();  // the greeting
    WireWriter bind;
    bind.u32(7);
    bind.bytes("core0", 6);
    const auto bindView = bind.view();
    client.send({bindView.begin(), bindView.end()});
    client.frame();
    client.send(bypass(modern ? "JQDI_VERSION 7.1" : "AcceptsAppliInput"));
    client.frame();
    std::vector<uint8_t> add = words({0, 4});
    // Appends bytes of value 1 to the 8 bytes of words: 24 bytes in all for a modern client, 22
    // for an older one.
    add.resize(add.size() + (modern ? 16 : 14), 1);
    client.send(add);
    client.frame();

    // The simulation thread's call, with buffers of exactly n bytes.
    std::unique_ptr<char[]> buffer(new char[std::max<uint32_t>(n, 1)]);
    // One byte is allocated even for n == 0. The 'x' fill lets the check at the end tell an
    // untouched buffer from a written one.
    std::memset(buffer.get(), 'x', std::max<uint32_t>(n, 1));
    const std::unique_ptr<char[]> text(new char[n + 1]);
    std::memset(text.get(), 't', n);
    text[n] = '\0';
    // A start value above any possible n, which is at most 63, so that an untouched count can be
    // recognised.
    uint32_t actual = 0x12345678;
    uint32_t result = 0;
    // The call waits for a reply that this thread has yet to send, so it needs a thread of its
    // own. It uses the locals by reference, which holds because join() comes before they go away.
    std::thread simulation([&] {
        VEPUServer& s = *server->server;
        switch (which) {
        case 0:
            result = s.appliOpen(text.get(), "r");
            break;
        case 1:
            s.appliInput(1, n, &actual, buffer.get());
            break;
        case 2:
            s.appliOutput(1, n, &actual, text.get());
            break;
        case 3:
            result = s.appliClose(3);
            break;
        case 4:
            // The command length is n + 1 because text carries its terminator. The response may
            // use n bytes, the full size of buffer.
            result = s.bypass(n + 1, text.get(), n, buffer.get());
            break;
        default:
            result = s.lookupSymbol(n + 1, text.get(), n, buffer.get());
            break;
        }
    });
    std::vector<uint8_t> callback = client.frame();
    const bool enveloped = loadU32(callback.data()) == 3;
    // The reply has type 2 and repeats the callback's id. An enveloped callback has its sequence
    // at offset 4 and its id at offset 12, a plain one its id at offset 4, so the fuzzed bytes
    // start right after a matching header.
    std::vector<uint8_t> reply = enveloped ? words({3, loadU32(callback.data() + 4), 2, loadU32(callback.data() + 12)})
                                           : words({2, loadU32(callback.data() + 4)});
    reply.insert(reply.end(), tail.begin(), tail.end());
    client.send(reply);
    // Must come before the checks: it ends the other thread's writes to actual and buffer.
    simulation.join();

    switch (which) {
    case 1:
        // Input may also report 0xFFFFFFFF. With n = 5, a count of 6 aborts.
        expect(actual == 0x12345678 || actual == 0xFFFFFFFF || actual <= n);
        break;
    case 2:
        expect(actual == 0x12345678 || actual <= n);
        break;
    case 4:
    case 5:
        // Terminated inside the buffer, or untouched when the reply held no text.
        expect(n == 0 || std::memchr(buffer.get(), 0, n) != nullptr ||
               std::all_of(buffer.get(), buffer.get() + n, [](char c) { return c == 'x'; }));
        break;
    default:
        break;
    }
    (void)result;
    return 0;
}
