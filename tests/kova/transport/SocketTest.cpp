#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TestClient.h"
#include "kova/codec/KovaLogger.h"
#include "kova/transport/KovaSocket.h"

namespace kova::transport_test {
namespace {

using impl::KovaSocket;

// One unit appended to the socket: where it ends in the whole stream, and whether it is an answer or a request.
struct Unit {
    uint64_t end;
    bool answer;
};

TEST(KovaSocket, CountsEachAnswerAndHandsBackEachRequestOnceItsLastByteIsSent) {
    os::Socket listener;
    ASSERT_TRUE(listener.listenTcp({os::Ipv4Address::loopback(), 0}).ok());
    TestClient peer(listener.localEndpoint().value_or(os::Ipv4Endpoint{}).port);
    ASSERT_TRUE(peer.connected);
    os::Socket accepted;
    os::Ipv4Endpoint from;
    for (int tries = 0; !listener.accept(accepted, &from).ok() && tries < 100; ++tries) {
        listener.awaitReadable(100ms);
    }
    ASSERT_TRUE(accepted.isOpen());
    r0main::KovaLogger logger("SocketTest");
    KovaSocket socket(logger, 0, std::move(accepted), from);

    // Units of uneven sizes, every third one a request (its index is its id), the others answers, half of them
    // offered straight from the caller's memory; far more than the system buffers, so that most wait, and the sent
    // front is cut off while units arrive.
    std::vector<Unit> units;
    std::string stream;
    const auto append = [&] {
        const size_t i = units.size();
        const std::string bytes(100000 + (i * 7919) % 200000, static_cast<char>('a' + i % 26));
        const bool answer = i % 3 != 0;
        const impl::KovaSendUnit unit = answer ? impl::KovaSendUnit::answer() : impl::KovaSendUnit::request(i);
        if (i % 2 == 0) {
            ASSERT_EQ(socket.sendOrAppend({bytes}, unit), 0);
        } else {
            socket.appendPendingSendData(std::string(bytes), unit);
            ASSERT_EQ(socket.sendPendingData(), 0);
        }
        stream += bytes;
        units.push_back({stream.size(), answer});
    };
    // The requests handed back so far must be exactly those wholly sent, each once and in order.
    std::vector<uint64_t> sentRequests;
    const auto expectedUnsent = [&] {
        const uint64_t sentEnd = stream.size() - socket.getPendingSendDataSize();
        const std::vector<uint64_t> taken = socket.takeSentRequests();
        sentRequests.insert(sentRequests.end(), taken.begin(), taken.end());
        std::vector<uint64_t> wholly;
        for (uint64_t i = 0; i < units.size(); ++i) {
            if (!units[i].answer && units[i].end <= sentEnd) {
                wholly.push_back(i);
            }
        }
        EXPECT_EQ(sentRequests, wholly);
        return static_cast<uint64_t>(
            std::count_if(units.begin(), units.end(), [&](const Unit& u) { return u.answer && u.end > sentEnd; }));
    };
    // The peer takes all that has arrived, and the socket sends what then fits.
    const auto readSome = [&] {
        char chunk[65536];
        if (peer.received.size() < stream.size()) {
            peer.socket.awaitReadable(1000ms);
        }
        for (;;) {
            const os::SocketResult result = peer.socket.receive(chunk, sizeof chunk);
            if (!result.ok()) {
                ASSERT_EQ(result.status, os::SocketStatus::wouldBlock);
                break;
            }
            peer.received.append(chunk, result.bytes);
        }
        ASSERT_EQ(socket.sendPendingData(), 0);
    };

    while (socket.getPendingSendDataSize() < 16 * KovaSocket::kCompactSentBytes) {
        append();
        ASSERT_EQ(socket.unsentAnswers(), expectedUnsent());
    }
    ASSERT_GT(socket.unsentAnswers(), 0u);
    for (int round = 0; round < 100; ++round) {
        append();
        readSome();
        ASSERT_EQ(socket.unsentAnswers(), expectedUnsent()) << round;
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (peer.received.size() < stream.size() && std::chrono::steady_clock::now() < deadline) {
        readSome();
        ASSERT_EQ(socket.unsentAnswers(), expectedUnsent());
    }
    EXPECT_EQ(socket.getPendingSendDataSize(), 0u);
    EXPECT_EQ(socket.unsentAnswers(), 0u);
    EXPECT_EQ(sentRequests.size(), (units.size() + 2) / 3);
    EXPECT_TRUE(peer.received == stream) << "the stream arrived changed";
}

}  // namespace
}  // namespace kova::transport_test
