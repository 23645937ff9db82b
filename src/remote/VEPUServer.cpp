#include "remote/VEPUServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUProfiling.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "remote/BrokerCallbackForwarder.h"
#include "remote/CallLayer.h"
#include "remote/CallbackProxies.h"
#include "remote/CommLog.h"
#include "remote/VEPUServerCall.h"

namespace nubix {

namespace {

constexpr uint32_t kHighestCallId = 171;
constexpr size_t kBypassCommandMax = 100000;
constexpr std::string_view kVersionCommand = "JQDI_VERSION ";
constexpr std::string_view kAcceptsInputCommand = "AcceptsAppliInput";
constexpr size_t kVersionTextMax = 1023;
// A console read that waits for a client gives up after at least this long without call 107 being read.
constexpr std::chrono::milliseconds kShortestConsoleWait{1000};

// Stands in for a target that is absent or gone: every operation answers that it is not supported.
class NoTarget final : public UnsupportedVEPU {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

NoTarget& noTarget() {
    static auto* target = new NoTarget;  // never destroyed: calls may arrive during exit
    return *target;
}

// The forwarders that simulations were given stay alive, and reachable, until the process ends.
BrokerCallbackForwarder* keepForever(std::unique_ptr<BrokerCallbackForwarder> forwarder) {
    static auto* mutex = new std::mutex;  // guards kept
    static auto* kept = new std::vector<std::unique_ptr<BrokerCallbackForwarder>>;
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(forwarder));
    return kept->back().get();
}

uint32_t leadingNumber(std::string_view text) {
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

VEPUServer::VEPUServer(IResponseReceiver& replies, ICallSender& sender)
    : replies_(replies), sender_(sender), version_(kVersion2_0) {
    interfaces_.RegisterInterface(RQInterface::kInterfaceName, 0, static_cast<VEPUCallbackObj*>(this));
    interfaces_.RegisterInterface(VEPUCallbackObj::kInterfaceName, 0, static_cast<VEPUCallbackObj*>(this));
    interfaces_.RegisterInterface(VEPUProfilingCallbacks::kInterfaceName, 0,
                                  static_cast<VEPUProfilingCallbacks*>(this));
    interfaces_.RegisterInterface(VEPUErrorCallback::kInterfaceName, 0, static_cast<VEPUErrorCallback*>(this));
    interfaces_.RegisterInterface(VEPUSimulationCallback::kInterfaceName, 0,
                                  static_cast<VEPUSimulationCallback*>(this));
}

VEPUServer::~VEPUServer() {
    removeTargetCallback();
    if (brokerFaces_ != nullptr) {
        if (simulation_ != nullptr && facesPassed_) {
            simulation_->RemoveCallbackObject(brokerFaces_);
        }
        brokerFaces_->detach();
    }
}

void VEPUServer::setTarget(VEPU* target, VEPUWrapperHostInterface* wrapper) {
    target_ = target;
    wrapper_ = wrapper;
    if (target_ == nullptr) {
        return;
    }
    uint8_t enables[VEPU_CALLBACK_ENABLE_COUNT];
    std::fill(std::begin(enables), std::end(enables), uint8_t{1});
    targetCallbackRegistered_ = target_->VEPUXfaceAddCallback(this, enables) == VEPU_STATUS_OK;
    profiling_ = obtain<VEPUProfiling>(target_);
}

void VEPUServer::setBroker(VEPUBroker* broker, IServerHost* host) {
    broker_ = broker;
    host_ = host;
    target_ = nullptr;
    if (brokerFaces_ == nullptr) {
        brokerFaces_ = keepForever(std::make_unique<BrokerCallbackForwarder>(*this, *this));
    }
}

bool VEPUServer::targetUsable() {
    if (target_ == nullptr || targetGone_) {
        return false;
    }
    if (wrapper_ != nullptr && !wrapper_->targetPresent()) {
        forgetTarget();
        return false;
    }
    return true;
}

void VEPUServer::removeTargetCallback() {
    if (targetUsable()) {
        if (profilingCallbackRegistered_ && profiling_ != nullptr) {
            profiling_->VEPUProfileUnregisterCallBack(this);
        }
        if (targetCallbackRegistered_) {
            target_->VEPUXfaceRemoveCallback(this);
        }
    }
    profilingCallbackRegistered_ = false;
    targetCallbackRegistered_ = false;
    simulationCallbacksRegistered_ = false;
}

void VEPUServer::forgetTarget() {
    targetGone_ = true;
    targetCallbackRegistered_ = false;
    profilingCallbackRegistered_ = false;
}

VEPU& VEPUServer::target() {
    return target_ != nullptr && !targetGone_ ? *target_ : noTarget();
}

uint32_t VEPUServer::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

VEPUDisassembler* VEPUServer::getDisassembler() {
    return target_ != nullptr && !targetGone_ ? target_->VEPUGetDisassembler() : nullptr;
}

RQInterface* VEPUServer::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return interfaces_.ObtainInterface(name, minRevision, revisionFound);
}

void VEPUServer::send(Call& call, WireWriter& reply) {
    if (call.enveloped) {
        reply.envelope(call.sequence);
    }
    replies_.reply(reply, call.channel);
}

void VEPUServer::handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel) {
    Call call;
    call.channel = channel;
    call.in = WireReader(message);
    uint32_t type = call.u32();
    if (type == kTypeEnvelope && channel->version() >= kVersion7_1) {
        call.sequence = call.u32();
        type = call.u32();
        call.enveloped = true;
    }
    if (type != kTypeCall || !call.in.u32(call.id)) {
        return;
    }
    // A channel that announced its version keeps it; one that did not follows the server's latest announcement.
    const uint32_t channelVersion = channel->version();
    call.m.setVersion(channelVersion != 0 ? channelVersion : version());
    targetUsable();  // a target that its host let go is not called again
    dispatch(call);
}

void VEPUServer::unhandled(Call& call) {
    WireWriter w = call.reply();
    w.u32(VEPU_STATUS_UnknownCommand);
    send(call, w);
}

void VEPUServer::dispatch(Call& call) {
    const uint32_t id = call.id;
    if (id > kHighestCallId) {
        unhandled(call);
        return;
    }
    if (id <= 6 || id == 129) {
        interfaceCall(call);
        return;
    }
    if (id == 107) {
        const uint32_t value = call.u32();
        WireWriter w = call.reply();
        if (value == 0xFFFFFFFF) {
            {
                std::lock_guard lock(mutex_);
                inputReady_ = true;
            }
            inputCondition_.notify_all();
            w.u32(VEPU_STATUS_OK);
        } else {
            w.u32(VEPU_STATUS_CmdNotSupported);
        }
        send(call, w);
        return;
    }
    if (id == 104 || id == 106) {
        WireWriter w = call.reply();
        w.u32(0);
        w.u32(VEPU_STATUS_CmdNotSupported);
        send(call, w);
        return;
    }
    if (id == 105 || id == 108 || id == 109 || id == 112) {
        WireWriter w = call.reply();
        w.u32(VEPU_STATUS_CmdNotSupported);
        send(call, w);
        return;
    }
    if (targetCall(call) || memoryCall(call) || cacheCall(call) || parameterCall(call) || profilingCall(call) ||
        disassemblerCall(call) || brokerCall(call)) {
        return;
    }
    unhandled(call);
}

void VEPUServer::interfaceCall(Call& call) {
    WireWriter w = call.reply();
    switch (call.id) {
    case 0: {
        uint16_t count = 1;
        const VEPUReturn_t status =
            wrapper_ != nullptr && !targetGone_ ? wrapper_->addReference(count) : VEPU_STATUS_CmdNotSupported;
        w.u16(count);
        w.u32(status);
        send(call, w);
        return;
    }
    case 1: {
        uint16_t count = 0;
        call.in.u16(count);
        const bool haveWrapper = wrapper_ != nullptr && !targetGone_;
        const VEPUReturn_t status = haveWrapper ? wrapper_->release(count) : VEPU_STATUS_CmdNotSupported;
        w.u16(count);
        w.u32(status);
        send(call, w);
        if (haveWrapper && call.m.version() < kVersion7_1) {
            wrapper_->releaseNotice();
        }
        return;
    }
    case 2: {
        VEPUTargetFeatures_t features;
        const VEPUReturn_t status = target().VEPUXfaceGetFeatures(&features);
        call.m.write(w, features);
        w.u32(status);
        send(call, w);
        return;
    }
    case 3: {
        uint32_t maxLength = static_cast<uint32_t>(std::min<uint64_t>(call.u32(), kWireBound));
        std::vector<char> message(std::max<uint32_t>(maxLength, 1), '\0');
        uint32_t actual = 0;
        const VEPUReturn_t status = target().VEPUXfaceGetError(maxLength, &actual, message.data());
        const uint32_t n = status == VEPU_STATUS_OK ? std::min(actual, maxLength) : 0;
        w.u32(n);
        const std::string_view text(message.data(), strnlen(message.data(), n));
        w.cstrN(text, n);
        w.u32(status);
        send(call, w);
        return;
    }
    case 4: {
        std::array<uint8_t, 16> enables{};
        const size_t count = call.m.version() == kVersion2_0 ? 14 : 16;
        for (size_t i = 0; i < count; ++i) {
            call.in.u8(enables[i]);
        }
        const uint32_t channelVersion = call.channel->version();
        auto proxy =
            std::make_shared<VEPUServerCallback>(call.channel, sender_, channelVersion, call.m.version(), enables);
        bool registered = false;
        {
            std::lock_guard lock(mutex_);
            const auto name = debuggerNames_.find(call.channel.get());
            if (name != debuggerNames_.end()) {
                proxy->enableInput(name->second);
                debuggerNames_.erase(name);
            }
            callbackProxies_.push_back(std::move(proxy));
            registered = targetCallbackRegistered_ && !targetGone_;
        }
        w.u32(registered ? VEPU_STATUS_OK : VEPU_STATUS_CmdNotSupported);
        send(call, w);
        return;
    }
    case 5: {
        {
            std::lock_guard lock(mutex_);
            cleanUpChannel(call.channel.get());
        }
        inputCondition_.notify_all();
        w.u32(0);
        send(call, w);
        return;
    }
    case 6:
        bypassCall(call);
        return;
    case 129:
        w.u8(1);
        w.u32(0);
        send(call, w);
        return;
    default:
        unhandled(call);
        return;
    }
}

void VEPUServer::bypassCall(Call& call) {
    const uint32_t commandLength = call.u32();
    std::string command = call.in.cstrN(commandLength);
    const uint32_t maxResponseLength = call.u32();
    if (maxResponseLength <= kWireBound && !call.roomFor(maxResponseLength)) {
        return;
    }
    WireWriter w =
        call.reply(commandLength > kBypassCommandMax ? 0 : std::min<uint64_t>(maxResponseLength, kWireBound));
    if (commandLength > kBypassCommandMax) {
        if (maxResponseLength > kWireBound) {
            w.u32(VEPU_STATUS_InsufficientResources);
        } else {
            w.zeros(maxResponseLength);
            w.u32(VEPU_STATUS_IllegalArgument);
        }
        send(call, w);
        return;
    }
    if (command.starts_with(kVersionCommand)) {
        const std::string_view text = std::string_view(command).substr(kVersionCommand.size(), kVersionTextMax);
        const size_t dot = text.find('.');
        const uint32_t major = leadingNumber(text.substr(0, dot));
        const uint32_t minor = dot == std::string_view::npos ? 0 : leadingNumber(text.substr(dot + 1));
        const uint32_t announced = major * 65536u + minor;
        {
            std::lock_guard lock(mutex_);
            version_ = announced;
        }
        if (wrapper_ != nullptr && !targetGone_) {
            wrapper_->setVersion(announced);
        }
        call.channel->setVersion(announced);
        w.u32(VEPU_STATUS_OK);
        send(call, w);
        return;
    }
    if (maxResponseLength > kWireBound) {
        w.u32(VEPU_STATUS_InsufficientResources);
        send(call, w);
        return;
    }
    if (command.starts_with(kAcceptsInputCommand)) {
        const size_t colon = command.find(':');
        std::string name = colon == std::string::npos ? "Debugger" : command.substr(colon + 1);
        {
            std::lock_guard lock(mutex_);
            const auto proxy = std::find_if(callbackProxies_.begin(), callbackProxies_.end(),
                                            [&](const auto& p) { return p->channel() == call.channel.get(); });
            if (proxy != callbackProxies_.end()) {
                (*proxy)->enableInput(std::move(name));
            } else {
                debuggerNames_[call.channel.get()] = std::move(name);
            }
        }
        w.zeros(maxResponseLength);
        w.u32(VEPU_STATUS_OK);
        send(call, w);
        return;
    }
    // The target gets the command in a zeroed buffer one byte longer than announced, so it is always terminated.
    std::vector<char> buffer(size_t{commandLength} + 1, '\0');
    std::copy(command.begin(), command.end(), buffer.begin());
    uint8_t* response = w.extend(maxResponseLength);
    const VEPUReturn_t status =
        target().VEPUXfaceBypass(commandLength, buffer.data(), maxResponseLength, reinterpret_cast<char*>(response));
    w.u32(status);
    send(call, w);
}

void VEPUServer::cleanUpChannel(const IChannel* channel) {
    std::erase_if(callbackProxies_, [&](const auto& p) { return p->channel() == channel; });
    std::erase_if(errorProxies_, [&](const auto& p) { return p->channel() == channel; });
    std::erase_if(simulationProxies_, [&](const auto& p) { return p->channel() == channel; });
    debuggerNames_.erase(channel);
}

void VEPUServer::disconnected(const std::shared_ptr<IChannel>& channel) {
    {
        std::lock_guard lock(mutex_);
        cleanUpChannel(channel.get());
    }
    inputCondition_.notify_all();
}

VEPUServer::CallbackList VEPUServer::callbackProxies() {
    std::lock_guard lock(mutex_);
    return callbackProxies_;
}

uint32_t VEPUServer::appliOpen(const char* sFileName, const char* mode) {
    const auto proxies = callbackProxies();
    uint32_t result = 0xFFFFFFFF;
    for (const auto& proxy : proxies) {
        result = proxy->appliOpen(sFileName, mode);
    }
    return result;
}

void VEPUServer::consoleRead(uint32_t count, uint32_t* actualCount, char* buffer) {
    std::shared_ptr<VEPUServerCallback> reader;
    {
        std::unique_lock lock(mutex_);
        const auto it = std::find_if(callbackProxies_.begin(), callbackProxies_.end(),
                                     [](const auto& p) { return p->enabled(kCbAppliInput); });
        if (it != callbackProxies_.end()) {
            reader = *it;
            inputReady_ = false;
        }
    }
    const auto stillThere = [&] {
        return std::any_of(callbackProxies_.begin(), callbackProxies_.end(),
                           [&](const auto& p) { return p->channel() == reader->channel(); });
    };
    if (reader) {
        reader->appliInput(0, count, actualCount, buffer);  // asks the client for input
        std::unique_lock lock(mutex_);
        // The client says with call 107 that its input is there; its disconnection ends the wait too. Call 107 is
        // read by the receiver thread, so while that thread is held inside one call for longer than the limit (it
        // may be queued for this very thread), the read ends with nothing.
        const auto limit = std::max(sender_.timeout(), kShortestConsoleWait);
        while (!inputReady_ && stillThere()) {
            inputCondition_.wait_for(lock, limit);
            if (!inputReady_ && sender_.receiverBusyFor() >= limit) {
                break;
            }
        }
        const bool ready = inputReady_;
        if (stillThere()) {
            lock.unlock();
            if (ready) {
                reader->appliInput(0, count, actualCount, buffer);
            } else if (actualCount != nullptr) {
                *actualCount = 0;
            }
            return;
        }
    }
    if (wrapper_ != nullptr && !targetGone_) {
        wrapper_->consoleInput(0, count, actualCount, buffer);
    }
}

void VEPUServer::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (streamId == 0) {
        consoleRead(count, actualCount, buffer);
        return;
    }
    for (const auto& proxy : callbackProxies()) {
        proxy->appliInput(streamId, count, actualCount, buffer);
    }
}

