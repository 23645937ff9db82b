#include "kova/transport/KovaRpcAdapterSocket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/transport/KovaFormat.h"
#include "kova/transport/KovaHandshake.h"
#include "kova/transport/KovaMessageCheck.h"
#include "kova/transport/KovaSocket.h"
#include "kova/transport/KovaSocketSet.h"
#include "kova/transport/KovaWebSocket.h"

namespace kova::impl {

using namespace kova::r0main;
using namespace kova::impl::kova_limits;

namespace {

constexpr uint32_t kAnnotatedStyle = 3;
constexpr auto kThrottleStep = std::chrono::milliseconds(20);
// Binary frames from this size on are sent from the message's own words rather than copied into a frame first.
constexpr uint64_t kDirectSendBytes = 64 * 1024;
constexpr auto kRefusalDrain = std::chrono::seconds(1);

constexpr const char* kNotConnectedText = "Kova client/server socket is not connected to a server/client socket.";
constexpr const char* kConversionFailedText = "Error converting from U64JSON to JSON.";
constexpr const char* kMalformattedRequestText =
    "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), optional params "
    "(Object).";
constexpr const char* kRegisterInstance = "instanceRegistry_registerInstance";
constexpr const char* kNoCallerText =
    "Calling instance has no instId yet. instanceRegistry_registerInstance() must be called before calling Kova "
    "functions.";
constexpr const char* kReaderPrefix = "KovaServer::handleIncomingMessagesFromClient(): ";

// What one pass of reading skips, logged in a few lines however many pieces the reader skipped: the garbage between
// two frames as one line with its bytes summed, and each kind of damaged frame as its first line, with the number
// of the others of that kind in one more line when the pass ends. A flood of damage thus costs a few lines a read.
class SkipLog {
public:
    explicit SkipLog(const KovaLogger& logger) : logger_(logger) {}
    SkipLog(const SkipLog&) = delete;
    SkipLog& operator=(const SkipLog&) = delete;
    ~SkipLog() {
        endGarbage();
        for (const Repeats& repeats : repeats_) {
            if (repeats.count > 1) {
                logger_.error("%s (%llu times in one read)\n", repeats.text.c_str(), repeats.count);
            }
        }
    }

    void garbage(size_t bytes, bool http) {
        garbageBytes_ += bytes;
        garbageHttp_ = http;
    }
    void endGarbage() {
        if (garbageBytes_ != 0) {
            logger_.error("%sSkipping %llu bytes of received garbage. Re-syncing.%s\n", kReaderPrefix, garbageBytes_,
                          garbageHttp_ ? " (JsonRpcOverHttp)" : "");
            garbageBytes_ = 0;
        }
    }
    // text: the line of a damaged frame without its line feed.
    void damaged(const KovaFrameEvent& event, std::string text) {
        for (Repeats& repeats : repeats_) {
            if (repeats.kind == event.kind && repeats.json == event.json) {
                ++repeats.count;
                repeats.text = std::move(text);
                return;
            }
        }
        logger_.error("%s\n", text.c_str());
        repeats_.push_back({event.kind, event.json, 1, std::move(text)});
    }

private:
    struct Repeats {
        KovaFrameEvent::Kind kind;
        bool json;
        unsigned long long count;
        std::string text;  // of the last one
    };

