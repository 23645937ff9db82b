/*
 * Serves clients over a TCP listener or over one connected socket handed in by number. startServer
 * parses a text specification, opens or adopts the socket and starts the event thread. On that
 * thread waitForEvent sleeps until a socket has work, and processEvents then accepts clients,
 * gives the adapters their turn and drops connections that have ended. The flag stopping_ ties the
 * parts together: requestStop and stopServer set it, the adapters are given its address, and
 * processEvents reacts by closing the connections and the listener. connections_ has no lock, so
 * stopServer touches it only once the event thread is gone.
 */
#include "kova/transport/KovaServer.h"

#include <thread>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/KovaUtil.h"
#include "kova/transport/KovaParamMap.h"
#include "kova/transport/KovaRpcAdapterSocket.h"
#include "kova/transport/KovaSocket.h"
#include "kova/transport/KovaSocketSet.h"

namespace kova::impl {

using namespace kova::r0main;

namespace {

constexpr const char* kHelpText =
    "Supported connection types:\n"
    "tcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]\n"
    "  Start TCP server on the first free port in the range [PORT..ENDPORT]. Default for PORT is 7100. Default for "
    "ENDPORT is PORT + 63. Only local connections are allowed, unless allowRemote is specified.\n"
    "\n"
    "socketfd=FD\n"
    "  Use socket file descriptor FD as an established UNIX domain socket connection.\n"
    "\n"
    "General parameters:\n"
    "  verbose=N: Increase verbose level of KovaServer to level N (0..3).\n";

constexpr uint64_t kMaxPort = 65535;
constexpr uint64_t kShutdownTarget = 1;  // the simulation engine

// The larger of the two variables wins, so setting either one is enough. Values beyond 32 bits
// saturate, because a plain cast of 4294967296 would give 0 and turn logging off.
uint32_t levelFromEnvironment() {
    const uint64_t a = getEnvU64("KOVA_SERVER_VERBOSE", 0);
    const uint64_t b = getEnvU64("KOVA_TCP_SERVER_VERBOSE", 0);
    const uint64_t level = a > b ? a : b;
    return level > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(level);
}

}  // namespace

// Members are built in the order of their declaration in the class, not of this list. socketSet_
// and answerRouting_ must stay declared before holdBack_, whose callback uses the first and whose
// flag reads the second. answerRouting_ is null when the connection does not implement that
// interface.
KovaServer::KovaServer(KovaLogger& logger, KovaRequestSender& sender, KovaConnectionInterface& connection)
    : helpText_(kHelpText),
      logger_(logger),
      sender_(sender),
      connection_(connection),
      ownSocket_(std::make_unique<KovaSocket>(logger, 0)),
      socketSet_(std::make_unique<KovaSocketSet>(logger, 0)),
      answerRouting_(dynamic_cast<KovaAnswerRouting*>(&connection)),
      // Without answers to watch nothing would settle what clients are owed: nothing is counted then.
      holdBack_([this] { socketSet_->stopWaitForEvent(); }, answerRouting_ != nullptr) {
    // The own socket joins the set once, before it has a handle, and stays there across stops and
    // restarts. Both modes reuse this object, so neither start path adds it again.
    socketSet_->add(ownSocket_.get());
    setVerbose(levelFromEnvironment());
    if (answerRouting_ != nullptr) {
        answerRouting_->setAnswerObserver(&holdBack_);
    }
}

// The stop comes first, so the connections have been closed by the time the observer is taken out
// of the routing. The observer must be removed before holdBack_ is destroyed, or the routing would
// keep a dangling pointer.
KovaServer::~KovaServer() {
    stopServer();
    if (answerRouting_ != nullptr) {
        answerRouting_->removeAnswerObserver(&holdBack_);
    }
}

// Reaches the own socket and the set. Sockets of accepted clients receive the level when they are
// constructed and are not updated here.
void KovaServer::setVerbose(uint32_t verbose) {
    verbose_ = verbose;
    ownSocket_->setVerbose(verbose);
    socketSet_->setVerbose(verbose);
    if (verbose != 0) {
        logger_.info("KovaServer: verbose logging enabled (level %d)\n", static_cast<int>(verbose));
    }
}

// The checks run from general to specific: help ends the call before anything is opened, then the
// mode is settled, then the TCP values are validated. The listener is opened last, so a rejected
// port or unknown parameter leaves a running server as it was.
uint64_t KovaServer::startServer(const std::string& connectionSpec) {
    KovaParamMap params;
    params.parseAssignments(connectionSpec, ',');
    if (params.has("help")) {
        throw KovaErrorExceptionString(E_help_message, helpText_, {});
    }
    const uint64_t verbose = params.getUint("verbose", 0);
    // A specification can raise the level but not lower it. With level 2 from the environment,
    // verbose=1 is ignored and verbose=3 takes effect; a missing entry reads as 0 and leaves a
    // higher level alone.
    if (verbose >= verbose_) {
        setVerbose(verbose > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(verbose));
    }
    const bool tcp = params.has("tcpserver");
    const bool socketFd = params.has("socketfd");
    // The two flags are equal when both modes are named or when neither is, so one comparison
    // rejects both cases.
    if (tcp == socketFd) {
        throw KovaErrorExceptionString(E_not_connected,
                                       "Exactly one out of \"tcpserver\", \"socketfd\" and \"help\" must be specified. "
                                       "Specify \"help\" to get a list of all supported connection types.",
                                       {});
    }
    if (socketFd) {
        connectSocketFd(params.getUint("socketfd", 0));
        return kNoPort;
    }
    const uint64_t port = params.getUint("port", kDefaultPort);
    // The default end follows the chosen start: port=8000 searches 8000 to 8063. A start above
    // 65472 needs an explicit endport, since 65473 + 63 is already 65536 and fails the range check
    // below.
    const uint64_t endPort = params.getUint("endport", port + kDefaultPortRange);
    const bool allowRemote = params.getBool("allowRemote", false);
    // Must stay below the last read of a parameter; a new one has to be read above this line.
    if (std::string unused = params.getUnusedParametersMessage("Error in connection parameters: "); !unused.empty()) {
        throw KovaErrorExceptionString(E_not_connected, unused, {});
    }
    // Has to precede the casts to 16 bits below, where 65536 would silently become port 0.
    if (port > kMaxPort || endPort > kMaxPort) {
        throw KovaErrorExceptionString(E_data_size_error, "port out of range [0..65535]", {});
    }
    if (const int32_t result = startTcpListen(static_cast<uint16_t>(port), static_cast<uint16_t>(endPort), allowRemote);
        result != E_ok) {
        throw KovaErrorExceptionString(result, "Error starting TCP server.", {});
    }
    return port_;
}

// System failures come back as an error code, while port 0 or a start above the end makes
// bindAndListen throw. An open handle from an earlier start is shut down first, because
// bindAndListen refuses a socket that is already open.
int32_t KovaServer::startTcpListen(uint16_t port, uint16_t endPort, bool allowRemote) {
    if (ownSocket_->hasHandle()) {
        stopServer();
    }
    // Either source alone is enough to listen on all addresses, so a specification without
    // allowRemote does not override the environment variable.
    const bool remote = getEnvU64("KOVA_ALLOW_REMOTE_CONNECTION", 0) != 0 || allowRemote;
    const int32_t result =
        ownSocket_->bindAndListen(port, endPort, remote ? os::Ipv4Address::any() : os::Ipv4Address::loopback());
    if (result != E_ok) {
        return result;
    }
    // Both fields are set before the thread starts, because waitForEvent and processEvents read
    // listening_ without a lock.
    port_ = ownSocket_->listenPort();
    listening_ = true;
    if (verbose_ >= 1) {
        logger_.info("KovaServer::startTcpListen(): started on port %d\n", static_cast<int>(port_));
    }
    startThread();
    return E_ok;
}

// Here the own socket carries the client itself instead of listening, and listening_ stays false.
// That keeps the accept path and closeListener away from it.
void KovaServer::connectSocketFd(uint64_t socketHandle) {
    if (verbose_ >= 1) {
        logger_.info("KovaServer::connectSocketFd(socketfd=%llu)\n", static_cast<unsigned long long>(socketHandle));
    }
    if (ownSocket_->hasHandle()) {
        throw KovaErrorExceptionString(E_already_connected, "Already connected.", {});
    }
    constexpr const char* kInitFailed = "Error initializing server on socketfd.";
    if (ownSocket_->adopt(socketHandle) != E_ok) {
        throw KovaErrorExceptionString(E_socket_error, kInitFailed, {});
    }
    auto adapter = std::make_unique<KovaRpcAdapterSocket>(logger_);
    const int32_t result =
        adapter->initServer(ownSocket_.get(), socketSet_.get(), &connection_, verbose_, &stopping_, &holdBack_);
    if (result != E_ok) {
        throw KovaErrorExceptionString(result, kInitFailed, {});
    }
    // The null socket marks a connection that runs on ownSocket_. processEvents takes it as the
    // sign to request a shutdown when the client leaves, and removeConnection then keeps the own
    // socket in the set.
    connections_.push_back({std::move(adapter), nullptr, ownSocket_->connectionInfo()});
    socketSet_->stopWaitForEvent();
    startThread();
}

// Does nothing while a thread object exists. The flag is cleared before the thread is created,
// since a first pass that still saw it set would close the new listener and connections at once.
void KovaServer::startThread() {
    if (thread_ == nullptr) {
        stopping_.store(false);  // a restart after stopServer serves again
        thread_ = std::make_unique<KovaProcessEventsThread>(*this);
    }
}

bool KovaServer::isEventThread() const {
    return thread_ != nullptr && thread_->isCurrentThread();
}

// Flags the stop and returns without waiting for the thread. A call from another thread leaves the
// listener alone, as listening_ has no lock; processEvents closes it in the pass that sees
// stopping_.
void KovaServer::requestStop() {
    stopping_.store(true);
    if (thread_ != nullptr) {
        thread_->requestStop();
    }
    if (isEventThread()) {
        closeListener();  // the port is free at once; the connections close once the pump has returned
    }
}

// The test of listening_ makes repeated calls harmless and protects socketfd mode, where the same
// ownSocket_ is a client's connection.
void KovaServer::closeListener() {
    if (listening_) {
        listening_ = false;
        ownSocket_->close();
    }
}

void KovaServer::stopServer() {
    if (verbose_ >= 1) {
        logger_.info("KovaServer::stopServer() enter\n");
    }
    if (isEventThread()) {
        // A thread cannot join itself: the stop completes once the pump has returned.
        requestStop();
        return;
    }
    if (thread_ != nullptr) {
        stopping_.store(true);
        thread_->requestStop();
        // Polls instead of joining straight away. The event thread may be waiting for work queued
        // to the calling thread, and a plain join would then block both, so queued messages are
        // processed between the checks.
        while (!thread_->finished()) {
            int32_t result = E_ok;
            try {
                result = connection_.processAsyncMessages(false);
            } catch (const std::exception& error) {
                logger_.error("KovaServer::stopServer(): processing queued messages failed: %s\n", error.what());
            }
            // Without a message queue this thread has nothing to process, so the polling ends and
            // the reset below deals with the thread.
            if (result == E_current_thread_does_not_have_a_message_queue) {
                break;
            }
            std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
        }
        thread_.reset();
    }
    // Also runs when no thread was started or when the event thread has already closed everything;
    // the steps then find nothing to do, which is what allows repeated stops.
    closeAllConnections();
    listening_ = false;
    if (ownSocket_->hasHandle()) {
        ownSocket_->close();
    }
    if (verbose_ >= 1) {
        logger_.info("KovaServer::stopServer() leave\n");
    }
}

void KovaServer::waitForEvent() {
    if (verbose_ >= 1) {
        logger_.info("KovaServer::waitForEvent() enter\n");
    }
    auto timeout = KovaSocketSet::noTimeLimit;
    const KovaSocket* skip = nullptr;
    if (listening_) {
        const auto now = std::chrono::steady_clock::now();
        if (now < acceptPausedUntil_) {
            // Out of descriptors: the listener stays readable, so it is left out for a while.
            skip = ownSocket_.get();
            // Rounds up so that the wait does not end before the pause does. With 0.4 ms left,
            // rounding down would give a timeout of 0 and the loop would spin until the deadline.
            timeout = std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil_ - now);
        }
    }
    socketSet_->waitForEvent(timeout, skip);
    if (verbose_ >= 1) {
        logger_.info("KovaServer::waitForEvent() leave\n");
    }
}