void VEPUServer::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    const auto proxies = callbackProxies();
    bool taken = false;
    for (const auto& proxy : proxies) {
        if (proxy->enabled(kCbAppliOutput)) {
            proxy->appliOutput(streamId, count, actualCount, buffer);
            taken = true;
        }
    }
    if (taken) {
        return;
    }
    const std::string text = buffer != nullptr ? std::string(buffer, strnlen(buffer, count)) : std::string{};
    bool passed = false;
    for (const auto& proxy : proxies) {
        if (proxy->enabled(kCbString)) {
            proxy->doString(text.c_str());
            passed = true;
        }
    }
    if (!passed) {
        commlog::print("%s", text.c_str());
    }
    if (actualCount != nullptr) {
        *actualCount = count;
    }
}

uint32_t VEPUServer::appliClose(uint32_t streamID) {
    uint32_t result = 0xFFFFFFFF;
    for (const auto& proxy : callbackProxies()) {
        result = proxy->appliClose(streamID);
    }
    return result;
}

void VEPUServer::doString(const char* stringArg) {
    for (const auto& proxy : callbackProxies()) {
        proxy->doString(stringArg);
    }
}

void VEPUServer::modeChange(uint32_t newMode, uint32_t bptNumber) {
    for (const auto& proxy : callbackProxies()) {
        proxy->modeChange(newMode, bptNumber);
    }
}