    const KovaLogger& logger_;
    unsigned long long garbageBytes_ = 0;
    bool garbageHttp_ = false;
    std::vector<Repeats> repeats_;
};

uint64_t sendLimitFromEnvironment() {
    const uint64_t a = getEnvU64("KOVA_SEND_BUFFER_LIMIT", KovaRpcAdapterSocket::kDefaultSendLimit);
    const uint64_t b = getEnvU64("KOVA_TCP_SEND_BUFFER_LIMIT", KovaRpcAdapterSocket::kDefaultSendLimit);
    return a > b ? a : b;
}

}  // namespace

KovaRpcAdapterSocket::KovaRpcAdapterSocket(KovaLogger& logger)
    : sendLimit_(sendLimitFromEnvironment()), logger_(logger) {}

KovaRpcAdapterSocket::~KovaRpcAdapterSocket() {
    unregisterChannel();
    client_.reset();
}

int32_t KovaRpcAdapterSocket::initServer(KovaSocket* socket, KovaSocketSet* socketSet,
                                         KovaConnectionInterface* connection, uint32_t verbose,
                                         const std::atomic<bool>* stopping, KovaHoldBack* holdBack) {
    verbose_ = verbose;
    if (verbose_ != 0) {
        logger_.info("KovaRpcAdapterSocket::initServer(): verbose=%d\n", static_cast<int>(verbose_));
    }
    if (socket == nullptr || !socket->isConnected()) {
        return E_socket_error;
    }
    socket_ = socket;
    socketSet_ = socketSet;
    connection_ = connection;
    stopping_ = stopping;
    if (holdBack == nullptr) {
        ownHoldBack_ = std::make_unique<KovaHoldBack>([socketSet] {
            if (socketSet != nullptr) {
                socketSet->stopWaitForEvent();
            }
        });
        holdBack = ownHoldBack_.get();
    }
    holdBack_ = holdBack;
    client_ = holdBack_->join(sendLimit_, this);
    info_ = socket->connectionInfo();
    router_ = connection->getKovaInterface();
    channelId_ = connection->registerKovaInterfaceChannel(this, socket->connectionInfo());
    role_ = kRoleServer;
    closed_.store(false);
    setState(StateHandshake);
    return E_ok;
}

void KovaRpcAdapterSocket::setState(uint32_t state) {
    if (state != state_ && verbose_ >= 1) {
        logger_.info("KovaRpcAdapterSocket::tryToEstablishConnectionFromServerSide(): state=%d\n",
                     static_cast<int>(state));
    }
    state_ = state;
}

void KovaRpcAdapterSocket::processEventsServer() {
    for (;;) {
        if (verbose_ >= 2) {
            logger_.info("KovaRpcAdapterSocket::processEventsServer(): enter (state=%d)\n", static_cast<int>(state_));
        }
        if (state_ == StateHandshake) {
            int32_t result = socket_->sendPendingData();
            reportSent();
            if (result == E_ok) {
                size_t received = 0;
                std::lock_guard<std::mutex> lock(receiveMutex_);
                result = socket_->receive(receive_, kMaxReadPerPump, received);
                newBytes_ = newBytes_ || received > 0;
            }
            // A head that arrived before a close or an error is still answered and its frames handled.
            tryToEstablishConnectionFromServerSide();
            if (state_ == StateConnected) {
                continue;
            }
            if (state_ == StateHandshake && (result != E_ok || !socket_->isConnected())) {
                closeConnection();
                continue;
            }
        } else if (state_ == StateConnected) {
            // A socket that is not read shows its end only in the wait: a client that closes, or ends its sending,
            // while it is read no further is closed now, as one that is read would be once its frames are read.
            if (socket_->readPaused() && socketSet_ != nullptr && socketSet_->peerEnded(socket_)) {
                closeConnection();
                continue;
            }
            size_t received = 0;
            int32_t result;
            {
                std::lock_guard<std::mutex> lock(receiveMutex_);
                // Frames left buffered are handled before more is read, so that a client whose requests are kept
                // aside has no more than one read buffered.
                handedOverUntried_.store(false);
                sentInRun_.store(false);
                if (socket_->readPaused() || newBytes_) {
                    result = socket_->sendPendingData();
                } else {
                    result = socket_->sendReceive(receive_, kMaxReadPerPump, received);
                }
                newBytes_ = newBytes_ || received > 0;
            }
            reportSent();
            wakeThrottled();
            handOnAside();
            handleIncomingMessages();
            // The check and the pause are one step: a change that frees the client after it wakes this thread.
            const bool held = !aside_.empty() && holdBack_->pauseIfHeld(*client_);
            socket_->setReadPaused(held && asideFull());
            if (state_ == StateClosed) {
                continue;
            }
            if (!aside_.empty() && !held && result == E_ok && socket_->isConnected()) {
                continue;  // freed while its requests waited: they are handed on now
            }
            if (result != E_ok && result != E_timeout) {
                closeConnection();
                continue;
            }
            if (!socket_->isConnected()) {
                closeConnection();
                continue;
            }
        } else {
            cancelInFlightRequests();
        }
        break;
    }
    if (verbose_ >= 2) {
        logger_.info("KovaRpcAdapterSocket::processEventsServer(): leave (state=%d)\n", static_cast<int>(state_));
    }
}

void KovaRpcAdapterSocket::closeConnection() {
    close();
}

void KovaRpcAdapterSocket::wakeThrottled() {
    { std::lock_guard<std::mutex> lock(throttleMutex_); }
    throttleChanged_.notify_all();
}

void KovaRpcAdapterSocket::reportSent() {
    holdBack_->sent(*client_, socket_->sentBytes());
}

bool KovaRpcAdapterSocket::queue(std::string&& bytes, KovaHoldBack::Unit unit) {
    const KovaSocket::Appended appended = socket_->appendPendingSendData(std::move(bytes));
    holdBack_->queued(*client_, unit, appended.end);
    return appended.behind;
}

void KovaRpcAdapterSocket::closeAsNonReader(uint64_t unsent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_.load()) {
            return;
        }
        closed_.store(true);
    }
    logger_.warning("KovaRpcAdapterSocket: closing connection (%s), which does not read: %llu bytes wait to be sent "
                    "to it, beyond its bound of %llu bytes or %llu messages\n",
                    info_.c_str(), static_cast<unsigned long long>(unsent),
                    static_cast<unsigned long long>(KovaHoldBack::queueBound(sendLimit_)),
                    static_cast<unsigned long long>(KovaHoldBack::kMaxQueuedMessages));
    // The event thread, which alone closes the socket, then removes the connection as one that ended.
    socket_->markNotConnected();
    holdBack_->leave(*client_);
    wakeThrottled();
    if (socketSet_ != nullptr) {
        socketSet_->stopWaitForEvent();
    }
}

