#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova/codec/KovaInterfaces.h"
#include "kova/instance/KovaChannelRegistry.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/EventStream.h"

namespace kova::r0main {

class KovaReceivedRequest;
class KovaPlugins;

// The hub of the Kova library in a process: the instance registry, the channels through which messages reach
// instances, routing between them, the global functions and events of instance 0, plug-ins and the server.
//
// Routing, registration, unregistration and the channel registry are thread-safe. Lock order: plugin mutex,
// registry mutex, channel mutex; none is held while a message is delivered, a log line written or an event sent.
class KovaGlobalInstance : public KovaInterface, public KovaConnectionInterface, public KovaAnswerRouting {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};
    using LogMessageHandler = std::function<int32_t(const std::string& message, const std::string& severity)>;

    KovaGlobalInstance();
    ~KovaGlobalInstance() override;
    KovaGlobalInstance(const KovaGlobalInstance&) = delete;
    KovaGlobalInstance& operator=(const KovaGlobalInstance&) = delete;

    // Routes one message by its destination instance id.
    void kovaHandleMessage(const uint64_t* message) override;

    uint64_t registerKovaInterfaceChannel(KovaInterface* iface) override;
    uint64_t registerKovaInterfaceChannel(KovaInterface* iface, const std::string& connectionInfo) override;
    // Closes the channel and waits for deliveries to it on other threads; nothing reaches its interface afterwards.
    // Its instances are unregistered and the channel removed through the delivery proxy, after the messages
    // queued for it before: at once on a thread that the proxy serves directly, else without waiting for that.
    void unregisterKovaInterfaceChannel(uint64_t channelId) override;
    int32_t processAsyncMessages(bool waitForMessages) override;
    KovaInterface* getKovaInterface() override { return this; }
    void setKovaProxyInterface(KovaProxyInterface* proxy) override;
    void setAnswerObserver(KovaAnswerObserver* observer) override;
    void removeAnswerObserver(KovaAnswerObserver* observer) override;

    // Enters an instance in the table; instName receives the final name. Throws E_instance_already_registered, or
    // KovaInternalError "Invalid channelId" for a channel that is not open. Emits the "added" event unlocked.
    uint64_t registerInstance(std::string& instName, uint64_t channelId, bool uniquify);
    void setLogLevel(uint32_t level);
    uint32_t logLevel() const { return logLevel_.load(); }
    uint64_t getSimulationTime();
    void emitLogMessageEvent(const std::string& message, const std::string& severity);
    void setLogMessageHandler(LogMessageHandler handler) { logMessageHandler_ = std::move(handler); }
    void setServerFactory(KovaServerFactory factory) { serverFactory_ = std::move(factory); }
    uint64_t startServer(const std::string& connectionSpec);
    // Stops the server without a request; false when none runs. Called on the server's own thread, it only asks
    // the server to stop, and the server is deleted at the next start or with this instance.
    bool stopServer();
    // Loads a plug-in library by this exact name, once.
    void loadPlugin(const std::string& name);

    KovaInstance& instance() { return *instance_; }
    // Whether the slot holds an instance, and its name; for tests and the logger.
    std::string instanceName(uint64_t instId) const;
    // Whether the id names an instance that a plug-in library in this process registered.
    bool isPluginInstance(uint64_t instId) const;
    std::vector<InstanceInfo> listInstances(const std::string& prefix) const;
    size_t channelCount() const { return channels_.openCount(); }

private:
    struct Slot {
        bool used = false;
        std::string name;
        uint64_t channelId = kNone;
        std::string connectionInfo;
    };

    void registerEventSources();
    void registerFunctions();
    // fromGlobalInstance: the message is one that instance 0's own KovaInstance sends (see OwnConnection).
    void route(const uint64_t* message, bool allowUnknownAnswer, bool fromGlobalInstance = false);
    // Refuses a request or notification of a built-in callback that only the global instance may send (see
    // KovaInstance): a request is answered with E_invalid_context, a notification dropped, after an error line.
    bool refuseReservedCallback(const uint64_t* message, bool fromGlobalInstance);
    // Unregisters the instances of a closed channel, then frees its id; where the proxy delivers its marker.
    void removeClosedChannel(uint64_t channelId);
    void unregisterAndNotify(uint64_t aInstId, uint64_t expectedChannel, bool tellInstance);
    // Frees the slot of an instance whose channel closed after the instance registry stopped taking requests (the
    // simulation is ending): its callers are failed, but nobody is told, since the registry's event streams
    // belong to the thread that serves the registry. Any thread.
    void unregisterWithoutEvent(uint64_t aInstId, uint64_t channelId);
    void emitRegistryChanged(const char* event, uint64_t instId, const std::string& name, uint64_t time,
                             uint64_t skipInstId);
    void freeInstanceId(uint64_t instId);
    // Answers the routed requests from or to instId that are still open; those from it through entry.
    void failOpenRequests(uint64_t instId, const std::shared_ptr<KovaChannelEntry>& entry);
    // For answers that go to a channel directly, past routing.
    void forgetOpenRequest(uint64_t requestId);
    // True, and forgets it, when the request was made by an instance that left before its answer (orphaned_).
    bool dropOrphanedAnswer(uint64_t requestId);
    // Tells the answer observer of an answer that routing takes, or (message null) one that goes to a channel
    // directly.
    void noteAnswer(uint64_t requestId, const uint64_t* message, const KovaInterface* channel);
    void retireEntry(std::shared_ptr<KovaChannelEntry> entry);

