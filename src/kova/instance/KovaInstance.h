#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/KovaValue.h"
#include "kova/instance/KovaFunctionDecoder.h"
#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {

class KovaInstanceBuilder;
class KovaReceivedRequest;

// An in-process interface pointer as a Kova value describes it.
struct CppInterfacePointer {
    uint64_t pointer = 0;
    std::string typeidName;
    uint64_t typeidHashCode = 0;
    uint64_t sizeOf = 0;
    uint64_t pid = 0;
};

// The shape of event callbacks: (esId, fields, time, sInstId, syncEc, error text out) -> Kova error code.
using KovaEventCallback = std::function<int32_t(uint64_t esId, const KovaValueMap& fields, uint64_t time,
                                                uint64_t sInstId, bool syncEc, std::string& errorMessage)>;

// A subscription callback: the stream as it was created, and the event's request.
using KovaSubscriptionCallback = std::function<void(const EventStreamInfo& stream, KovaReceivedRequest& request)>;

// A function through which an add-on calls its owner; the default answers E_not_implemented.
template <class Signature>
struct KovaDelegate;
template <class... Args>
struct KovaDelegate<int32_t(Args...)> {
    std::function<int32_t(Args...)> function;
    int32_t operator()(Args... args) const {
        return function ? function(std::forward<Args>(args)...) : static_cast<int32_t>(0xE13B);
    }
    explicit operator bool() const { return static_cast<bool>(function); }
};

// One addressable participant of the Kova protocol: a function decoder that answers requests addressed to it, a
// request sender through which it calls others, properties, and its registration in the global instance.
//
// Handlers and callbacks run on the thread that delivers messages to the instance, one at a time; the instance does
// not lock its maps. Construction registers it (when it has a name and a connection), destruction unregisters it.
class KovaInstance {
public:
    // Flag bit 0: let the global instance make the name unique. Bit 1: a failed registration throws.
    static constexpr uint64_t kUniquify = 1;
    static constexpr uint64_t kThrowOnFailure = 2;
    static constexpr uint64_t kNone = ~uint64_t{0};
    // The built-in callbacks through which the global instance, and only it, tells an instance that the system shuts
    // down, that another client unregistered it, or that the instance registry changed; the global instance refuses
    // them from anybody else.
    static constexpr std::string_view kShutdownLeaveCallback = "ec_KovaInstance_KOVA_SHUTDOWN_LEAVE";
    static constexpr std::string_view kUnregisteredCallback = "ec_KovaInstance_UNREGISTERED";
    static constexpr std::string_view kRegistryChangedCallback = "ec_KovaInstance_KOVA_INSTANCE_REGISTRY_CHANGED";
    static bool isBuiltInCallback(std::string_view method) {
        return method == kShutdownLeaveCallback || method == kUnregisteredCallback ||
               method == kRegistryChangedCallback;
    }

    KovaInstance(KovaConnectionInterface* connection, const std::string& name, uint64_t flags);
    virtual ~KovaInstance();
    KovaInstance(const KovaInstance&) = delete;
    KovaInstance& operator=(const KovaInstance&) = delete;

    // Registers the instance under name; returns 0 or, with bit 1 of flags clear, the error code.
    int32_t registerInstance(const std::string& name, uint64_t flags);
    // For owners that build the instance before its connection exists; registers nothing.
    void setConnectionInterface(KovaConnectionInterface* connection);

    // For the global instance, whose own instance is entered in the tables directly.
    void adoptRegistration(uint64_t instId, uint64_t channelId);
    void forgetRegistration() { registered_ = false; }

    const std::string& getInstanceName() const { return info_.instName; }
    uint64_t getInstanceId() const { return info_.instId; }
    uint64_t channelId() const { return channelId_; }
    bool isRegistered() const { return registered_; }
    KovaLogger& logger() { return logger_; }
    KovaFunctionDecoder& decoder() { return decoder_; }
    KovaRequestSender& sender() { return sender_; }
    KovaRemoteCaller& throwingCaller() { return throwingCaller_; }
    KovaRemoteCaller& nonThrowingCaller() { return nonThrowingCaller_; }
    KovaRemoteCaller& defaultCaller() { return *defaultCaller_; }
    void setDefaultCaller(KovaRemoteCaller& caller) { defaultCaller_ = &caller; }
    KovaConnectionInterface* connectionInterface() const { return connection_; }
    KovaInterface* remoteInterface() const { return remote_; }

    const KovaValueMap& properties() const { return properties_; }
    void setProperty(const std::string& name, KovaValue value) { properties_[name] = std::move(value); }

    template <class T>
    void registerFunction(T* object, const std::string& name, void (T::*member)(KovaReceivedRequest&),
                          std::string_view jsonDescription) {
        decoder_.registerFunction(object, name, member, jsonDescription);
    }
    // Registers an "ec_" function that calls callback with the event's arguments.
    void registerEventCallback(KovaEventCallback callback, const std::string& name, const std::string& description);
    // Called in order when KOVA_INSTANCE_REGISTRY_CHANGED arrives; the first creates the subscription, whose
    // failure throws (the callback stays, and the next one tries again).
    void addRegistryChangedCallback(KovaEventCallback callback);
    // Makes sure the instance hears KOVA_SHUTDOWN_LEAVE of the global instance; registration calls it.
    void subscribeShutdownLeave();

