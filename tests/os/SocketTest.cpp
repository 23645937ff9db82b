/*
 * Exercises the socket wrapper over real loopback connections, with both ends held by the same
 * thread. Since the sockets do not block, a test waits with awaitReadable before it accepts or
 * receives, and reads a wouldBlock status as "not yet". Connection builds the usual trio of
 * listener, client and accepted end, and receiveAll gathers a known number of bytes. The remaining
 * tests provoke particular failures, such as a reset, a port in use or a lack of descriptors, and
 * check both the status and who still owns the handle afterwards.
 */
#include "os/Socket.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An upper bound for waits that should succeed; it is spent in full only when something fails.
constexpr auto kTimeout = 5s;

#ifdef _WIN32
using Native = SOCKET;
using OptionLength = int;
#else
using Native = int;
using OptionLength = socklen_t;
#endif

// Lends the native handle for direct system calls; the Socket still owns it and will close it.
Native fd(const os::Socket& socket) {
    return static_cast<Native>(socket.handle());
}

// The two platforms state this the opposite way round: Windows sets a flag on handles that are
// inherited, POSIX sets one on descriptors that are closed on exec.
bool isInherited(const os::Socket& socket) {
#ifdef _WIN32
    DWORD flags = 0;
    EXPECT_NE(GetHandleInformation(reinterpret_cast<HANDLE>(fd(socket)), &flags), 0);
    return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
    return (::fcntl(fd(socket), F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

// Port 0 lets the system pick a free port, which portOf then reads back, so tests do not compete
// for a fixed number.
os::Socket listenOnLoopback(uint16_t port = 0) {
    os::Socket listener;
    const os::SocketResult result = listener.listenTcp({os::Ipv4Address::loopback(), port});
    EXPECT_TRUE(result.ok()) << os::socketStatusName(result.status);
    return listener;
}

// Gives 0 when the socket has no local endpoint.
uint16_t portOf(const os::Socket& listener) {
    const auto local = listener.localEndpoint();
    return local ? local->port : 0;
}

// A listener, a client connected to it and the accepted end.
struct Connection {
    // Members are initialized before the constructor's body runs, so the listener is already
    // listening when the client connects.
    os::Socket listener = listenOnLoopback();
    os::Socket client;
    os::Socket server;
    os::Ipv4Endpoint peer;

    Connection() {
        // The connect can finish before accept is called, because the system completes the
        // handshake for a listening socket. That is what lets one thread play both sides.
        const os::SocketResult connected = client.connect({os::Ipv4Address::loopback(), portOf(listener)}, kTimeout);
        EXPECT_TRUE(connected.ok()) << os::socketStatusName(connected.status);
        EXPECT_TRUE(listener.awaitReadable(kTimeout).ok());
        const os::SocketResult accepted = listener.accept(server, &peer);
        EXPECT_TRUE(accepted.ok()) << os::socketStatusName(accepted.status);
    }
};

// Receives exactly size bytes, waiting for each part.
std::string receiveAll(os::Socket& socket, std::size_t size) {
    std::string data;
    char buffer[4096];
    while (data.size() < size) {
        if (!socket.awaitReadable(kTimeout).ok()) {
            break;
        }
        // Asking for no more than the missing bytes leaves anything beyond size in the socket for
        // the next read. After a timeout or error the result is short, so the caller's comparison
        // fails.
        const os::SocketResult result = socket.receive(buffer, std::min(sizeof buffer, size - data.size()));
        if (!result.ok()) {
            break;
        }
        data.append(buffer, result.bytes);
    }
    return data;
}

TEST(Socket, AcceptedSocketsAreNonBlockingUninheritedAndWithoutDelay) {
    Connection c;
    ASSERT_TRUE(c.server.isOpen());
    // The peer address reported by accept must be the client's own end, port included.
    EXPECT_EQ(c.peer, c.client.localEndpoint());
    EXPECT_EQ(c.peer.address, os::Ipv4Address::loopback());

    for (const os::Socket* socket : {&c.listener, &c.client, &c.server}) {
#ifndef _WIN32
        EXPECT_NE(::fcntl(fd(*socket), F_GETFL) & O_NONBLOCK, 0);
#endif
        EXPECT_FALSE(isInherited(*socket));
    }
    int noDelay = 0;
    OptionLength length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd(c.server), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &length), 0);
    EXPECT_NE(noDelay, 0);

    // Windows cannot tell a socket's blocking mode; a receive that does not block shows it on both.
    char byte = 0;
    EXPECT_EQ(c.server.receive(&byte, 1).status, os::SocketStatus::wouldBlock);
    EXPECT_EQ(c.client.receive(&byte, 1).status, os::SocketStatus::wouldBlock);
    os::Socket none;
    EXPECT_EQ(c.listener.accept(none).status, os::SocketStatus::wouldBlock);
}

TEST(Socket, MovesBytesBothWaysAndReportsAnOrderlyClose) {
    Connection c;
    const std::string request = "ping from the client";
    ASSERT_EQ(c.client.send(request.data(), request.size()).bytes, request.size());
    EXPECT_EQ(receiveAll(c.server, request.size()), request);

    // The reply may not fit into the socket buffers, and nobody else drains them, so sending and
    // receiving have to alternate.
    const std::string reply(100000, 'r');
    std::size_t sent = 0;
    std::string received;
    while (received.size() < reply.size()) {
        if (sent < reply.size()) {
            const os::SocketResult result = c.server.send(reply.data() + sent, reply.size() - sent);
            ASSERT_TRUE(result.ok() || result.status == os::SocketStatus::wouldBlock);
            // A send may take just a part of the data. This sum is also reached on wouldBlock, so
            // it relies on bytes being 0 then.
            sent += result.bytes;
        }
        // The difference is what has been sent but not yet read. Asking for more would wait for
        // bytes that the loop has not sent.
        received += receiveAll(c.client, std::min<std::size_t>(sent - received.size(), 4096));
    }
    EXPECT_EQ(received, reply);

    // Closes one direction only: the client sees the end of the stream while the server's socket
    // stays open.
    ASSERT_TRUE(c.server.shutdown(os::ShutdownMode::send).ok());
    ASSERT_TRUE(c.client.awaitReadable(kTimeout).ok());
    char byte = 0;
    EXPECT_EQ(c.client.receive(&byte, 1).status, os::SocketStatus::closed);
    // A request for zero bytes must not be taken for the end of the stream, although the
    // underlying read returns 0 in both cases.
    EXPECT_TRUE(c.client.receive(&byte, 0).ok());
}

TEST(Socket, SendingToAResetPeerReportsResetWithoutASignal) {
#ifndef _WIN32
    // With the default action, a SIGPIPE would end this test program.
    struct sigaction previous {};
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    ASSERT_EQ(::sigaction(SIGPIPE, &dflt, &previous), 0);
#endif

    Connection c;
    // Lingering switched on with a time of zero makes close send a reset instead of the orderly
    // end.
    const linger abort{1, 0};
    ASSERT_EQ(::setsockopt(fd(c.client), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort),
              0);
    ASSERT_TRUE(c.client.close().ok());

    const char data[64] = {};
    os::SocketResult result;
    // The first sends may succeed before the reset has been noticed, so the loop repeats until one
    // fails. It is entered only because a fresh SocketResult counts as ok.
    for (int attempt = 0; attempt < 1000 && result.ok(); ++attempt) {
        result = c.server.send(data, sizeof data);
    }
    EXPECT_EQ(result.status, os::SocketStatus::reset);
    EXPECT_NE(result.systemError, 0);
#ifndef _WIN32
    ::sigaction(SIGPIPE, &previous, nullptr);
#endif
}

TEST(Socket, PortsInUseAndRefusedConnectionsHaveTheirOwnStatus) {
    os::Socket first = listenOnLoopback();
    const uint16_t port = portOf(first);
    ASSERT_NE(port, 0);

    os::Socket second;
    // The first listener is still open here, and a failed listenTcp must leave the second socket
    // closed.
    EXPECT_EQ(second.listenTcp({os::Ipv4Address::loopback(), port}).status, os::SocketStatus::addressInUse);
    EXPECT_FALSE(second.isOpen());

    // A port is refused once its listener is gone; the failed connect leaves the socket closed.
    ASSERT_TRUE(first.close().ok());
    os::Socket client;
    EXPECT_EQ(client.connect({os::Ipv4Address::loopback(), port}, kTimeout).status, os::SocketStatus::refused);
    EXPECT_FALSE(client.isOpen());

    // 192.0.2.1 is reserved for documentation: binding an address that is not this host's is refused.
    os::Socket foreign;
    EXPECT_EQ(foreign.listenTcp({{{192, 0, 2, 1}}, 0}).status, os::SocketStatus::addressNotAvailable);
}

TEST(Socket, AcceptWithoutFreeDescriptorsSaysSoAndKeepsTheConnectionPending) {
#ifdef _WIN32
    GTEST_SKIP() << "the test starves the process through the POSIX descriptor limit";
#else
    os::Socket listener = listenOnLoopback();
    os::Socket client;
    // The client gets its descriptor before the limit is lowered, so that accept is the call that
    // runs short.
    ASSERT_TRUE(client.connect({os::Ipv4Address::loopback(), portOf(listener)}, kTimeout).ok());
    ASSERT_TRUE(listener.awaitReadable(kTimeout).ok());

    // With the limit at the lowest free number, no descriptor is left for the accepted socket.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit previous = limit;
    // The limit is one above the highest number allowed: if 7 is the lowest free, a limit of 7
    // permits 0 to 6, which are all taken.
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    os::Socket server;
    const os::SocketResult starved = listener.accept(server);
    // The old limit returns before the results are checked, so the second accept below has a
    // descriptor to use.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);

    EXPECT_EQ(starved.status, os::SocketStatus::noResources) << os::socketStatusName(starved.status);
    EXPECT_FALSE(server.isOpen());
    // This succeeds without a new connect, which shows that the starved attempt did not drop the
    // waiting connection.
    EXPECT_TRUE(listener.accept(server).ok());
#endif
}

TEST(Socket, ARestartedServerGetsItsPortBackWhileOldConnectionsLinger) {
    uint16_t port = 0;
    {
        // The inner scope closes the listener and the client before the restart, so just the
        // lingering connection still holds the port.
        Connection c;
        port = portOf(c.listener);
        // The server closes first, so its side of the connection is left in TIME_WAIT on this port.
        ASSERT_TRUE(c.server.close().ok());
        char byte = 0;
        ASSERT_TRUE(c.client.awaitReadable(kTimeout).ok());
        // Seeing the end of the stream here proves that the server's close reached the client
        // before the client closes its own side.
        ASSERT_EQ(c.client.receive(&byte, 1).status, os::SocketStatus::closed);
    }
    os::Socket restarted;
    EXPECT_TRUE(restarted.listenTcp({os::Ipv4Address::loopback(), port}).ok());
}

TEST(Socket, AdoptsAConnectedTcpSocketAndRefusesOthers) {
    Connection c;
    os::Socket adopted;
    // release gives up ownership first; otherwise two Socket objects would close the same handle.
    ASSERT_TRUE(adopted.adoptConnected(static_cast<uint64_t>(c.client.release())).ok());
    EXPECT_FALSE(isInherited(adopted));
    EXPECT_EQ(adopted.send("x", 1).bytes, 1u);
    EXPECT_EQ(receiveAll(c.server, 1), "x");
    ASSERT_TRUE(c.server.close().ok());
    ASSERT_TRUE(adopted.awaitReadable(kTimeout).ok());
    char byte = 0;
    EXPECT_EQ(adopted.receive(&byte, 1).status, os::SocketStatus::closed);

    os::Socket unconnected;
    ASSERT_TRUE(unconnected.openTcp().ok());
    struct Case {
        const char* what;
        uint64_t number;
    };
    // These handles are passed without release, so their first owners keep them. A refused
    // adoption must therefore neither close nor take them over.
    const std::vector<Case> refused = {
        {"a listener", static_cast<uint64_t>(fd(c.listener))},
        {"an unconnected socket", static_cast<uint64_t>(fd(unconnected))},
        {"a number beyond any handle", uint64_t{1} << 40},
        {"the empty handle", static_cast<uint64_t>(os::noSocketHandle)},
    };
    for (const Case& refusal : refused) {
        os::Socket socket;
        EXPECT_FALSE(socket.adoptConnected(refusal.number).ok()) << refusal.what;
        EXPECT_FALSE(socket.isOpen()) << refusal.what;
    }
    // The refused sockets are left working.
    EXPECT_TRUE(unconnected.connect({os::Ipv4Address::loopback(), portOf(c.listener)}, kTimeout).ok());
}

TEST(Socket, AdoptsLocalStreamSocketsAndLeavesOtherDescriptorsAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "socket pairs, pipes and descriptor flags are POSIX";
#else
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    os::Socket adopted;
    ASSERT_TRUE(adopted.adoptConnected(static_cast<uint64_t>(pair[0])).ok());
    // The pair was created with neither flag, so both must have been set by the adoption.
    EXPECT_NE(::fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(adopted.send("x", 1).bytes, 1u);
    char sent = 0;
    EXPECT_EQ(::read(pair[1], &sent, 1), 1);
    ::close(pair[1]);
    ASSERT_TRUE(adopted.awaitReadable(kTimeout).ok());
    char byte = 0;
    EXPECT_EQ(adopted.receive(&byte, 1).status, os::SocketStatus::closed);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, datagrams), 0);
    os::Socket listener = listenOnLoopback();
    struct Case {
        const char* what;
        uint64_t number;
    };
    const std::vector<Case> refused = {
        {"a pipe", static_cast<uint64_t>(pipeEnds[0])},
        {"a datagram socket", static_cast<uint64_t>(datagrams[0])},
        {"a listener", static_cast<uint64_t>(fd(listener))},
        {"a closed descriptor", 1000},
        {"a number beyond the handle type", uint64_t{1} << 40},
    };
    for (const Case& c : refused) {
        // The cases numbered below 1000 are open descriptors whose status flags can be compared
        // before and after; the other two have none to read. Adoption that set O_NONBLOCK before
        // refusing would show up here.
        const int before = c.number < 1000 ? ::fcntl(static_cast<int>(c.number), F_GETFL) : -1;
        os::Socket socket;
        EXPECT_FALSE(socket.adoptConnected(c.number).ok()) << c.what;
        EXPECT_FALSE(socket.isOpen()) << c.what;
        if (c.number < 1000) {
            EXPECT_EQ(::fcntl(static_cast<int>(c.number), F_GETFL), before) << c.what << " was changed";
        }
    }
    // The test still owns these four because their adoption was refused; the listener closes its
    // own descriptor.
    for (int end : {pipeEnds[0], pipeEnds[1], datagrams[0], datagrams[1]}) {
        ::close(end);
    }
#endif
}