void VEPUServer::reset(uint32_t resetLevel) {
    for (const auto& proxy : callbackProxies()) {
        proxy->reset(resetLevel);
    }
}

void VEPUServer::cycleTick() {
    // The common case on every cycle: nobody listens, so nothing is copied.
    {
        std::lock_guard lock(mutex_);
        if (std::none_of(callbackProxies_.begin(), callbackProxies_.end(),
                         [](const auto& p) { return p->enabled(kCbCycleTick); })) {
            return;
        }
    }
    for (const auto& proxy : callbackProxies()) {
        proxy->cycleTick();
    }
}

void VEPUServer::killInterface() {
    {
        std::lock_guard lock(mutex_);
        targetGone_ = true;  // the target has said it goes: it is never called again
        targetCallbackRegistered_ = false;
        simulationCallbacksRegistered_ = false;
    }
    killClients();
}

void VEPUServer::killClients() {
    const CallbackList proxies = callbackProxies();
    // Each channel is told once, however many registrations it made.
    std::vector<const IChannel*> told;
    for (const auto& proxy : proxies) {
        if (std::find(told.begin(), told.end(), proxy->channel()) != told.end()) {
            continue;
        }
        told.push_back(proxy->channel());
        proxy->killInterface();
        std::lock_guard lock(mutex_);
        cleanUpChannel(proxy->channel());
    }
    inputCondition_.notify_all();
}

