#include "kova/instance/KovaGlobalInstance.h"

#include <algorithm>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/KovaPlugins.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main {

namespace {

constexpr uint64_t kGlobalInstId = 0;
constexpr uint64_t kEngineInstId = 1;
constexpr const char* kEngineName = "framework.SimulationEngine";

// The method of a request or notification, or an empty view when it does not decode within the message.
std::string_view methodOf(const uint64_t* message) {
    const size_t length = static_cast<size_t>(message[0] & u64json::kLow48);
    try {
        KovaU64JsonReader reader(message + 3, message + length);
        return reader.readStringView();
    } catch (const KovaErrorException&) {
        return {};
    }
}

}  // namespace

void KovaGlobalInstance::DefaultKovaProxyInterface::deliver(KovaInterface* target, uint64_t, const uint64_t* message,
                                                            std::shared_ptr<const void>) {
    target->kovaHandleMessage(message);
}

int32_t KovaGlobalInstance::DefaultKovaProxyInterface::processAsyncMessages(bool) {
    return E_current_thread_does_not_have_a_message_queue;
}

KovaGlobalInstance::KovaGlobalInstance() {
    instance_ = std::make_unique<KovaInstance>(nullptr, "framework.GlobalInstance", 0);
    {
        // Request id 0 is what answers to notifications carry; a call made before the instance has an id uses it
        // up, and is answered locally.
        KovaRequest unused;
        unused.begin("instance_ping", kGlobalInstId);
        instance_->nonThrowingCaller().call(unused);
    }
    instance_->logger().setName("KovaGI");
    setLogLevel(static_cast<uint32_t>(getEnvU64("KOVA_GLOBAL_INSTANCE_LOG_MESSAGES", 0)));
    instance_->logger().setInstanceNameCallback([this](uint64_t instId) { return instanceName(instId); });
    instance_->setConnectionInterface(&ownConnection_);
    const uint64_t channel = registerKovaInterfaceChannel(&instance_->decoder(), "local");
    {
        std::lock_guard lock(registryMutex_);
        slots_.resize(2);
        slots_[0] = Slot{true, instance_->getInstanceName(), channel, "local"};
        names_[instance_->getInstanceName()] = kGlobalInstId;
    }
    instance_->adoptRegistration(kGlobalInstId, channel);
    instance_->setProperty("version", KovaValue("11.27.1"));
    instance_->setProperty("componentName", KovaValue("KovaGlobalInstance"));
    plugins_ = std::make_unique<KovaPlugins>(*this);
    registerEventSources();
    registerFunctions();
}

KovaGlobalInstance::~KovaGlobalInstance() {
    shuttingDown_.store(true);
    const uint64_t time = getSimulationTime();
    for (KovaEventStreamSet* set : {&shutdownEnter_, &shutdownLeave_}) {
        try {
            set->beginEvent(time, kNone);
            set->endEvent();
        } catch (const std::exception& e) {
            kovaLogError(instance_->logger(), std::string("Failed to emit the shutdown event: ") + e.what());
        }
    }
    server_.reset();
    stoppingServer_.reset();
    for (auto& [id, entry] : channels_.all()) {
        if (id != 0) {
            entry->close();
            channels_.remove(id);
        }
    }
    plugins_.reset();
    instance_->forgetRegistration();
    instance_->setConnectionInterface(nullptr);
    proxy_.store(&defaultProxy_);
    instance_.reset();
}

void KovaGlobalInstance::setLogLevel(uint32_t level) {
    const uint32_t next = applyKovaLogLevel(logLevel_.load(), level);
    logLevel_.store(next);
    instance_->logger().setFlags(next);
}

std::string KovaGlobalInstance::instanceName(uint64_t instId) const {
    std::lock_guard lock(registryMutex_);
    return instId < slots_.size() && slots_[instId].used ? slots_[instId].name : std::string();
}

bool KovaGlobalInstance::isPluginInstance(uint64_t instId) const {
    std::lock_guard lock(registryMutex_);
    return instId < slots_.size() && slots_[instId].used &&
           startsWith(slots_[instId].connectionInfo, kPluginConnectionPrefix);
}