void KovaRpcAdapterSocket::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_.store(true);
    }
    if (client_ != nullptr) {
        holdBack_->leave(*client_);
    }
    wakeThrottled();
    if (socket_ != nullptr) {
        socket_->markNotConnected();
        if (socket_->hasHandle()) {
            socket_->close();
        }
    }
    setState(StateClosed);
}

void KovaRpcAdapterSocket::tryToEstablishConnectionFromServerSide() {
    if (verbose_ >= 1) {
        logger_.info("KovaRpcAdapterSocket::tryToEstablishConnectionFromServerSide(): enter (state=%d)\n",
                     static_cast<int>(state_));
    }
    const auto leave = [this] {
        if (verbose_ >= 1) {
            logger_.info("KovaRpcAdapterSocket::tryToEstablishConnectionFromServerSide(): leave (state=%d)\n",
                         static_cast<int>(state_));
        }
    };
    if (socket_ == nullptr || !socket_->hasHandle()) {
        setState(StateClosed);
        return leave();
    }
    if (state_ == StateClosed && socket_->isConnected()) {
        setState(StateHandshake);
    }
    if (state_ != StateHandshake || socket_->getPendingSendDataSize() > 0) {
        return leave();
    }

    handshake::HeaderResult result;
    {
        std::lock_guard<std::mutex> lock(receiveMutex_);
        const std::string_view buffered = receive_.view();
        const size_t headEnd = handshake::findHeadEnd(buffered, headSearched_);
        if (headEnd == 0 && buffered.size() < kMaxHeadBytes) {
            return leave();
        }
        if (headEnd == 0 || headEnd > kMaxHeadBytes) {
            result = handshake::refuseOverlongHeader(buffered.size());
        } else {
            if (verbose_ >= 1) {
                logger_.info("KovaRpcAdapterSocket::parseHeader(): got headerText='%s'\n",
                             toJsonString(buffered.substr(0, headEnd - 4), false).c_str());
            }
            result = handshake::parseHeader(buffered, headEnd, preferredFormat_, false);
            if (verbose_ >= 1 && result.code == E_ok) {
                logger_.info("KovaRpcAdapterSocket::parseHeader(): formatsSupportedByPeer=0x%llx (bitfield)\n",
                             static_cast<unsigned long long>(result.peerFormats));
            }
        }
        receive_.consume(result.consumed);
        headSearched_ = 0;
    }
    if (result.webSocketWarning) {
        logger_.warning("%s\n", handshake::kWebSocketWarning);
    }
    if (verbose_ >= 1) {
        logger_.info(
            "KovaRpcAdapterSocket::tryToEstablishConnectionFromServerSide(): parseHeader()=%s, errorResponse='%s'\n",
            getKovaErrorCodeName(result.code), toJsonString(result.reply, false).c_str());
    }

    if (result.code != E_ok) {
        queue(std::move(result.reply));
        flushAndThrottle();
        // The refusal gets a second to leave; what the client sends meanwhile is read and dropped.
        const auto deadline = std::chrono::steady_clock::now() + kRefusalDrain;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(receiveMutex_);
                size_t received = 0;
                socket_->sendReceive(receive_, kMaxReadPerPump, received);
                receive_.clear();
            }
            const auto left = deadline - std::chrono::steady_clock::now();
            if (socket_->getPendingSendDataSize() == 0 || !socket_->isConnected() || left <= left.zero()) {
                break;
            }
            socket_->awaitWritable(std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        close();
        return leave();
    }

    peerFormats_ = result.peerFormats;
    format_.store(result.format);
    reader_.setHttp(result.format == KovaFormatJsonRpcOverHttp);
    if (result.format == KovaFormatWebSocketU64Json || result.format == KovaFormatWebSocketJson) {
        webSocket_ = std::make_unique<KovaWebSocketAssembler>(kMaxBufferedFrame);
    }
    if (result.format == KovaFormatU64Json || result.format == KovaFormatJson) {
        queue(std::string(handshake::kSuccessReply));
        flushAndThrottle();
    }
    setState(StateConnected);
    leave();
}