uint32_t VEPUServer::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) {
    uint32_t result = 0;
    for (const auto& proxy : callbackProxies()) {
        result = proxy->bypass(commandLength, command, maxResponseLength, response);
    }
    return result;
}

uint32_t VEPUServer::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) {
    uint32_t result = 0;
    for (const auto& proxy : callbackProxies()) {
        result = proxy->lookupSymbol(symbolLength, symbol, maxResponseLength, response);
    }
    return result;
}

void VEPUServer::refresh(uint32_t refreshReason) {
    for (const auto& proxy : callbackProxies()) {
        proxy->refresh(refreshReason);
    }
}

void VEPUServer::profileResourceAccess(const char* resourceName, uint32_t value) {
    for (const auto& proxy : callbackProxies()) {
        proxy->profileResourceAccess(resourceName, value);
    }
}

void VEPUServer::profileRegisterHazard(const VEPURegisterHazard_t* hazard) {
    for (const auto& proxy : callbackProxies()) {
        proxy->profileRegisterHazard(hazard);
    }
}

void VEPUServer::Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) {
    std::vector<std::shared_ptr<VEPUServerErrorCallback>> proxies;
    {
        std::lock_guard lock(mutex_);
        proxies = errorProxies_;
    }
    for (const auto& proxy : proxies) {
        proxy->error(severity, errorCode, erroneousParameterId, message);
    }
}

void VEPUServer::simMessage(const char* message) {
    std::vector<std::shared_ptr<VEPUServerSimulationCallback>> proxies;
    {
        std::lock_guard lock(mutex_);
        proxies = simulationProxies_;
    }
    for (const auto& proxy : proxies) {
        proxy->simMessage(message);
    }
}

void VEPUServer::simShutdown() {
    bool remove = false;
    std::vector<std::shared_ptr<VEPUServerSimulationCallback>> proxies;
    {
        std::lock_guard lock(mutex_);
        remove = target_ != nullptr && targetCallbackRegistered_ && !targetGone_;
        proxies = simulationProxies_;
    }
    if (remove) {
        removeTargetCallback();
    }
    for (const auto& proxy : proxies) {
        proxy->simShutdown();
    }
}

void VEPUServer::simKilled() {
    std::vector<std::shared_ptr<VEPUServerSimulationCallback>> proxies;
    {
        std::lock_guard lock(mutex_);
        simulationCallbacksRegistered_ = false;
        proxies = simulationProxies_;
    }
    for (const auto& proxy : proxies) {
        proxy->simKilled();
    }
}

}  // namespace nubix