TEST(Socket, ResolvesLocalhostWithoutALookupAndRefusesEmptyNames) {
    EXPECT_EQ(os::resolveIpv4("localhost"), os::Ipv4Address::loopback());
    EXPECT_EQ(os::resolveIpv4("127.0.0.2"), (os::Ipv4Address{{127, 0, 0, 2}}));
    EXPECT_EQ(os::resolveIpv4("0.0.0.0"), os::Ipv4Address::any());
    EXPECT_EQ(os::resolveIpv4(""), std::nullopt);
    // The explicit length of 10 carries the zero byte into the view. Handed on as a C string, the
    // name would be cut to "local".
    EXPECT_EQ(os::resolveIpv4(std::string_view("local\0host", 10)), std::nullopt);
    EXPECT_EQ((os::Ipv4Address{{10, 1, 255, 0}}).toString(), "10.1.255.0");
}

TEST(Socket, AwaitingASilentSocketTimesOut) {
    Connection c;
    const auto start = std::chrono::steady_clock::now();
    // Nothing was sent, so the wait must run its full time; the next check catches one that
    // returns early.
    EXPECT_EQ(c.client.awaitReadable(50ms).status, os::SocketStatus::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // An idle connection has room in its send buffer, so this returns without using up the
    // timeout.
    EXPECT_TRUE(c.client.awaitWritable(kTimeout).ok());
    os::Socket empty;
    // A socket that holds no handle must be reported as invalid, not as timed out.
    EXPECT_EQ(empty.awaitReadable(1ms).status, os::SocketStatus::invalid);
    EXPECT_EQ(empty.close().status, os::SocketStatus::invalid);
}

}  // namespace
