#include "os/SocketWait.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 5s;

// A connected pair over loopback.
struct Pair {
    os::Socket client;
    os::Socket server;

    Pair() {
        os::Socket listener;
        EXPECT_TRUE(listener.listenTcp({os::Ipv4Address::loopback(), 0}).ok());
        EXPECT_TRUE(client.connect({os::Ipv4Address::loopback(), listener.localEndpoint()->port}, kTimeout).ok());
        EXPECT_TRUE(listener.awaitReadable(kTimeout).ok());
        EXPECT_TRUE(listener.accept(server).ok());
    }
};

#ifndef _WIN32
// Moves a socket's descriptor to the first free number at or above floor.
os::Socket movedAbove(os::Socket socket, int floor) {
    const int moved = ::fcntl(static_cast<int>(socket.handle()), F_DUPFD_CLOEXEC, floor);
    EXPECT_GE(moved, floor);
    return os::Socket(static_cast<os::SocketHandle>(moved));
}
#endif

// Readiness of a pair, reported level-triggered; a close is reported to every wait until the socket is closed.
void expectReadableWritableAndClosed(os::Socket server, os::Socket client) {
    os::SocketWait wait;
    const std::size_t reading = wait.add(server, os::SocketEvents::readable);
    const std::size_t writing = wait.add(client, os::SocketEvents::writable);

    // Only the writer is ready; the reader has nothing yet.
    os::SocketWaitResult result = wait.wait(kTimeout);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.readyCount, 1u);
    EXPECT_EQ(wait.events(reading), os::SocketEvents::none);
    EXPECT_EQ(wait.events(writing), os::SocketEvents::writable);

    // Bytes not read are reported again: the wait is level-triggered.
    ASSERT_EQ(client.send("abc", 3).bytes, 3u);
    wait.clear();
    wait.add(server, os::SocketEvents::readable);
    for (int round = 0; round < 2; ++round) {
        result = wait.wait(kTimeout);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(wait.events(0), os::SocketEvents::readable);
    }

    // The peer's close shows even where nothing was asked, and again to the next waits.
    ASSERT_TRUE(server.close().ok());
    for (int round = 0; round < 3; ++round) {
        wait.clear();
        wait.add(client, os::SocketEvents::none);
        result = wait.wait(kTimeout);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(has(wait.events(0), os::SocketEvents::closed)) << "round " << round;
        EXPECT_FALSE(result.woken);
    }
}

TEST(SocketWait, ReportsReadableWritableAndClosed) {
    Pair pair;
    expectReadableWritableAndClosed(std::move(pair.server), std::move(pair.client));
}