int32_t KovaRpcAdapterSocket::flushAndThrottle(KovaHoldBack::Unit unit, bool behind) {
    const auto wake = [this] {
        if (socketSet_ != nullptr) {
            socketSet_->stopWaitForEvent();
        }
    };
    // Behind unsent bytes neither a send nor a wake is needed, nor where the event thread defers its sends: a stream
    // of messages to one socket then costs no system call for each. A run of deliveries on another thread hands its
    // bytes to the event thread, which one wake-up for the whole run has send them.
    // In a run, the first message since the event thread's last pass over this socket goes out at once, so that a
    // lone answer in a run waits for no other thread; the rest are left to that thread's next pass.
    const bool handedOver = handsSendsOver(unit) && sentInRun_.exchange(true);
    // Bytes ahead that a run handed over have had no try yet: the run's last delivery sends them with its own.
    const bool behindTried = behind && !handedOverUntried_.load();
    const bool deferred = behindTried || handedOver || (socketSet_ != nullptr && socketSet_->defersSends(socket_));
    if (handedOver) {
        handedOverUntried_.store(true);
    }
    int32_t result = E_ok;
    if (!deferred) {
        handedOverUntried_.store(false);
        result = socket_->sendPendingData();
        reportSent();
        if (result != E_ok) {
            wake();  // the event thread closes the socket
            return result;
        }
    }
    uint64_t pending = socket_->getPendingSendDataSize();
    if (pending > 0 && (!deferred || handedOver)) {
        wake();  // the event thread sends the rest once the socket takes it
    }
    if (pending <= sendLimit_ || !KovaHoldBack::throttles(unit)) {
        return E_ok;
    }
    if (verbose_ >= 1) {
        logger_.info("KovaRpcAdapterSocket: pendingSendDataSize (%llu) exceeds limit %llu, throttling\n",
                     static_cast<unsigned long long>(pending), static_cast<unsigned long long>(sendLimit_));
    }
    const bool onEventThread = socketSet_ != nullptr && socketSet_->isWaitingThread();
    while (pending > sendLimit_) {
        if (closed_.load() || (stopping_ != nullptr && stopping_->load())) {
            return E_not_connected;
        }
        // At most one step: the event thread, which alone closes the socket, waits for room on it; another
        // sender is woken when the event thread has sent or the connection ends.
        if (onEventThread) {
            socket_->awaitWritable(kThrottleStep);
        } else {
            std::unique_lock<std::mutex> lock(throttleMutex_);
            throttleChanged_.wait_for(lock, kThrottleStep);
        }
        size_t received = 0;
        {
            // Reading as well keeps a peer that is itself blocked on sending from stalling; the frames read go
            // to the event thread.
            std::lock_guard<std::mutex> lock(receiveMutex_);
            if (receive_.size() < kMaxBufferedFrame && !socket_->readPaused()) {
                result = socket_->sendReceive(receive_, kMaxReadPerPump, received);
            } else {
                result = socket_->sendPendingData();
            }
            newBytes_ = newBytes_ || received > 0;
        }
        reportSent();
        if (received > 0 || result != E_ok || !socket_->isConnected()) {
            wake();
        }
        if (result != E_ok) {
            return result;
        }
        if (!socket_->isConnected()) {
            return E_not_connected;
        }
        pending = socket_->getPendingSendDataSize();
    }
    return E_ok;
}

bool KovaRpcAdapterSocket::handsSendsOver(KovaHoldBack::Unit unit) const {
    return socketSet_ != nullptr && !KovaHoldBack::throttles(unit) && KovaDeliveryRun::moreFollow() &&
           !socketSet_->isWaitingThread();
}

bool KovaRpcAdapterSocket::sendsDeferred(KovaHoldBack::Unit unit) const {
    return handsSendsOver(unit) || (socketSet_ != nullptr && socketSet_->defersSends(socket_));
}

void KovaRpcAdapterSocket::route(const uint64_t* message, bool fromClient) {
    try {
        const KovaClientMessage mark(fromClient ? message : nullptr);
        router_->kovaHandleMessage(message);
    } catch (const std::exception& error) {
        logger_.error("KovaRpcAdapterSocket: routing a message failed: %s\n", error.what());
    }
}

void KovaRpcAdapterSocket::sendError(uint64_t requestId, int32_t code, std::string_view text, bool toClient) {
    KovaU64JsonWriter writer;
    writeErrorResponse(writer, requestId, code, text);
    if (toClient) {
        kovaHandleMessage(writer.data());
    } else if (router_ != nullptr) {
        route(writer.data());
    }
}

bool KovaRpcAdapterSocket::takeInFlight(uint64_t requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(inFlight_.begin(), inFlight_.end(), requestId);
    if (it == inFlight_.end()) {
        return false;
    }
    inFlight_.erase(it);
    return true;
}

