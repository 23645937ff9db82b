#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/KovaValue.h"

namespace kova::r0main {

class KovaLogger;
class KovaRequest;
struct InstanceInfo;
struct PingResult;
struct SimulationTimeObject;
// Records of the instance library; the stubs that carry them are defined there (kova/instance/KovaRemoteCalls.cpp).
struct EventCounterMode;
struct EventSourceInfo;
struct FunctionInfo;

// The outgoing requests of one instance that wait for their responses, found by request id. Responses arrive on
// whichever thread delivers messages to the instance; each is stored into its request and the waiters are woken,
// all under one lock, so a waiter that leaves (by exception, or a record that is destroyed) can never be written
// to afterwards. Requests are owned by their callers.
class KovaPendingRequestSet : public KovaInterface {
public:
    explicit KovaPendingRequestSet(KovaLogger* logger) : logger_(logger) {}
    KovaPendingRequestSet(const KovaPendingRequestSet&) = delete;
    KovaPendingRequestSet& operator=(const KovaPendingRequestSet&) = delete;
    // Forgets the requests that are still pending; they will not be written to.
    ~KovaPendingRequestSet() override;

    // Delivers one response. KovaInternalError for a message that is not a response; a response that no request
    // waits for is dropped with a warning.
    void kovaHandleMessage(const uint64_t* message) override;

    // Registers a request by its id; registering it again changes nothing.
    void add(KovaRequest& request);
    // Unregisters a request that is still pending; nothing when its response was already stored.
    void remove(KovaRequest& request);
    bool hasResponse(const KovaRequest& request) const;
    // Blocks until the request holds a response. There is no time-out.
    void waitForResponse(const KovaRequest& request) const;
    size_t size() const;

private:
    mutable std::mutex mutex_;  // guards pending_ and the hand-over of responses into requests
    mutable std::condition_variable responseArrived_;
    std::map<uint64_t, KovaRequest*> pending_;
    KovaLogger* logger_;
};

// The exception of a failed outgoing call: the code, message and data of the error response, the request's words
// and the names of caller and target, which describe the call in what().
class KovaErrorExceptionRequest : public KovaErrorExceptionString {
public:
    KovaErrorExceptionRequest(const KovaRequest& request, std::string callerName, std::string targetName);
    // "[Notification:]caller->target.method(params)"; "(no message)" when the words do not decode. Never throws.
    std::string getCall() const override;
    const char* className() const override { return "KovaErrorExceptionRequest"; }

private:
    std::vector<uint64_t> requestWords_;
    std::string callerName_;
    std::string targetName_;
};

// Requests handled on one thread nest: a handler that waits for an answer handles the messages that arrive
// meanwhile on the same thread, and a call to an instance of this process is handled inside the send. Up to
// kMaxNestedKovaCalls handlers deep, a call may wait like that. Deeper, a call is still sent, but it ends at once
// with E_internal_error "Too many nested Kova calls" unless its answer came during the send; so no wait ever nests
// deeper, while every request is still handled, and the answers, registrations and channel removals that let the
// waits below unwind are never refused. kKovaCallHeadroom levels further, nothing is sent or forwarded any more,
// which ends cycles of in-process calls before they overflow the stack.
constexpr int kMaxNestedKovaCalls = 64;
constexpr int kKovaCallHeadroom = 8;
extern const char* const kTooManyNestedKovaCalls;

// The number of requests being handled on the calling thread.
class KovaCallDepth {
public:
    // One more for the scope's lifetime; the decoder opens one around each request it handles.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    static int current();
    // Whether a call made now may wait for its answer while this thread handles other messages.
    static bool mayWait() { return current() <= kMaxNestedKovaCalls; }
    // Whether a call or a forwarded request may be sent at all.
    static bool maySend() { return current() <= kMaxNestedKovaCalls + kKovaCallHeadroom; }
};

// Numbers, registers and sends the requests of one instance, and waits for their responses while the connection
// processes the calling thread's queued messages. Several threads may send through one sender at once.
class KovaRequestSender {
public:
    static constexpr uint64_t kNoInstanceId = 0xE000000000000000;

    KovaRequestSender(KovaConnectionInterface* connection, KovaInterface* remote, KovaLogger* logger);
    KovaRequestSender(const KovaRequestSender&) = delete;
    KovaRequestSender& operator=(const KovaRequestSender&) = delete;

    // Sends the request and, unless it is a notification or does not wait, blocks until its response is stored.
    // A caller without an id sends nothing: a request gets E_not_connected locally, a notification is dropped.
    // Past the nesting limits (KovaCallDepth) a request ends with E_internal_error instead of waiting or being sent,
    // and a notification is dropped with an error line.
    // True for a success response. An error response throws KovaErrorExceptionRequest with throwOnError, else
    // returns false and keeps the error's text as the last error. A failed wait throws KovaErrorException.
    bool sendRequest(KovaRequest& request, bool throwOnError);