void KovaServer::stopWaitForEvent() {
    if (verbose_ >= 1) {
        logger_.info("KovaServer::stopWaitForEvent()\n");
    }
    socketSet_->stopWaitForEvent();
}

// One pass of the event loop: new clients first, then the existing connections in order of
// acceptance, then the closing work if a stop was requested meanwhile. An exception from one
// adapter is caught inside the loop, so the other clients still get their turn.
void KovaServer::processEvents() {
    if (verbose_ >= 1) {
        logger_.info("KovaServer::processEvents() enter\n");
    }
    // After a pause the listener was missing from the last waits, so the set may not report it as
    // ready. acceptPaused_ forces one try regardless.
    if (listening_ && !stopping_.load() && std::chrono::steady_clock::now() >= acceptPausedUntil_ &&
        (acceptPaused_ || socketSet_->mayBeReady(ownSocket_.get()))) {
        acceptPaused_ = false;
        acceptConnections();
    }
    // The index moves on only when a connection is kept. Removing entry 1 of three shifts the last
    // one into place 1, where the next round visits it.
    for (size_t i = 0; i < connections_.size() && !stopping_.load();) {
        KovaRpcAdapterSocket& adapter = *connections_[i].adapter;
        KovaSocket* socket = adapter.socket();
        // A socket that has lost its connection is not skipped even when the set reports nothing,
        // so that it reaches the removal below.
        if (socket->isConnected() && !socketSet_->mayBeReady(socket)) {
            ++i;  // idle: nothing arrived, nothing to send
            continue;
        }
        try {
            // What this client's pass routes to the others goes out in their own passes, one send for each socket.
            const KovaSocketSet::DeferredSends deferred(socketSet_.get(), socket);
            adapter.processEventsServer();
        } catch (const std::exception& error) {
            logger_.error("KovaServer: closing connection (%s) after an error: %s\n", connections_[i].info.c_str(),
                          error.what());
            adapter.close();
        }
        if (adapter.socket()->isConnected() && adapter.state() != KovaRpcAdapterSocket::StateClosed) {
            ++i;
            continue;
        }
        // Must be read before the removal, after which index i belongs to the next connection or
        // lies past the end.
        const bool ownSocket = connections_[i].socket == nullptr;
        removeConnection(i);
        if (ownSocket) {
            requestShutdown();
        }
    }
    // A client's message can set the flag in the middle of the loop. The clients not yet visited
    // are then skipped and closed here with the rest.
    if (stopping_.load()) {
        closeAllConnections();
        closeListener();
    }
    if (verbose_ >= 1) {
        logger_.info("KovaServer::processEvents(): leave\n");
    }
}