TEST(SocketWait, ReportsReadableWritableAndClosedAboveDescriptor1024) {
#ifdef _WIN32
    GTEST_SKIP() << "descriptor numbers and their limit are POSIX";
#else
    constexpr int kHighDescriptor = 1500;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(kHighDescriptor + 10)) {
        GTEST_SKIP() << "the hard descriptor limit is too low";
    }
    const rlimit previous = limit;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < static_cast<rlim_t>(kHighDescriptor + 10)) {
        limit.rlim_cur = kHighDescriptor + 10;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    {
        Pair pair;
        os::Socket server = movedAbove(std::move(pair.server), kHighDescriptor);
        os::Socket client = movedAbove(std::move(pair.client), kHighDescriptor);
        ASSERT_GT(server.handle(), 1024u);
        expectReadableWritableAndClosed(std::move(server), std::move(client));
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
#endif
}

TEST(SocketWait, APeerKnownToHaveEndedItsSideIsReportedOnlyOnceTheConnectionIsGone) {
    Pair pair;
    ASSERT_TRUE(pair.client.shutdown(os::ShutdownMode::send).ok());
    os::SocketWait wait;
    wait.add(pair.server, os::SocketEvents::none);
    ASSERT_TRUE(wait.wait(kTimeout).ok());
    ASSERT_TRUE(has(wait.events(0), os::SocketEvents::closed));

    // Known to have ended its side, the peer still reads: the socket is reported writable, and not closed.
    for (const auto interest :
         {os::SocketEvents::peerEnded, os::SocketEvents::writable | os::SocketEvents::peerEnded}) {
        wait.clear();
        wait.add(pair.server, interest);
        const os::SocketWaitResult result = wait.wait(0ms);
        const auto expected =
            has(interest, os::SocketEvents::writable) ? os::SocketEvents::writable : os::SocketEvents::none;
        EXPECT_EQ(wait.events(0), expected);
        EXPECT_EQ(result.readyCount, expected == os::SocketEvents::none ? 0u : 1u);
    }

#ifndef _WIN32
    // Once the peer has gone in both directions, bytes sent to it are refused, and that is reported.
    ASSERT_TRUE(pair.client.close().ok());
    ASSERT_EQ(pair.server.send("x", 1).bytes, 1u);
    wait.clear();
    wait.add(pair.server, os::SocketEvents::peerEnded);
    ASSERT_TRUE(wait.wait(kTimeout).ok());
    EXPECT_TRUE(has(wait.events(0), os::SocketEvents::closed)) << static_cast<int>(wait.events(0));
#endif
}

TEST(SocketWait, FindsTheOneReadySocketAmongMany) {
    // More sockets than one platform wait or one default socket set can hold.
    constexpr int kPairs = 100;
    std::vector<Pair> pairs(kPairs);
    os::SocketWait wait;
    for (const Pair& pair : pairs) {
        wait.add(pair.server, os::SocketEvents::readable);
        wait.add(pair.client, os::SocketEvents::readable);
    }
    EXPECT_EQ(wait.wait(0ms).status, os::SocketStatus::timedOut);

    std::thread sender([&] { EXPECT_EQ(pairs.back().client.send("x", 1).bytes, 1u); });
    const os::SocketWaitResult result = wait.wait(kTimeout);
    sender.join();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.readyCount, 1u);
    EXPECT_EQ(wait.events(2 * kPairs - 2), os::SocketEvents::readable);
    EXPECT_EQ(wait.events(0), os::SocketEvents::none);
}

TEST(SocketWait, WakesFromAnotherThreadAndConsumesTheWake) {
    Pair pair;
    os::SocketWait wait;
    wait.add(pair.server, os::SocketEvents::readable);

    std::thread waker([&] { wait.wake(); });
    os::SocketWaitResult result = wait.wait(os::SocketWait::noTimeLimit);
    waker.join();
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.woken);
    EXPECT_EQ(result.readyCount, 0u);
    EXPECT_EQ(wait.events(0), os::SocketEvents::none);

    // Several wakes before a wait end that one wait only.
    wait.wake();
    wait.wake();
    EXPECT_TRUE(wait.wait(kTimeout).woken);
    const auto start = std::chrono::steady_clock::now();
    result = wait.wait(30ms);
    EXPECT_EQ(result.status, os::SocketStatus::timedOut);
    EXPECT_FALSE(result.woken);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    // A wake and a ready socket are both reported by one wait.
    ASSERT_EQ(pair.client.send("x", 1).bytes, 1u);
    wait.wake();
    result = wait.wait(kTimeout);
    EXPECT_TRUE(result.woken);
    EXPECT_EQ(result.readyCount, 1u);
    EXPECT_EQ(wait.events(0), os::SocketEvents::readable);
}

TEST(SocketWait, ListsEmptySocketsWithoutReportingThem) {
    os::SocketWait wait;
    os::Socket empty;
    wait.add(empty, os::SocketEvents::readable | os::SocketEvents::writable);
    const os::SocketWaitResult result = wait.wait(-1ms);
    EXPECT_EQ(result.status, os::SocketStatus::timedOut);
    EXPECT_EQ(wait.events(0), os::SocketEvents::none);
    EXPECT_EQ(wait.events(7), os::SocketEvents::none);
}

}  // namespace