    void instanceRegistry_registerInstance(KovaReceivedRequest& request);
    void instanceRegistry_unregisterInstance(KovaReceivedRequest& request);
    void instanceRegistry_getList(KovaReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByInstId(KovaReceivedRequest& request);
    void instanceRegistry_getInstanceInfoByName(KovaReceivedRequest& request);
    void perInstanceExecution_setStateAll(KovaReceivedRequest& request);
    void perInstanceExecution_getStateAll(KovaReceivedRequest& request);
    void tcpServer_start(KovaReceivedRequest& request);
    void tcpServer_stop(KovaReceivedRequest& request);
    void tcpServer_getPort(KovaReceivedRequest& request);
    void plugin_load(KovaReceivedRequest& request);
    void logger_logMessage(KovaReceivedRequest& request);

    class DefaultKovaProxyInterface : public KovaProxyInterface {
    public:
        void deliver(KovaInterface* target, uint64_t instanceId, const uint64_t* message,
                     std::shared_ptr<const void> owner) override;
        int32_t processAsyncMessages(bool waitForMessages) override;
    };

    // The connection of instance 0's own KovaInstance. What that instance sends (its events, answers and calls) is
    // routed as coming from the global instance, which alone may send the instances' built-in callbacks; every
    // other instance, plug-in and client reaches routing through the global instance itself.
    class OwnConnection : public KovaConnectionInterface, public KovaInterface {
    public:
        explicit OwnConnection(KovaGlobalInstance& owner) : owner_(owner) {}
        void kovaHandleMessage(const uint64_t* message) override { owner_.route(message, true, true); }
        uint64_t registerKovaInterfaceChannel(KovaInterface* iface) override {
            return owner_.registerKovaInterfaceChannel(iface);
        }
        uint64_t registerKovaInterfaceChannel(KovaInterface* iface, const std::string& connectionInfo) override {
            return owner_.registerKovaInterfaceChannel(iface, connectionInfo);
        }
        void unregisterKovaInterfaceChannel(uint64_t channelId) override {
            owner_.unregisterKovaInterfaceChannel(channelId);
        }
        int32_t processAsyncMessages(bool waitForMessages) override {
            return owner_.processAsyncMessages(waitForMessages);
        }
        KovaInterface* getKovaInterface() override { return this; }
        void setKovaProxyInterface(KovaProxyInterface* proxy) override { owner_.setKovaProxyInterface(proxy); }

    private:
        KovaGlobalInstance& owner_;
    };

    OwnConnection ownConnection_{*this};
    DefaultKovaProxyInterface defaultProxy_;
    std::atomic<KovaProxyInterface*> proxy_{&defaultProxy_};
    std::atomic<uint32_t> logLevel_{0};
    std::atomic<bool> shuttingDown_{false};  // set when destruction begins, before the shutdown events
    KovaChannelRegistry channels_;
    // Guards slots_, names_ and freeInstanceIds_.
    mutable std::mutex registryMutex_;
    std::vector<Slot> slots_;
    std::map<std::string, uint64_t> names_;
    std::vector<uint64_t> freeInstanceIds_;
    // Guards inFlight_: the requests routed to an instance that it has not answered yet, by request id, with
    // their target. They are answered with E_not_connected when either end leaves.
    std::mutex inFlightMutex_;
    std::unordered_map<uint64_t, uint64_t> inFlight_;
    // Also guarded by inFlightMutex_: the requests of instances that left before they were answered, by request id,
    // with their target. A freed instId is given out again, and with it the request ids that its client counts, so
    // the late answer to such a request is dropped rather than routed to the newcomer. A newcomer's request with
    // the same id to another target, or the target's leaving, ends the entry.
    std::unordered_map<uint64_t, uint64_t> orphaned_;
    // Guards answerObserver_ and is held while it is told, so that removing it waits for the calls under way.
    std::mutex answerObserverMutex_;
    KovaAnswerObserver* answerObserver_ = nullptr;
    // Guards retired_: closed entries that messages queued before their closing may still reach.
    std::mutex retiredMutex_;
    std::vector<std::shared_ptr<KovaChannelEntry>> retired_;
    // Guards the composition of a KOVA_INSTANCE_REGISTRY_CHANGED event (registryChanged_'s record under way), not
    // its delivery.
    std::mutex registryEventMutex_;
    KovaEventStreamSet registryChanged_;
    KovaEventStreamSet shutdownEnter_;
    KovaEventStreamSet shutdownLeave_;
    KovaEventStreamSet logMessage_;
    LogMessageHandler logMessageHandler_;
    KovaServerFactory serverFactory_;
    std::unique_ptr<KovaServerInterface> server_;
    // A server asked to stop from its own thread, deleted at the next start or at destruction.
    std::unique_ptr<KovaServerInterface> stoppingServer_;
    std::unique_ptr<KovaPlugins> plugins_;
    std::unique_ptr<KovaInstance> instance_;
};

}  // namespace kova::r0main