// Takes clients until the queue is empty, so one wake-up can serve several. An accept error ends
// the round, and a failure while setting up one client is logged before the loop goes on to the
// next.
void KovaServer::acceptConnections() {
    for (;;) {
        os::Socket client;
        os::Ipv4Endpoint peer;
        const os::SocketResult result = ownSocket_->accept(client, peer);
        if (result.status == os::SocketStatus::wouldBlock) {
            return;
        }
        if (!result.ok()) {
            if (result.status == os::SocketStatus::noResources) {
                acceptPausedUntil_ = std::chrono::steady_clock::now() + kAcceptPause;
                acceptPaused_ = true;
            }
            logger_.error("KovaServer::processEvents(): accept() failed: %s (error %d)\n",
                          os::socketStatusName(result.status), result.systemError);
            return;
        }
        bool added = false;
        try {
            auto socket = std::make_unique<KovaSocket>(logger_, verbose_, std::move(client), peer);
            if (verbose_ >= 1) {
                logger_.info("KovaServer::processEvents(): new incoming connection from %s\n",
                             (peer.address.toString() + ":" + std::to_string(peer.port)).c_str());
            }
            auto adapter = std::make_unique<KovaRpcAdapterSocket>(logger_);
            std::string info = socket->connectionInfo();
            // The entry is stored before it is initialised, so that later failures share one
            // cleanup path. The flag added tells the handler that the last entry is this client;
            // without it, an earlier exception would remove somebody else's connection.
            connections_.push_back({std::move(adapter), std::move(socket), std::move(info)});
            added = true;
            Connection& connection = connections_.back();
            socketSet_->add(connection.socket.get());
            if (connection.adapter->initServer(connection.socket.get(), socketSet_.get(), &connection_, verbose_,
                                               &stopping_, &holdBack_) != E_ok) {
                removeConnection(connections_.size() - 1);
            }
        } catch (const std::exception& error) {
            logger_.error("KovaServer::processEvents(): setting up a connection failed: %s\n", error.what());
            if (added) {
                removeConnection(connections_.size() - 1);
            }
        }
    }
}

