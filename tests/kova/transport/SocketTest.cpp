#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "TestClient.h"
#include "kova/codec/KovaLogger.h"
#include "kova/transport/KovaSocket.h"

namespace kova::transport_test {
namespace {

using impl::KovaSocket;

TEST(KovaSocket, TellsWhereEachUnitEndsInTheStreamAndHowFarItIsSent) {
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

    // Units of uneven sizes, half of them offered straight from the caller's memory; far more than the system
    // buffers, so that most wait, and the sent front is cut off while units arrive.
    std::string stream;
    uint64_t lastSent = 0;
    size_t units = 0;
    const auto append = [&] {
        const size_t i = units++;
        const std::string bytes(100000 + (i * 7919) % 200000, static_cast<char>('a' + i % 26));
        uint64_t end = 0;
        if (i % 2 == 0) {
            ASSERT_EQ(socket.sendOrAppend({bytes.substr(0, 10), std::string_view(bytes).substr(10)}, end), 0);
        } else {
            // A unit says whether it queued behind bytes still unsent, for which a further send would be in vain.
            const bool unsentBefore = socket.getPendingSendDataSize() > 0;
            const KovaSocket::Appended appended = socket.appendPendingSendData(std::string(bytes));
            end = appended.end;
            ASSERT_EQ(appended.behind, unsentBefore);
            ASSERT_EQ(socket.sendPendingData(), 0);
        }
        stream += bytes;
        ASSERT_EQ(end, stream.size());
    };
    // Everything before the sent offset has gone, everything after it is pending, and it never goes back.
    const auto checkSent = [&] {
        const uint64_t sent = socket.sentBytes();
        EXPECT_EQ(sent + socket.getPendingSendDataSize(), stream.size());
        EXPECT_GE(sent, lastSent);
        lastSent = sent;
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
        checkSent();
    }
    for (int round = 0; round < 100; ++round) {
        append();
        readSome();
        checkSent();
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (peer.received.size() < stream.size() && std::chrono::steady_clock::now() < deadline) {
        readSome();
        checkSent();
    }
    EXPECT_EQ(socket.getPendingSendDataSize(), 0u);
    EXPECT_EQ(socket.sentBytes(), stream.size());
    EXPECT_TRUE(peer.received == stream) << "the stream arrived changed";
}

}  // namespace
}  // namespace kova::transport_test