void KovaRpcAdapterSocket::kovaHandleMessage(const uint64_t* message) {
    // However it ends here, queued or dropped, a request or an answer has reached this client: what its sender
    // owes for it ends.
    struct Reached {
        KovaHoldBack* holdBack;
        KovaHoldBack::Client* client;
        unsigned kind;
        uint64_t requestId;
        ~Reached() {
            if (client == nullptr) {
                return;
            }
            if (kind == u64json::kResponseKind) {
                holdBack->answerDone(*client, requestId);
            } else if (kind == u64json::kRequestKind) {
                holdBack->requestReached(*client, requestId);
            }
        }
    };
    const unsigned kind = u64json::topByte(message[0]);
    const bool answer = kind == u64json::kResponseKind;
    const Reached reached{holdBack_, client_.get(), kind,
                          kind == u64json::kResponseKind || kind == u64json::kRequestKind ? message[1] : 0};
    try {
        getU64JsonValueSize(message[0]);  // refuses a damaged header before anything is framed
        const bool request = kind == u64json::kRequestKind;
        const uint64_t requestId = kind == u64json::kNotificationKind ? 0 : message[1];
        // Only the process's own notifications wait for room, and only its answers to what this client asked are
        // always queued; anything else closes a client that has more than its bound unsent.
        const bool fromClient = KovaClientMessage::is(message);
        KovaHoldBack::Unit unit = KovaHoldBack::Unit::other;
        if (kind == u64json::kNotificationKind && !fromClient) {
            unit = KovaHoldBack::Unit::event;
        } else if (answer && !fromClient && client_ != nullptr && !holdBack_->answersAnother(*client_, requestId)) {
            unit = KovaHoldBack::Unit::ownAnswer;
        }
        if (socket_ != nullptr && !closed_.load()) {
            uint64_t unsent = socket_->getPendingSendDataSize();
            if (holdBack_->overflows(*client_, unit, unsent, sendLimit_) && sendsDeferred(unit)) {
                // What was left unsent only because sends are deferred says nothing of the client: it is offered to
                // the socket before the bound is judged.
                socket_->sendPendingData();
                reportSent();
                unsent = socket_->getPendingSendDataSize();
            }
            if (holdBack_->overflows(*client_, unit, unsent, sendLimit_)) {
                closeAsNonReader(unsent);
            }
        }
        if (request) {
            bool listed = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!closed_.load() && socket_ != nullptr && socket_->isConnected()) {
                    inFlight_.push_back(requestId);
                    listed = true;
                }
            }
            if (!listed) {
                sendError(requestId, E_not_connected, kNotConnectedText, false);
                return;
            }
        }
        if (socket_ == nullptr || closed_.load() || !socket_->isConnected()) {
            return;  // it could never be sent
        }
        if (verbose_ >= 3) {
            logger_.info("KovaRpcAdapterSocket::kovaHandleMessage(): sending over socket (message=%s)\n",
                         u64JsonMessageToString(message, kAnnotatedStyle).c_str());
        }
        const uint32_t format = format_.load();
        const uint64_t bytes = getU64JsonValueSize(message[0]) * sizeof(uint64_t);
        if (format == KovaFormatU64Json && bytes >= kDirectSendBytes) {
            // A large binary frame goes out from the message itself; only what the socket cannot take now is copied.
            if (socket_ == nullptr || closed_.load() || !socket_->isConnected()) {
                return;
            }
            std::string head;
            appendU64JsonFrameHead(head, message);
            uint64_t end = 0;
            if (socket_->sendOrAppend(
                    {head, std::string_view(reinterpret_cast<const char*>(message), bytes), kU64JsonFrameTail}, end) ==
                E_ok) {
                holdBack_->queued(*client_, unit, end);
            }
            flushAndThrottle(unit);
            return;
        }
        std::string frame;
        if (!appendKovaFrame(frame, format, message, sendIntegersAsObjects_.load())) {
            logger_.error("KovaRpcAdapterSocket::kovaHandleMessage(): %s\n", kConversionFailedText);
            if (request && takeInFlight(requestId)) {
                sendError(requestId, E_internal_error, kConversionFailedText, false);
            } else if (kind == u64json::kResponseKind) {
                sendError(requestId, E_internal_error, kConversionFailedText, true);
            }
            return;
        }
        if (verbose_ >= 2 && format != KovaFormatU64Json && format != KovaFormatWebSocketU64Json) {
            logger_.info(
                "KovaRpcAdapterSocket::kovaHandleMessage(): sending JSON '%s'\n",
                u64JsonMessageToString(message, sendIntegersAsObjects_.load() ? CompactSplit64 : Compact).c_str());
        }
        if (socket_ == nullptr || frame.empty() || closed_.load() || !socket_->isConnected()) {
            return;  // it could never be sent
        }
        const bool behind = queue(std::move(frame), unit);
        flushAndThrottle(unit, behind);
    } catch (const std::exception& error) {
        logger_.error("KovaRpcAdapterSocket::kovaHandleMessage(): %s\n", error.what());
    }
}