// The entry is first moved out of the list, so the steps below work on a local object and no
// longer depend on the index.
void KovaServer::removeConnection(size_t index) {
    Connection connection = std::move(connections_[index]);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    if (verbose_ >= 1) {
        logger_.info("KovaServer: removing closed connection (%s)\n", connection.info.c_str());
    }
    try {
        // Closing releases throttled senders and answers later requests at once; then the requests still
        // waiting are answered, and the channel goes, which waits for deliveries under way.
        connection.adapter->close();
        connection.adapter->cancelInFlightRequests();
    } catch (const std::exception& error) {
        logger_.error("KovaServer: cancelling the requests of (%s) failed: %s\n", connection.info.c_str(),
                      error.what());
    }
    // Stands outside the try block so that the channel is unregistered even when cancelling the
    // requests failed.
    connection.adapter->unregisterChannel();
    // The set refers to the socket by plain pointer, so it has to let go before the local
    // connection is destroyed on return.
    if (connection.socket != nullptr) {
        socketSet_->remove(connection.socket.get());
    }
}

void KovaServer::closeAllConnections() {
    // Every connection ends before the first channel goes. Removing a channel tells the registry's synchronous
    // watchers, and one whose connection were still open would be waited for with nobody left to read its answer.
    for (Connection& connection : connections_) {
        connection.adapter->close();
    }
    // removeConnection closes each adapter a second time, so closing an adapter must tolerate
    // repetition.
    while (!connections_.empty()) {
        removeConnection(0);
    }
}

// Runs on the event thread after the only client of a handed-over socket has gone. A failure is
// logged rather than thrown, since an exception would leave processEvents before its final stop
// check.
void KovaServer::requestShutdown() {
    if (verbose_ >= 1) {
        logger_.info("KovaServer: socketfd mode: Client disconnected: Calling simulation_requestShutdown()\n");
    }
    try {
        // The event thread does not wait for the answer, which the simulation thread gives: the record stays with
        // the server, which takes the answer whenever it comes.
        shutdownRequest_ = std::make_unique<KovaRequest>(true);
        shutdownRequest_->begin("simulation_requestShutdown", kShutdownTarget);
        sender_.sendRequest(*shutdownRequest_, false);
    } catch (const std::exception& error) {
        logger_.error("KovaServer: simulation_requestShutdown failed: %s\n", error.what());
    }
}

// The factory builds a server but opens nothing; listening begins with startServer.
KovaServerFactory kovaServerFactory() {
    return [](KovaLogger& logger, KovaRequestSender& sender, KovaConnectionInterface& connection) {
        return std::unique_ptr<KovaServerInterface>(std::make_unique<KovaServer>(logger, sender, connection));
    };
}

}  // namespace kova::impl