    // The caller's id in the upper half of every request id; kNoInstanceId until the instance is registered.
    void setIdHighPart(uint64_t high) { idHighPart_.store(high); }
    uint64_t getIdHighPart() const { return idHighPart_.load(); }
    void setConnection(KovaConnectionInterface* connection) { connection_.store(connection); }
    void setRemoteInterface(KovaInterface* remote) { remote_.store(remote); }
    KovaPendingRequestSet& pendingRequests() { return pending_; }
    KovaLogger* logger() const { return logger_; }
    std::string getLastError() const;

private:
    void waitFor(KovaRequest& request);

    std::atomic<KovaConnectionInterface*> connection_;
    std::atomic<KovaInterface*> remote_;
    KovaPendingRequestSet pending_;
    KovaLogger* logger_;
    mutable std::mutex lastErrorMutex_;  // guards lastError_
    std::string lastError_;
    std::atomic<uint32_t> counter_{0};
    std::atomic<uint64_t> idHighPart_{kNoInstanceId};
};

// Calls functions of other instances through a sender; one throws on an error response, the other returns the code.
// Every stub rests on call(): it builds a fresh request to its target with "instId" first, waits for the answer and
// returns 0 or the error code; outputs are written only on success. A failed wait throws KovaErrorException whatever
// the flag. Instance id 0 is the global instance.
class KovaRemoteCaller {
public:
    KovaRemoteCaller(KovaRequestSender* sender, bool throwOnError) : sender_(sender), throwOnError_(throwOnError) {}

    // Sends a request built in request; 0 on success, else the error code (or the exception).
    int32_t call(KovaRequest& request);
    bool throwsOnError() const { return throwOnError_; }

    int32_t tcpServer_getPort(uint16_t& port);
    int32_t tcpServer_start(uint16_t& port, uint64_t minPort, uint64_t maxPort);
    int32_t tcpServer_start(uint64_t& port, const std::string& connectionSpec);
    int32_t tcpServer_stop();
    int32_t instanceRegistry_getList(std::vector<InstanceInfo>& list, const std::string& prefix, bool getProperties);
    int32_t instance_getProperties(uint64_t instanceId, KovaValueMap& properties);
    int32_t eventStream_destroyAll(uint64_t instanceId);
    int32_t instanceRegistry_registerInstance(InstanceInfo& result, const std::string& instName, uint64_t channelId,
                                              bool uniquify);
    int32_t instanceRegistry_unregisterInstance(uint64_t aInstId);
    // Numbers that are all ones, and a null payload, are left out.
    int32_t instance_ping2(uint64_t target, PingResult& result, const KovaValue* payload, uint64_t recursive,
                           uint64_t nCalls, uint64_t seqNr, uint64_t returnPayloadBytes);
    int32_t simulationTime_get(uint64_t target, SimulationTimeObject& result);

    // Optional arguments are sent only when given (a pointer) or set (a flag, a number other than 0). stop is
    // accepted and never sent.
    int32_t eventStream_create(uint64_t target, uint64_t& esId, uint64_t evSrcId, uint64_t ecInstId,
                               const std::vector<std::string>* fields, const std::string& ecFunc, bool counter,
                               uint64_t startVal, const EventCounterMode* counterMode, bool disable, bool stop,
                               bool syncEc, const KovaValueMap* options, uint64_t minEsId, bool isProxy);
    int32_t eventStream_destroy(uint64_t target, uint64_t esId);
    int32_t eventStream_enable(uint64_t target, uint64_t esId);
    int32_t eventStream_disable(uint64_t target, uint64_t esId);
    int32_t eventStream_flush(uint64_t target, uint64_t esId);
    int32_t eventStream_getCounter(uint64_t target, uint64_t esId, uint64_t& counter);
    int32_t eventStream_getState(uint64_t target, uint64_t esId, KovaValueMap& state);
    int32_t eventStream_setOptions(uint64_t target, uint64_t esId, const KovaValueMap& options);
    int32_t eventStream_setTraceRanges(uint64_t target, uint64_t esId, const std::vector<uint64_t>& ranges,
                                       const std::string& aspect);
    // The action object carries actionEsId only when it is not all ones.
    int32_t eventStream_action(uint64_t target, uint64_t esId, const std::string& action, uint64_t actionEsId);
    int32_t event_getEventSource(uint64_t target, EventSourceInfo& source, const std::string& name);
    // The list is replaced by the answer's elements, read one by one.
    int32_t event_getEventSources(uint64_t target, std::vector<EventSourceInfo>& list);
    // targetInstId is sent only when it is not all ones; the target then defaults to the caller.
    int32_t event_registerProxyEventSource(uint64_t target, const std::string& name, uint64_t targetInstId);
    int32_t instance_registerProxyFunction(uint64_t target, const std::string& name, uint64_t targetInstId);
    // "prefix" is sent only when not empty. An error response is returned as its code, never thrown.
    int32_t instance_getFunctionInfo(uint64_t target, std::map<std::string, FunctionInfo>& functions,
                                     const std::string& prefix);

private:
    int32_t getList(std::vector<InstanceInfo>& list, const std::string& prefix, bool getProperties, bool throwOnError);

    KovaRequestSender* sender_;
    bool throwOnError_;
};

}  // namespace kova::r0main