bool KovaRpcAdapterSocket::handleIncomingMessages() {
    {
        std::lock_guard<std::mutex> lock(receiveMutex_);
        if (!newBytes_) {
            return true;
        }
        newBytes_ = false;
    }
    if (verbose_ >= 2) {
        logger_.info("KovaRpcAdapterSocket::handleIncomingMessages(): enter\n");
    }
    if (webSocket_ != nullptr) {
        handleWebSocketBytes();
        return true;
    }
    const auto leave = [this](bool short_, bool held = false) {
        if (verbose_ >= 2) {
            logger_.info(short_ ? "KovaRpcAdapterSocket::handleIncomingMessages(): leave (because less than 20 "
                                  "bytes of received data available)\n"
                                : "KovaRpcAdapterSocket::handleIncomingMessages(): leave\n");
        }
        return !held;
    };
    SkipLog skipped(logger_);
    bool first = true;
    size_t handled = 0;
    while (stopping_ == nullptr || !stopping_->load()) {
        std::unique_lock<std::mutex> lock(receiveMutex_);
        if (asideFull()) {
            newBytes_ = true;  // the frames still buffered are handled once the client is freed
            return leave(false, true);
        }
        if (handled == kMaxFramesPerPass) {
            // The other clients come first: one read of a flooding client holds thousands of frames, and a
            // synchronous subscriber's answer must not wait behind all of them. The rest is handled on the next
            // pass, which comes at once.
            newBytes_ = true;
            lock.unlock();
            if (socketSet_ != nullptr) {
                socketSet_->stopWaitForEvent();
            }
            return leave(false);
        }
        const std::string_view data = receive_.view();
        if (data.size() < kMinFrameBytes) {
            return leave(first);
        }
        first = false;
        if (verbose_ >= 3) {
            logger_.info("KovaRpcAdapterSocket::handleIncomingMessages(): data=(%d bytes) '%s'\n",
                         static_cast<int>(data.size()), toJsonString(data, false).c_str());
        }
        const KovaFrameEvent event = reader_.next(data);
        if (event.kind == KovaFrameEvent::u64JsonPayload || event.kind == KovaFrameEvent::jsonText) {
            skipped.endGarbage();
        }
        switch (event.kind) {
        case KovaFrameEvent::incomplete:
            if (event.waitingForContent) {
                logger_.info("%sWaiting for full content.\n", kReaderPrefix);
            }
            return leave(false);
        case KovaFrameEvent::overlong:
            logger_.error("%sReceived message with implausible size (%llu). Ignoring.\n", kReaderPrefix,
                          static_cast<unsigned long long>(event.length));
            receive_.clear();
            reader_.reset();
            lock.unlock();
            close();
            return leave(false);
        case KovaFrameEvent::garbage:
            skipped.garbage(event.consumed, event.http);
            break;
        case KovaFrameEvent::implausibleSize:
            skipped.damaged(event, std::string(kReaderPrefix) + "Received message with implausible size (" +
                                       std::to_string(event.length) + "). Ignoring.");
            break;
        case KovaFrameEvent::missingLineFeed:
            skipped.damaged(event, std::string(kReaderPrefix) + (event.json ? "KovaJson" : "KovaU64Json") +
                                       ": Missing trailing LF after message.");
            break;
        case KovaFrameEvent::lengthParseError:
            skipped.damaged(event, std::string(kReaderPrefix) + "Parse error in parsing length of KovaJson message.");
            break;
        case KovaFrameEvent::httpHeadError:
            skipped.damaged(event, std::string(kReaderPrefix) + "Parse error in parsing HTTP header.");
            break;
        case KovaFrameEvent::u64JsonPayload: {
            // Copied out, so that the buffer's lock is not held while the message is routed.
            const size_t count = event.bodySize / sizeof(uint64_t);
            std::unique_ptr<uint64_t[]> words(new uint64_t[count > 0 ? count : 1]);
            std::memcpy(words.get(), data.data() + event.bodyOffset, count * sizeof(uint64_t));
            const bool wholeWords = event.bodySize % sizeof(uint64_t) == 0;
            receive_.consume(event.consumed);
            lock.unlock();
            ++handled;
            handleIncomingMessage(words.get(), count, wholeWords);
            continue;
        }
        case KovaFrameEvent::jsonText: {
            std::string text(data.substr(event.bodyOffset, event.bodySize));
            receive_.consume(event.consumed);
            lock.unlock();
            ++handled;
            handleJsonText(text);
            continue;
        }
        }
        receive_.consume(event.consumed);
    }
    return true;
}

void KovaRpcAdapterSocket::handleJsonText(std::string_view text) {
    KovaU64JsonWriter writer;
    std::optional<uint64_t> unbuiltId;
    try {
        jsonToU64Json(text, writer, unbuiltId);
    } catch (const KovaErrorException& error) {
        logger_.error("%sKovaJson: Error while parsing JSON:\n%s\n", kReaderPrefix, error.toString().c_str());
        // A complete message followed by other text is still handled.
        if (!unbuiltId || checkIncomingMessage(writer.data(), writer.size()).valid) {
            if (!writer.empty()) {
                handleIncomingMessage(writer.data(), writer.size());
            }
            return;
        }
        logger_.error("KovaRpcAdapterSocket::handleIncomingMessage(): Ignoring malformatted message.\n");
        // The id alone does not say whether a request or a response was meant: one we wait for is a response.
        if (takeInFlight(*unbuiltId)) {
            sendError(*unbuiltId, E_malformatted_response, error.getMessage(), false);
        } else {
            // A request too deep for this server is not malformed: its answer says what is wrong.
            const bool tooDeep = error.getMessage() == kJsonNestedTooDeeply;
            sendError(*unbuiltId, E_malformatted_request, tooDeep ? error.getMessage() : kMalformattedRequestText,
                      true);
        }
        return;
    }
    if (!writer.empty()) {
        handleIncomingMessage(writer.data(), writer.size());
    }
}