std::vector<InstanceInfo> KovaGlobalInstance::listInstances(const std::string& prefix) const {
    std::vector<InstanceInfo> list;
    std::lock_guard lock(registryMutex_);
    for (uint64_t id = 0; id < slots_.size(); ++id) {
        if (slots_[id].used && matchesInstanceNamePrefix(slots_[id].name, prefix)) {
            list.push_back(InstanceInfo{id, slots_[id].name, slots_[id].connectionInfo, {}});
        }
    }
    return list;
}

// ---- channels and routing ----

uint64_t KovaGlobalInstance::registerKovaInterfaceChannel(KovaInterface* iface) {
    return registerKovaInterfaceChannel(iface, "?");
}

uint64_t KovaGlobalInstance::registerKovaInterfaceChannel(KovaInterface* iface, const std::string& connectionInfo) {
    if (iface == nullptr) {
        throw KovaErrorExceptionCString(E_unsupported_argument_value, "Null channel interface");
    }
    auto entry = std::make_shared<KovaChannelEntry>(iface, connectionInfo, [this](const uint64_t* request) {
        KovaU64JsonWriter response;
        writeErrorResponse(response, request[1], E_not_connected, "The channel of the instance was closed");
        route(response.data(), false);
    });
    return channels_.addChannel(std::move(entry));
}

void KovaGlobalInstance::unregisterKovaInterfaceChannel(uint64_t channelId) {
    std::shared_ptr<KovaChannelEntry> entry = channelId == 0 ? nullptr : channels_.find(channelId);
    if (!entry) {
        throw KovaErrorExceptionCString(E_index_out_of_range, "Invalid channelId");
    }
    entry->close();
    // Unregistering the channel's instances tells the registry's subscribers, and a synchronous subscriber or the
    // simulation time may have to be awaited from another client. Only the thread that serves instance 0 can
    // wait for that, so the rest of the removal goes there behind the messages already queued for the channel;
    // a server's thread that closes a connection goes on reading the answers it needs.
    entry->setOnReleased([this, channelId] { removeClosedChannel(channelId); });
    proxy_.load()->deliver(entry.get(), kNone, KovaChannelEntry::releaseMarker(), entry);
    retireEntry(std::move(entry));
}

void KovaGlobalInstance::removeClosedChannel(uint64_t channelId) {
    std::vector<uint64_t> ids;
    {
        std::lock_guard lock(registryMutex_);
        for (uint64_t id = 0; id < slots_.size(); ++id) {
            if (slots_[id].used && slots_[id].channelId == channelId) {
                ids.push_back(id);
            }
        }
    }
    for (uint64_t id : ids) {
        int32_t code = 0;
        try {
            code = instance_->nonThrowingCaller().instanceRegistry_unregisterInstance(id);
        } catch (const KovaErrorException& e) {
            code = e.getErrorCode();
        }
        if (code != 0) {
            unregisterWithoutEvent(id, channelId);
        }
    }
    if (channels_.remove(channelId)) {
        channels_.release(channelId);
    }
}

int32_t KovaGlobalInstance::processAsyncMessages(bool waitForMessages) {
    return proxy_.load()->processAsyncMessages(waitForMessages);
}

void KovaGlobalInstance::setKovaProxyInterface(KovaProxyInterface* proxy) {
    if (logLevel_.load() != 0) {
        kovaLogInfo(instance_->logger(), "setKovaProxyInterface(kovaProxyInterface=" +
                                             formatU64(reinterpret_cast<uint64_t>(proxy), "%#llx") + ")");
    }
    proxy_.store(proxy != nullptr ? proxy : &defaultProxy_);
}

void KovaGlobalInstance::kovaHandleMessage(const uint64_t* message) {
    route(message, true);
}

void KovaGlobalInstance::setAnswerObserver(KovaAnswerObserver* observer) {
    std::lock_guard lock(answerObserverMutex_);
    answerObserver_ = observer;
}

void KovaGlobalInstance::removeAnswerObserver(KovaAnswerObserver* observer) {
    std::lock_guard lock(answerObserverMutex_);
    if (answerObserver_ == observer) {
        answerObserver_ = nullptr;
    }
}

