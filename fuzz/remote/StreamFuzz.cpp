// A byte stream from two debuggers, cut at arbitrary points, through framing, binding and dispatch against a target
// and a broker that read and write every byte they are handed and report wrong counts. Every reply must answer a call
// of its channel, in order, repeating the call's id and, when enveloped, its sequence.
//
// Input: chunks of [u8 head][bytes]: bit 7 of head picks the channel, bits 0 to 6 give the chunk's length.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "HostileTarget.h"
#include "os/Socket.h"
#include "remote/CallLayer.h"
#include "remote/ConnServer.h"
#include "remote/IPCReceiver.h"
#include "remote/NullConnServerHost.h"
#include "remote/VEPUConnServer.h"
#include "remote/VEPUServer.h"

namespace {

using namespace nubix;

using Host = NullConnServerHost;

// One server for the whole run; the fuzzer never ends it.
struct Server {
    Server() {
        connServer = std::make_unique<VEPUConnServer>(info, host);
        frontEnd = std::make_unique<VEPUFrontEndCallReceiver>(receiver, nullptr);
        connectionCB = std::make_unique<VEPUConnectionCB>(sender, *frontEnd);
        server = std::make_unique<VEPUServer>(receiver, sender);
        server->setTarget(&target, nullptr);
        brokerServer = std::make_unique<VEPUServer>(receiver, sender);
        brokerServer->setBroker(&broker, &broker);
        if (!conn.initialize("127.0.0.1", 23000, 65535, connectionCB.get(), connServer.get(),
                             std::chrono::milliseconds(1000))) {
            std::abort();
        }
        conn.registerTarget("core0", server.get());
        conn.registerTarget(kBrokerChannelName, brokerServer.get());
        if (!conn.start()) {
            std::abort();
        }
        conn.setAccepting(true);
    }
    SimulationInformation info;
    Host host;
    fuzz::HostileTarget target;
    fuzz::HostileBroker broker;
    VEPUCallSender sender{std::chrono::milliseconds(200)};
    VEPUCallReceiver receiver;
    std::unique_ptr<VEPUFrontEndCallReceiver> frontEnd;
    std::unique_ptr<VEPUConnectionCB> connectionCB;
    std::unique_ptr<VEPUConnServer> connServer;
    std::unique_ptr<VEPUServer> server;
    std::unique_ptr<VEPUServer> brokerServer;
    ConnServer conn;
};

uint32_t wordAt(const std::vector<uint8_t>& b, size_t offset) {
    return uint32_t{b[offset]} | uint32_t{b[offset + 1]} << 8 | uint32_t{b[offset + 2]} << 16 |
           uint32_t{b[offset + 3]} << 24;
}

// The calls a channel's complete frames carry: (enveloped, sequence, id).
struct Call {
    bool enveloped;
    uint32_t sequence;
    uint32_t id;
};

std::deque<Call> callsIn(const std::vector<uint8_t>& stream) {
    std::deque<Call> calls;
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const uint32_t length = wordAt(stream, at);
        if (length > stream.size() - at - 4) {
            break;
        }
        const std::vector<uint8_t> frame(stream.begin() + at + 4, stream.begin() + at + 4 + length);
        at += 4 + length;
        if (frame.size() >= 16 && wordAt(frame, 0) == 3) {
            calls.push_back({true, wordAt(frame, 4), wordAt(frame, 12)});
        } else if (frame.size() >= 8) {
            calls.push_back({false, 0, wordAt(frame, 4)});
        }
    }
    return calls;
}

// Reads frames until the server closes the connection.
std::vector<std::vector<uint8_t>> drain(os::Socket& socket) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> in;
    uint8_t chunk[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto result = socket.receive(chunk, sizeof chunk);
        if (result.ok() && result.bytes > 0) {
            in.insert(in.end(), chunk, chunk + result.bytes);
            continue;
        }
        if (result.ok() || result.status != os::SocketStatus::wouldBlock) {
            break;
        }
        socket.awaitReadable(std::chrono::milliseconds(100));
    }
    size_t at = 0;
    while (at + 4 <= in.size()) {
        const uint32_t length = wordAt(in, at);
        if (length > in.size() - at - 4) {
            break;
        }
        frames.emplace_back(in.begin() + at + 4, in.begin() + at + 4 + length);
        at += 4 + length;
    }
    return frames;
}

void check(const std::vector<std::vector<uint8_t>>& replies, std::deque<Call> calls) {
    for (size_t i = 1; i < replies.size(); ++i) {  // the greeting first
        const auto& r = replies[i];
        if (r.size() < 8) {
            std::abort();
        }
        const bool enveloped = wordAt(r, 0) == 3;
        const uint32_t type = enveloped ? (r.size() >= 16 ? wordAt(r, 8) : 99) : wordAt(r, 0);
        if (type == 7 || type == 1) {
            continue;  // a bind answer or a callback
        }
        const uint32_t id = enveloped ? wordAt(r, 12) : wordAt(r, 4);
        const uint32_t sequence = enveloped ? wordAt(r, 4) : 0;
        // Request 6 of the connection level answers 8 for selector 0.
        const auto answers = [&](const Call& c) {
            return c.enveloped == enveloped && (c.id == id || (!enveloped && c.id == 6 && id == 8)) &&
                   (!enveloped || c.sequence == sequence);
        };
        while (!calls.empty() && !answers(calls.front())) {
            calls.pop_front();
        }
        if (calls.empty()) {
            std::abort();  // a reply that answers no call, or a second reply
        }
        calls.pop_front();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Server* server = new Server;
    os::Socket clients[2];
    std::vector<uint8_t> sent[2];
    for (auto& c : clients) {
        if (!c.connect({os::Ipv4Address::loopback(), static_cast<uint16_t>(server->conn.listeningPort())},
                       std::chrono::seconds(5))
                 .ok()) {
            std::abort();
        }
    }
    std::vector<std::vector<uint8_t>> replies[2];
    std::thread readers[2];
    for (int i = 0; i < 2; ++i) {
        readers[i] = std::thread([&, i] { replies[i] = drain(clients[i]); });
    }
    size_t at = 0;
    while (at < size) {
        const int channel = data[at] >> 7;
        const size_t length = std::min<size_t>(data[at] & 0x7F, size - at - 1);
        ++at;
        size_t done = 0;
        while (done < length) {
            const auto result = clients[channel].send(data + at + done, length - done);
            if (result.ok()) {
                done += result.bytes;
            } else if (result.status != os::SocketStatus::wouldBlock ||
                       !clients[channel].awaitWritable(std::chrono::seconds(5)).ok()) {
                break;
            }
        }
        sent[channel].insert(sent[channel].end(), data + at, data + at + done);
        at += length;
    }
    for (auto& c : clients) {
        c.shutdown(os::ShutdownMode::send);
    }
    for (auto& r : readers) {
        r.join();
    }
    for (int i = 0; i < 2; ++i) {
        check(replies[i], callsIn(sent[i]));
    }
    return 0;
}