void KovaRpcAdapterSocket::refuseMalformatted(unsigned kind, uint64_t requestId, const std::string& reason) {
    if (kind == u64json::kRequestKind) {
        sendError(requestId, E_malformatted_request, kMalformattedRequestText, true);
    } else if (kind == u64json::kResponseKind && takeInFlight(requestId)) {
        sendError(requestId, E_malformatted_response, reason, false);
    }
}

void KovaRpcAdapterSocket::handleIncomingMessage(const uint64_t* words, size_t count, bool wholeWords) {
    const KovaMessageCheck check = checkIncomingMessage(words, count);
    if (!check.valid || !wholeWords) {
        logger_.error("KovaRpcAdapterSocket::handleIncomingMessage(): Ignoring malformatted message.\n");
        if (check.hasRequestId) {
            refuseMalformatted(check.kind, check.requestId,
                               check.valid ? std::string("Payload is not a whole number of words.") : check.reason);
        }
        return;
    }
    if (verbose_ >= 3) {
        logger_.info("KovaRpcAdapterSocket::handleIncomingMessage(message=%s)\n",
                     u64JsonMessageToString(words, kAnnotatedStyle, count).c_str());
    }
    const size_t length = static_cast<size_t>(words[0] & u64json::kLow48);
    if (check.kind == u64json::kResponseKind) {
        // An answer goes on, held or not, to whichever caller its id names: a client may answer on another of its
        // connections what was asked on this one. What it costs there is the bound of the client it reaches.
        takeInFlight(check.requestId);
        route(words, true);
        return;
    }
    if (!aside_.empty() || (check.kind == u64json::kRequestKind && holdBack_->holdsBack(*client_))) {
        // Held: its requests, and what it sent behind them, wait in order until enough of its requests are done.
        aside_.push_back({std::vector<uint64_t>(words, words + length), check.kind, check.requestId});
        asideBytes_ += length * sizeof(uint64_t);
        return;
    }
    handOn(words, length, check.kind, check.requestId);
}

bool KovaRpcAdapterSocket::asideFull() const {
    return KovaHoldBack::asideFull(aside_.size(), asideBytes_, sendLimit_);
}

void KovaRpcAdapterSocket::handOnAside() {
    size_t handed = 0;
    while (!aside_.empty() && state_ != StateClosed && (stopping_ == nullptr || !stopping_->load()) &&
           !holdBack_->holdsBack(*client_)) {
        if (handed == kMaxFramesPerPass) {
            if (socketSet_ != nullptr) {
                socketSet_->stopWaitForEvent();  // the others first; the rest on the next pass, which comes at once
            }
            return;
        }
        Aside message = std::move(aside_.front());
        aside_.pop_front();
        asideBytes_ -= message.words.size() * sizeof(uint64_t);
        ++handed;
        handOn(message.words.data(), message.words.size(), message.kind, message.requestId);
    }
}

void KovaRpcAdapterSocket::handOn(const uint64_t* words, size_t length, unsigned kind, uint64_t requestId) {
    bool registration = false;
    if (words[2] == 0) {
        try {
            KovaU64JsonReader reader(words, words + length);
            KovaDecodedRequest request = reader.readRequest();
            registration = request.method() == kRegisterInstance;
        } catch (const KovaErrorException&) {
            // Checked where it came in; cannot happen.
        }
    }
    const bool callerless = !registration && kind == u64json::kRequestKind && (requestId >> 32) == 0;
    if (kind == u64json::kRequestKind && !callerless) {
        holdBack_->handedOn(*client_, requestId);
    }
    if (registration) {
        rewriteRegistration(words, length);
    } else if (callerless) {
        // The answer goes to the caller's instance, named by the id's high half. Without one it would reach the
        // global instance and never come back, so the client is told at once, and the call is not made.
        sendError(requestId, E_not_connected, kNoCallerText, true);
    } else {
        route(words, true);
    }
}