void KovaGlobalInstance::noteAnswer(uint64_t requestId, const uint64_t* message, const KovaInterface* channel) {
    std::lock_guard lock(answerObserverMutex_);
    if (answerObserver_ != nullptr) {
        answerObserver_->answerRouted(requestId, message, channel);
    }
}

void KovaGlobalInstance::route(const uint64_t* message, bool answerUnknown, bool fromGlobalInstance) {
    if (message == nullptr) {
        throw KovaErrorExceptionCString(E_unsupported_argument_value, "Null message");
    }
    if (u64json::topNibble(message[0]) != 0xE || (message[0] & u64json::kLow48) < 4) {
        throw KovaErrorException(E_u64json_encoding_error);
    }
    if (logLevel_.load() != 0) {
        instance_->logger().logMessage(message);
    }
    const uint64_t instId = message[2];
    if (refuseReservedCallback(message, fromGlobalInstance)) {
        return;
    }
    uint64_t channelId = kNone;
    {
        std::lock_guard lock(registryMutex_);
        if (instId < slots_.size() && slots_[instId].used) {
            channelId = slots_[instId].channelId;
        }
    }
    if (u64json::topByte(message[0]) == u64json::kResponseKind && dropOrphanedAnswer(message[1])) {
        return;
    }
    std::shared_ptr<KovaChannelEntry> entry = channelId != kNone ? channels_.find(channelId) : nullptr;
    if (u64json::topByte(message[0]) == u64json::kResponseKind) {
        // Delivered below or dropped for a caller that is gone, it ends its request either way. A closed channel
        // delivers nothing, and its interface may already be gone.
        noteAnswer(message[1], message, entry && !entry->closed() ? entry->target() : nullptr);
    }
    if (entry) {
        const unsigned kind = u64json::topByte(message[0]);
        if (kind == u64json::kRequestKind) {
            std::lock_guard lock(inFlightMutex_);
            inFlight_[message[1]] = instId;
            if (auto orphan = orphaned_.find(message[1]); orphan != orphaned_.end() && orphan->second != instId) {
                orphaned_.erase(orphan);
            }
        } else if (kind == u64json::kResponseKind) {
            std::lock_guard lock(inFlightMutex_);
            inFlight_.erase(message[1]);
        }
        // A proxy that queues the message keeps the entry with it: the message may run after the channel's removal,
        // which a channel that closed meanwhile has queued before it. A remote client's message stays marked as
        // such on its way.
        KovaInterface* target = KovaClientMessage::is(message) ? &entry->fromClient() : entry.get();
        proxy_.load()->deliver(target, instId, message, entry);
        return;
    }
    kovaLogError(instance_->logger(), "kovaHandleMessage(): unknown instance id " + std::to_string(instId));
    if (answerUnknown && u64json::topByte(message[0]) == u64json::kRequestKind) {
        KovaU64JsonWriter response;
        writeErrorResponse(response, message[1], E_unknown_instance_id,
                           "unknown instance id in kovaHandleMessage(), instance id not registered in instance "
                           "registry");
        route(response.data(), false);
    }
}

bool KovaGlobalInstance::refuseReservedCallback(const uint64_t* message, bool fromGlobalInstance) {
    const unsigned kind = u64json::topByte(message[0]);
    if (kind != u64json::kRequestKind && kind != u64json::kNotificationKind) {
        return false;
    }
    const std::string_view method = methodOf(message);
    // The global instance sends the first itself, straight to the instance's channel; the second is the event of its
    // shutdown, which only it emits, while it is being destroyed; the third is the event of its registry, which
    // only it emits.
    const bool reserved = method == KovaInstance::kUnregisteredCallback ||
                          (method == KovaInstance::kShutdownLeaveCallback && !shuttingDown_.load()) ||
                          (method == KovaInstance::kRegistryChangedCallback && !fromGlobalInstance);
    if (!reserved) {
        return false;
    }
    const std::string text = std::string(method) + " is sent only by the global instance";
    kovaLogError(instance_->logger(),
                 "kovaHandleMessage(): refused " + text + " (instance id " + std::to_string(message[2]) + ")");
    if (kind == u64json::kRequestKind) {
        KovaU64JsonWriter response;
        writeErrorResponse(response, message[1], E_invalid_context, text);
        route(response.data(), false);
    }
    return true;
}

