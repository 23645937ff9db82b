#include "remote/CallbackProxies.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "interfaces/nubix/VEPUProfilingRecords.h"
#include "remote/CallLayer.h"
#include "remote/VEPUMarshaller.h"
#include "remote/Wire.h"

namespace nubix {

namespace {

constexpr uint32_t kUnknownCount = 0xFFFFFFFF;

WireWriter callbackMessage(uint32_t id, size_t extra = 0) {
    WireWriter w(16 + extra);
    w.u32(kTypeCallback);
    w.u32(id);
    return w;
}

// The fields of a reply after its header, or nothing when there was no reply. The reader borrows the reply.
bool replyFields(std::vector<uint8_t>&&, WireReader&) = delete;
bool replyFields(const std::vector<uint8_t>& reply, WireReader& fields) {
    if (reply.empty()) {
        return false;
    }
    size_t skip = wordAt(reply, 0) == kTypeEnvelope ? 16 : 8;
    if (reply.size() < skip) {
        return false;
    }
    fields = WireReader(std::span<const uint8_t>(reply).subspan(skip));
    return true;
}

std::string_view textOf(const char* text) {
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

// Copies a reply text into a caller's buffer of size bytes, cut and terminated inside it.
void copyResult(const std::string& text, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

VEPUServerCallback::VEPUServerCallback(std::shared_ptr<IChannel> channel, ICallSender& sender, uint32_t peerVersion,
                                       uint32_t version, const std::array<uint8_t, 16>& enables)
    : channel_(std::move(channel)), sender_(sender), peerVersion_(peerVersion), version_(version), enables_(enables) {
    if (peerVersion_ < kVersion7_1) {
        enables_[kCbAppliInput] = 0;
    }
}

void VEPUServerCallback::enableInput(std::string debuggerName) {
    enables_[kCbAppliInput] = 1;
    debuggerName_ = std::move(debuggerName);
}

uint32_t VEPUServerCallback::appliOpen(const char* fileName, const char* mode) {
    if (!enabled(kCbAppliOpen)) {
        return 0;
    }
    WireWriter w = callbackMessage(kCbAppliOpen, textOf(fileName).size() + textOf(mode).size() + 8);
    w.lstr(textOf(fileName));
    w.lstr(textOf(mode));
    WireReader fields;
    uint32_t result = 0;
    const std::vector<uint8_t> reply = sender_.sendCall(w, channel_);
    if (replyFields(reply, fields)) {
        fields.u32(result);
    }
    return result;
}

void VEPUServerCallback::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    if (!enabled(kCbAppliInput)) {
        return;
    }
    WireWriter w = callbackMessage(kCbAppliInput);
    w.u32(streamId);
    w.u32(count);
    WireReader fields;
    uint32_t actual = 0;
    const std::vector<uint8_t> reply = sender_.sendCall(w, channel_);
    if (!replyFields(reply, fields) || !fields.u32(actual)) {
        return;
    }
    if (actual != kUnknownCount) {
        // Never more than was asked for, nor more than the reply holds.
        actual = static_cast<uint32_t>(std::min<size_t>({actual, count, fields.remaining()}));
        if (buffer != nullptr) {
            fields.bytes(buffer, actual);
        }
    }
    if (actualCount != nullptr) {
        *actualCount = actual;
    }
}

void VEPUServerCallback::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    if (!enabled(kCbAppliOutput)) {
        return;
    }
    WireWriter w = callbackMessage(kCbAppliOutput, count);
    w.u32(streamId);
    w.u32(count);
    if (buffer != nullptr) {
        w.bytes(buffer, count);
    } else {
        w.zeros(count);
    }
    WireReader fields;
    uint32_t actual = 0;
    const std::vector<uint8_t> reply = sender_.sendCall(w, channel_);
    if (replyFields(reply, fields)) {
        fields.u32(actual);
    }
    if (actualCount != nullptr) {
        *actualCount = std::min(actual, count);
    }
}

uint32_t VEPUServerCallback::appliClose(uint32_t streamId) {
    if (!enabled(kCbAppliClose)) {
        return 0;
    }
    WireWriter w = callbackMessage(kCbAppliClose);
    w.u32(streamId);
    WireReader fields;
    uint32_t result = 0;
    const std::vector<uint8_t> reply = sender_.sendCall(w, channel_);
    if (replyFields(reply, fields)) {
        fields.u32(result);
    }
    return result;
}

void VEPUServerCallback::doString(const char* text) {
    if (!enabled(kCbString)) {
        return;
    }
    WireWriter w = callbackMessage(kCbString, textOf(text).size() + 1);
    w.cstr(textOf(text));
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerCallback::modeChange(uint32_t newMode, uint32_t bptNumber) {
    if (!enabled(kCbModeChange)) {
        return;
    }
    WireWriter w = callbackMessage(kCbModeChange);
    w.u32(newMode);
    w.u32(bptNumber);
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerCallback::reset(uint32_t resetLevel) {
    if (!enabled(kCbReset)) {
        return;
    }
    WireWriter w = callbackMessage(kCbReset);
    w.u32(resetLevel);
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerCallback::cycleTick() {
    if (!enabled(kCbCycleTick)) {
        return;
    }
    WireWriter w = callbackMessage(kCbCycleTick);
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerCallback::killInterface() {
    WireWriter w = callbackMessage(kCbKillInterface);
    sender_.sendWithoutWaiting(w, channel_);
    channel_->disconnect();
}

uint32_t VEPUServerCallback::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response) {
    if (!enabled(kCbBypass) || peerVersion_ <= kVersion2_0) {
        return 0;
    }
    WireWriter w = callbackMessage(kCbBypass, commandLength);
    w.u32(commandLength);
    if (command != nullptr) {
        w.bytes(command, commandLength);
    } else {
        w.zeros(commandLength);
    }
    w.u32(maxResponseLength);
    WireReader fields;
    const std::vector<uint8_t> reply = sender_.sendCall(w, channel_);
    if (replyFields(reply, fields) && fields.remaining() > 0) {
        copyResult(fields.cstrN(maxResponseLength), response, maxResponseLength);
    }
    return 0;
}

uint32_t VEPUServerCallback::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t resultLength,
                                          char* result) {
    if (!enabled(kCbLookupSymbol) || peerVersion_ <= kVersion2_0) {
        return 0;
    }
    WireWriter w = callbackMessage(kCbLookupSymbol, symbolLength);
    w.u32(symbolLength);
    const std::string_view text =
        symbol == nullptr ? std::string_view{} : std::string_view(symbol, strnlen(symbol, symbolLength));
    w.cstrN(text, symbolLength);
    w.u32(resultLength);
    WireReader fields;
    uint32_t status = 0;
    const std::vector<uint8_t> reply = sender_.sendCall(w, channel_);
    if (replyFields(reply, fields)) {
        const std::string text2 = fields.cstrSkip(resultLength);
        if (fields.u32(status)) {
            copyResult(text2, result, resultLength);
        }
    }
    return status;
}

void VEPUServerCallback::refresh(uint32_t reason) {
    if (peerVersion_ < kVersion7_0) {
        modeChange(0, 0);  // older clients only know to look again after a mode change
        return;
    }
    if (!enabled(kCbRefresh)) {
        return;
    }
    WireWriter w = callbackMessage(kCbRefresh);
    w.u32(reason);
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerCallback::profileResourceAccess(const char* resourceName, uint32_t value) {
    if (peerVersion_ < kVersion7_0) {
        return;
    }
    VEPUMarshaller m;
    m.setVersion(version_);
    WireWriter w = callbackMessage(kCbProfileResourceAccess, textOf(resourceName).size() + 8);
    w.lstr(textOf(resourceName));
    m.writeU32From6(w, value);
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerCallback::profileRegisterHazard(const VEPURegisterHazard_t* hazard) {
    if (peerVersion_ < kVersion7_0) {
        return;
    }
    WireWriter w = callbackMessage(kCbProfileRegisterHazard, VEPU_REGISTER_HAZARD_SIZE);
    if (hazard != nullptr) {
        w.bytes(hazard->bytes, VEPU_REGISTER_HAZARD_SIZE);
    } else {
        w.zeros(VEPU_REGISTER_HAZARD_SIZE);
    }
    sender_.sendWithoutWaiting(w, channel_);
}

VEPUServerErrorCallback::VEPUServerErrorCallback(std::shared_ptr<IChannel> channel, ICallSender& sender,
                                                 uint32_t version, uint64_t remoteHandle)
    : channel_(std::move(channel)), sender_(sender), version_(version), remoteHandle_(remoteHandle) {}

void VEPUServerErrorCallback::error(uint32_t severity, uint32_t errorCode, uint32_t parameterId, const char* message) {
    VEPUMarshaller m;
    m.setVersion(version_);
    WireWriter w = callbackMessage(kCbError, textOf(message).size() + 32);
    m.writeAddr(w, remoteHandle_);
    m.writeU32From6(w, severity);
    m.writeU32From6(w, errorCode);
    w.u32(parameterId);
    w.lstr(textOf(message));
    sender_.sendWithoutWaiting(w, channel_);
}

VEPUServerSimulationCallback::VEPUServerSimulationCallback(std::shared_ptr<IChannel> channel, ICallSender& sender,
                                                           uint32_t version, uint64_t remoteHandle,
                                                           const std::array<uint8_t, 3>& enables)
    : channel_(std::move(channel)),
      sender_(sender),
      version_(version),
      remoteHandle_(remoteHandle),
      enables_(enables) {}

void VEPUServerSimulationCallback::simMessage(const char* message) {
    if (enables_[0] == 0) {
        return;
    }
    VEPUMarshaller m;
    m.setVersion(version_);
    WireWriter w = callbackMessage(kCbSimMessage, textOf(message).size() + 16);
    m.writeAddr(w, remoteHandle_);
    w.lstr(textOf(message));
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerSimulationCallback::sendHandleOnly(uint32_t id, size_t enable) {
    if (enables_[enable] == 0) {
        return;
    }
    VEPUMarshaller m;
    m.setVersion(version_);
    WireWriter w = callbackMessage(id);
    m.writeAddr(w, remoteHandle_);
    sender_.sendWithoutWaiting(w, channel_);
}

void VEPUServerSimulationCallback::simShutdown() {
    sendHandleOnly(kCbSimShutdown, 1);
}

void VEPUServerSimulationCallback::simKilled() {
    sendHandleOnly(kCbSimKilled, 2);
}

}  // namespace nubix