void KovaRpcAdapterSocket::rewriteRegistration(const uint64_t* message, size_t count) {
    static constexpr KovaU64JsonStringConstant kChannelId("channelId");
    static constexpr KovaU64JsonStringConstant kIntegersAsObjects("__sendIntegersAsObjects");
    uint64_t requestId = 0;
    KovaU64JsonWriter out;
    try {
        KovaU64JsonReader reader(message, message + count);
        KovaDecodedRequest request = reader.readRequest();
        if (request.isNotification()) {
            throw KovaInternalError("Tried to read request id from a notification");
        }
        requestId = request.requestId();
        KovaU64JsonObjectReader& params = request.params();
        bool integersAsObjects = sendIntegersAsObjects_.load();
        if (params.readOptionalBoolMember(kIntegersAsObjects, integersAsObjects)) {
            sendIntegersAsObjects_.store(integersAsObjects);
        }
        KovaRequestWriter writer(out, request.method(), request.targetInstanceId());
        writer.setRequestId(requestId);
        params.rewind();
        std::string name;
        KovaValue value;
        bool placed = false;
        while (params.nextMember(name, value)) {
            if (name == "instId") {
                continue;
            }
            if (name == "channelId") {
                // Only this connection may name its channel; the client's value is dropped.
                if (!placed) {
                    writer.params().member(kChannelId).putU64(channelId_);
                    placed = true;
                }
                continue;
            }
            writer.params().member(name).putValue(value);
        }
        if (!placed) {
            writer.params().member(kChannelId).putU64(channelId_);
        }
        writer.finish();
    } catch (const KovaErrorException& error) {
        logger_.error("KovaRpcAdapterSocket::handleIncomingMessage(): %s failed: %s\n", kRegisterInstance,
                      error.toString().c_str());
        if (requestId != 0) {
            holdBack_->answerRouted(requestId, nullptr, nullptr);  // the registration is answered here, past routing
            sendError(requestId, error.getErrorCode(), error.getMessage(), true);
        }
        return;
    }
    route(out.data(), true);
}

void KovaRpcAdapterSocket::cancelInFlightRequests() {
    // A client that leaves may have tens of thousands of requests in flight: their ends go to each caller's socket
    // in one send, from its own pass, so that the event thread is not held a system call for each.
    const KovaSocketSet::DeferredSends deferred(socketSet_);
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_.store(true);
        ids.swap(inFlight_);
    }
    if (verbose_ >= 2) {
        logger_.info("KovaRpcAdapterSocket::cancelInFlightRequests(): in_flight_requests.size() = %d\n",
                     static_cast<int>(ids.size()));
    }
    for (uint64_t id : ids) {
        const std::string text =
            "Connection lost while waiting for a response (requestId=" + u64ToHexString(id, 0, true, true) +
            ", callerInstId=" + std::to_string(id >> 32) + ")";
        sendError(id, E_not_connected, text, false);
    }
}

void KovaRpcAdapterSocket::unregisterChannel() {
    if (connection_ == nullptr || channelId_ == ~uint64_t{0}) {
        return;
    }
    const uint64_t channel = channelId_;
    channelId_ = ~uint64_t{0};
    try {
        connection_->unregisterKovaInterfaceChannel(channel);
    } catch (const std::exception& error) {
        logger_.error("KovaRpcAdapterSocket: removing channel %llu failed: %s\n",
                      static_cast<unsigned long long>(channel), error.what());
    }
}

void KovaRpcAdapterSocket::handleWebSocketBytes() {
    // No connection reaches this reader while the handshake refuses every upgrade, and it lacks the rules of the
    // frame reader: it reads on when what a held client may keep aside is full (KovaHoldBack), and does not yield
    // to the other clients after kMaxFramesPerPass frames. Both must be added before upgrades are accepted.
    while (stopping_ == nullptr || !stopping_->load()) {
        std::unique_lock<std::mutex> lock(receiveMutex_);
        KovaWebSocketFrame frame;
        size_t consumed = 0;
        const WebSocketDecode decoded = decodeWebSocketFrame(receive_.view(), frame, consumed, kMaxBufferedFrame);
        if (decoded == WebSocketDecode::incomplete) {
            if (!receive_.empty()) {
                logger_.info("%sWaiting for full WebSockets frame (set).\n", kReaderPrefix);
            }
            return;
        }
        if (decoded == WebSocketDecode::tooLarge) {
            logger_.error("%sReceived message with implausible size (%llu). Ignoring.\n", kReaderPrefix,
                          static_cast<unsigned long long>(receive_.size()));
            receive_.clear();
            lock.unlock();
            close();
            return;
        }
        receive_.consume(consumed);
        lock.unlock();
        const KovaWebSocketAssembler::Action action = webSocket_->take(frame);
        if (!action.error.empty()) {
            logger_.error("%s", action.error.c_str());
        }
        if (action.kind == KovaWebSocketAssembler::Action::pong) {
            std::string pong;
            appendWebSocketFrame(pong, WebSocketOpcode::pong, {});
            queue(std::move(pong));
            flushAndThrottle();
        } else if (action.kind == KovaWebSocketAssembler::Action::close) {
            std::string closing;
            appendWebSocketClose(closing, action.closeCode, action.closeReason);
            queue(std::move(closing));
            flushAndThrottle();
            close();
            return;
        } else if (action.kind == KovaWebSocketAssembler::Action::message) {
            std::string payload = std::move(webSocket_->messagePayload());
            if (action.text) {
                handleJsonText(payload);
            } else {
                const size_t count = payload.size() / sizeof(uint64_t);
                std::unique_ptr<uint64_t[]> words(new uint64_t[count > 0 ? count : 1]);
                std::memcpy(words.get(), payload.data(), count * sizeof(uint64_t));
                handleIncomingMessage(words.get(), count, payload.size() % sizeof(uint64_t) == 0);
            }
        }
    }
}

}  // namespace kova::impl