void KovaGlobalInstance::retireEntry(std::shared_ptr<KovaChannelEntry> entry) {
    std::lock_guard lock(retiredMutex_);
    // Entries whose marker arrived are dropped here; the others wait for theirs.
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [](const auto& e) { return e->released(); }),
                   retired_.end());
    if (!entry->released()) {
        retired_.push_back(std::move(entry));
    }
}

bool KovaGlobalInstance::dropOrphanedAnswer(uint64_t requestId) {
    std::lock_guard lock(inFlightMutex_);
    return orphaned_.erase(requestId) != 0;
}

void KovaGlobalInstance::forgetOpenRequest(uint64_t requestId) {
    std::lock_guard lock(inFlightMutex_);
    inFlight_.erase(requestId);
}

void KovaGlobalInstance::failOpenRequests(uint64_t instId, const std::shared_ptr<KovaChannelEntry>& entry) {
    std::vector<std::pair<uint64_t, uint64_t>> open;
    {
        std::lock_guard lock(inFlightMutex_);
        for (auto it = inFlight_.begin(); it != inFlight_.end();) {
            if (it->second == instId || (it->first >> 32) == instId) {
                open.emplace_back(it->first, it->second);
                if (it->second != instId) {
                    orphaned_[it->first] = it->second;
                }
                it = inFlight_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = orphaned_.begin(); it != orphaned_.end();) {
            it = it->second == instId ? orphaned_.erase(it) : std::next(it);
        }
    }
    for (const auto& [requestId, target] : open) {
        KovaU64JsonWriter response;
        writeErrorResponse(response, requestId, E_not_connected,
                           target == instId ? "The called instance left before it answered"
                                            : "The calling instance was unregistered while it waited");
        if ((requestId >> 32) == instId) {
            // The caller's id is gone already, so routing would not find it.
            noteAnswer(requestId, nullptr, entry && !entry->closed() ? entry->target() : nullptr);
            if (entry && !entry->closed()) {
                proxy_.load()->deliver(entry.get(), instId, response.data(), entry);
            }
        } else {
            route(response.data(), false);
        }
    }
}

// ---- instances ----

uint64_t KovaGlobalInstance::registerInstance(std::string& instName, uint64_t channelId, bool uniquify) {
    std::shared_ptr<KovaChannelEntry> entry = channels_.find(channelId);
    if (!entry || entry->closed()) {
        throw KovaInternalError("Invalid channelId");
    }
    uint64_t id = kNone;
    {
        std::lock_guard lock(registryMutex_);
        if (names_.count(instName) != 0) {
            if (!uniquify) {
                throw KovaErrorException(E_instance_already_registered);
            }
            const std::string stem = instName;
            for (uint64_t n = 1;; ++n) {
                instName = stem + "_" + std::to_string(n);
                if (names_.count(instName) == 0) {
                    break;
                }
            }
        }
        if (instName == kEngineName) {
            id = kEngineInstId;
        } else if (!freeInstanceIds_.empty()) {
            id = freeInstanceIds_.back();
            freeInstanceIds_.pop_back();
        } else {
            id = slots_.size();
            slots_.emplace_back();
        }
        slots_[id] = Slot{true, instName, channelId, entry->connectionInfo()};
        names_[instName] = id;
    }
    if (logLevel_.load() != 0) {
        kovaLogInfo(instance_->logger(),
                    "registered new instance '" + instName + "' with instId=" + std::to_string(id));
    }
    emitRegistryChanged("added", id, instName, getSimulationTime(), kNone);
    return id;
}

void KovaGlobalInstance::emitRegistryChanged(const char* event, uint64_t instId, const std::string& name, uint64_t time,
                                             uint64_t skipInstId) {
    std::vector<KovaEventStreamSet::Finished> finished;
    {
        // The simulation thread and the server's thread (a connection that closes) both change the registry.
        std::lock_guard lock(registryEventMutex_);
        registryChanged_.beginEvent(time, kNone);
        registryChanged_.addStringField("EVENT", event);
        registryChanged_.addU64Field("INST_ID", instId);
        registryChanged_.addStringField("INST_NAME", name);
        finished = registryChanged_.finishEvent(skipInstId);
    }
    registryChanged_.deliver(std::move(finished));
}

void KovaGlobalInstance::freeInstanceId(uint64_t instId) {
    if (instId < 2) {
        return;
    }
    std::lock_guard lock(registryMutex_);
    if (instId < slots_.size() && !slots_[instId].used) {
        freeInstanceIds_.push_back(instId);
    }
}

uint64_t KovaGlobalInstance::getSimulationTime() {
    {
        std::lock_guard lock(registryMutex_);
        if (slots_.size() <= kEngineInstId || !slots_[kEngineInstId].used) {
            return 0;
        }
    }
    try {
        SimulationTimeObject time;
        return instance_->nonThrowingCaller().simulationTime_get(kEngineInstId, time) == E_ok ? time.ticks : 0;
    } catch (const KovaErrorException&) {
        return 0;
    }
}

// Frees the slot when it still belongs to expectedChannel (any channel for kNone), emits "removed" to everybody
// but the leaving instance, and only then lets the id be given out again.
void KovaGlobalInstance::unregisterWithoutEvent(uint64_t aInstId, uint64_t channelId) {
    Slot slot;
    {
        std::lock_guard lock(registryMutex_);
        if (aInstId >= slots_.size() || !slots_[aInstId].used || slots_[aInstId].channelId != channelId) {
            return;
        }
        slot = std::move(slots_[aInstId]);
        slots_[aInstId] = Slot{};
        names_.erase(slot.name);
    }
    failOpenRequests(aInstId, channels_.find(slot.channelId));
    freeInstanceId(aInstId);
}

void KovaGlobalInstance::unregisterAndNotify(uint64_t aInstId, uint64_t expectedChannel, bool tellInstance) {
    Slot slot;
    {
        std::lock_guard lock(registryMutex_);
        if (aInstId >= slots_.size() || !slots_[aInstId].used ||
            (expectedChannel != kNone && slots_[aInstId].channelId != expectedChannel)) {
            return;
        }
        slot = std::move(slots_[aInstId]);
        slots_[aInstId] = Slot{};
        names_.erase(slot.name);
    }
    if (logLevel_.load() != 0) {
        kovaLogInfo(instance_->logger(),
                    "unregisterInstanceAndGenerateEvent(aInstId=" + std::to_string(aInstId) + ") enter");
    }
    // Calls waiting for the leaving instance, or made by it, would wait for ever.
    failOpenRequests(aInstId, channels_.find(slot.channelId));
    const uint64_t time = aInstId == kEngineInstId ? 0 : getSimulationTime();
    emitRegistryChanged("removed", aInstId, slot.name, time, aInstId);
    if (tellInstance) {
        // An in-process instance unregistered by someone else learns it, so that its calls stop waiting.
        std::shared_ptr<KovaChannelEntry> entry = channels_.find(slot.channelId);
        if (entry && slot.connectionInfo == "local") {
            KovaU64JsonWriter note;
            KovaRequestWriter writer(note, "ec_KovaInstance_UNREGISTERED", aInstId);
            {
                KovaU64JsonObjectWriter& params = writer.params();
                params.member(KovaU64JsonStringConstant("esId")).putU64(kNone);
                params.member(KovaU64JsonStringConstant("fields")).beginObject().end();
                params.member(KovaU64JsonStringConstant("time")).putU64(time);
                params.member(KovaU64JsonStringConstant("sInstId")).putU64(kGlobalInstId);
            }
            writer.finish();
            proxy_.load()->deliver(entry.get(), aInstId, note.data(), entry);
        }
    }
    if (logLevel_.load() != 0) {
        kovaLogInfo(instance_->logger(), "unregisterInstanceAndGenerateEvent() leave");
    }
    freeInstanceId(aInstId);
}

}  // namespace kova::r0main