    // Publishes object under name for instance_getCppInterface<name>; a second use of a name throws.
    template <class T>
    void registerCppInterface(const std::string& name, T* object, const std::string& description) {
        registerCppInterfacePointer(name, object, typeid(T), sizeof(T), description);
    }
    const CppInterfacePointer* findCppInterface(const std::string& name) const;

    // The event buffer whose content answers a synchronous step; forgotten when the buffer goes.
    void setSyncStepEventBuffer(uint64_t evBufId) { syncStepEventBuffer_ = evBufId; }
    uint64_t syncStepEventBuffer() const { return syncStepEventBuffer_; }
    void forgetSyncStepEventBuffer(uint64_t evBufId) {
        if (syncStepEventBuffer_ == evBufId) {
            syncStepEventBuffer_ = kNone;
        }
    }

    // Creates the builder on first use; it owns the add-ons it creates.
    KovaInstanceBuilder& getBuilder();

    // Subscribes callback to every event source that the event specification selects, one stream each, and
    // returns the streams. Throws the Kova error of the specification or of the first refused stream.
    std::vector<EventStreamInfo> enableEvent(const std::string& spec, KovaSubscriptionCallback callback, bool syncEc);
    std::vector<EventStreamInfo> enableEvent(const std::string& spec, std::function<void()> callback, bool syncEc);
    // Parses and resolves an event specification against the sources of all instances.
    void parseEventSpec(const std::string& spec, std::vector<EventStreamInfo>& items, uint64_t defaultInstId);
    void resolveEventSpec(std::vector<EventStreamInfo>& items, uint64_t defaultInstId);
    // The sources of every registered instance, with their owners; fetched once and kept until a simulation
    // phase arrives through a subscription.
    const std::vector<EventSourceInfo>& getAllEventSources();
    InstanceInfo getInstanceInfo(uint64_t instId);

    // Subscribes callback function ecFunc of this instance to the event source of instance sourceInstId; returns
    // the stream id. Throws the Kova error of the failed call.
    uint64_t createEventStream(uint64_t sourceInstId, const std::string& sourceName, const std::string& ecFunc);

private:
    void registerCppInterfacePointer(const std::string& name, const void* object, const std::type_info& type,
                                     size_t size, const std::string& description);
    void connect(KovaConnectionInterface* connection);
    void disconnectAfterUnregistration(KovaReceivedRequest& request);
    void getProperties(KovaReceivedRequest& request);
    void ping(KovaReceivedRequest& request);
    void ping2(KovaReceivedRequest& request);
    void batchCall(KovaReceivedRequest& request);
    void getCppInterface(KovaReceivedRequest& request);
    void dispatchDelegateCallback(KovaReceivedRequest& request);
    void dispatchSubscriptionCallback(KovaReceivedRequest& request);
    void clearInstanceListCache();
    // The name of an instance in the instance list or of this instance, for the logger's texts; empty for others.
    std::string knownInstanceName(uint64_t instId) const;
    uint64_t createStream(const EventStreamInfo& item);
    int32_t registryChanged(uint64_t esId, const KovaValueMap& fields, uint64_t time, uint64_t sInstId, bool syncEc,
                            std::string& errorMessage);
    // Answers with a null result every event-callback request still being handled, for a callback that destroys
    // its own instance: the producer of a synchronous event waits for that answer.
    void answerRequestsInFlight();
    // Lists a request as in flight while an event callback handles it.
    class InFlightScope {
    public:
        InFlightScope(KovaInstance& instance, KovaReceivedRequest& request);
        ~InFlightScope();
        InFlightScope(const InFlightScope&) = delete;
        InFlightScope& operator=(const InFlightScope&) = delete;

    private:
        KovaInstance& instance_;
        KovaReceivedRequest& request_;
        std::shared_ptr<bool> alive_;
    };

    KovaLogger logger_;
    KovaFunctionDecoder decoder_;
    KovaRequestSender sender_;
    KovaRemoteCaller throwingCaller_;
    KovaRemoteCaller nonThrowingCaller_;
    KovaRemoteCaller* defaultCaller_;
    KovaConnectionInterface* connection_ = nullptr;
    KovaInterface* remote_ = nullptr;
    InstanceInfo info_;
    bool registered_ = false;
    uint64_t channelId_ = kNone;
    KovaValueMap properties_;
    std::map<std::string, KovaEventCallback, std::less<>> eventCallbacks_;
    std::map<std::string, CppInterfacePointer> cppInterfaces_;
    std::unique_ptr<KovaInstanceBuilder> builder_;
    uint64_t shutdownStreamId_ = kNone;
    uint64_t registryStreamId_ = kNone;
    uint64_t syncStepEventBuffer_ = kNone;
    std::vector<KovaEventCallback> registryChangedCallbacks_;
    struct Subscription {
        EventStreamInfo info;
        KovaSubscriptionCallback callback;
    };
    std::map<std::string, Subscription, std::less<>> subscriptions_;
    std::vector<InstanceInfo> instanceList_;
    std::vector<uint64_t> instanceIndex_;
    std::map<uint64_t, std::vector<EventSourceInfo>> sourcesByInstance_;
    std::vector<EventSourceInfo> allSources_;
    // The event-callback requests being handled, innermost last.
    std::vector<KovaReceivedRequest*> requestsInFlight_;
    // Cleared when the instance is destroyed, so that a callback that destroyed it can tell.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::r0main
