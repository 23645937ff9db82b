#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "kova/codec/KovaInterfaces.h"

namespace kova::r0main {

class KovaLogger;
class KovaRequest;

// The requests of one instance that were sent and wait for their response, found by request id. Thread-safe: a
// response may arrive on any thread while its caller waits on another.
class KovaPendingRequestSet : public KovaInterface {
public:
    explicit KovaPendingRequestSet(const KovaLogger& logger) : logger_(logger) {}

    void insert(KovaRequest& request);
    // Forgets the request; a response for it that arrives later is dropped with a warning.
    void remove(KovaRequest& request);
    // Stores a response in its waiting request and wakes the waiters. A message that is not a response throws
    // KovaInternalError.
    void kovaHandleMessage(const uint64_t* message) override;
    // Waits until the request holds its response, processing the thread's queued messages where the connection
    // has a queue for this thread. A failure of processAsyncMessages throws its code; the request is then removed.
    void wait(KovaRequest& request, KovaConnectionInterface* connection);
    // Makes every waiter and every later wait fail with E_not_connected.
    void disconnect();
    size_t size() const;

private:
    bool answered(KovaRequest& request);

    const KovaLogger& logger_;
    // Guards pending_, and the hand-over of a response into its request.
    mutable std::mutex mutex_;
    std::condition_variable responseArrived_;
    std::unordered_map<uint64_t, KovaRequest*> pending_;
    bool disconnected_ = false;
};

// Numbers, sends and waits for the requests of one instance.
class KovaRequestSender {
public:
    static constexpr uint64_t kNoIdPrefix = 0xE000000000000000;

    explicit KovaRequestSender(const KovaLogger& logger) : pending_(logger) {}

    void setConnection(KovaConnectionInterface* connection, KovaInterface* remote) {
        connection_ = connection;
        remote_ = remote;
    }
    KovaConnectionInterface* connection() const { return connection_; }
    KovaInterface* remote() const { return remote_; }
    void setCallerPrefix(uint64_t prefix) { callerPrefix_ = prefix; }
    uint64_t callerPrefix() const { return callerPrefix_; }
    KovaPendingRequestSet& pendingRequests() { return pending_; }
    const std::string& lastError() const { return lastError_; }

    // Sends the request and, unless it expects no response or must not wait, waits for it. Returns the error code
    // of the response (0 for a notification). Without an instance id or a remote interface the request gets a
    // local E_not_connected response and nothing is sent.
    int32_t sendRequest(KovaRequest& request);

private:
    uint64_t nextRequestId();

    KovaConnectionInterface* connection_ = nullptr;
    KovaInterface* remote_ = nullptr;
    KovaPendingRequestSet pending_;
    std::string lastError_;
    std::mutex counterMutex_;  // guards counter_
    uint32_t counter_ = 1;
    uint64_t callerPrefix_ = kNoIdPrefix;
};

// A handle for calls through a sender: the throwing caller turns an error response into a
// KovaErrorExceptionString, the other returns its code.
class KovaRemoteCaller {
public:
    KovaRemoteCaller(KovaRequestSender& sender, bool throwOnError) : sender_(sender), throwOnError_(throwOnError) {}

    int32_t call(KovaRequest& request);
    KovaRequestSender& sender() const { return sender_; }
    bool throwsOnError() const { return throwOnError_; }

private:
    KovaRequestSender& sender_;
    bool throwOnError_;
};

}  // namespace kova::r0main
