#include "logger/VEPUCallbackLogger.h"

#include "logger/LoggedCall.h"

namespace VEPU2Logger {
namespace {

// Indices into the callback switches; the order of the parameter file's callback names.
enum CallbackSwitch : int {
    kAppliOpen = 0,
    kAppliInput = 1,
    kAppliOutput = 2,
    kAppliClose = 3,
    kModeChange = 4,
    kReset = 5,
    kBypass = 8,
    kLookupSymbol = 9,
    kDoString = 10,
    kRefresh = 11,
    kObtainInterface = 12,
    kNoSwitch = -1,
};

}  // namespace

VEPUCallbackLogger::VEPUCallbackLogger(std::shared_ptr<CallLogState> state, nubix::VEPUCallbackObj* client)
    : state_(std::move(state)), client_(client) {}

VEPUCallbackLogger::~VEPUCallbackLogger() = default;

template <class Forward, class Write>
decltype(auto) VEPUCallbackLogger::logged(const char* name, int switchIndex, Forward&& forward, Write&& write) {
    const bool* flag = switchIndex < 0 ? nullptr : &state_->callbackFlags[static_cast<size_t>(switchIndex)];
    return runLoggedCall(*state_, name, flag, nullptr, std::forward<Forward>(forward), KeepNothing{},
                         std::forward<Write>(write));
}

nubix::RQInterface* VEPUCallbackLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    return logged(
        "VEPU.RQInterface.ObtainInterface", kObtainInterface,
        [&] { return client_->ObtainInterface(ifName, minRev, actualRev); },
        [&](auto& w, nubix::RQInterface*) {
            w.writeCString("ifName[in]", ifName);
            w.writeUInt("minRev[in]", minRev);
            w.writeUIntPtr("actualRev[out]", actualRev);
        });
}

uint32_t VEPUCallbackLogger::appliOpen(const char* sFileName, const char* mode) {
    return logged(
        "VEPUCallbackObj.appliOpen", kAppliOpen, [&] { return client_->appliOpen(sFileName, mode); },
        [&](auto& w, uint32_t result) {
            w.writeCString("sFileName[in]", sFileName);
            w.writeCString("mode[in]", mode);
            w.writeUInt("return", result);
        });
}

void VEPUCallbackLogger::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    logged(
        "VEPUCallbackObj.appliInput", kAppliInput, [&] { client_->appliInput(streamId, count, actualCount, buffer); },
        [&](auto& w) {
            w.writeUInt("streamId[in]", streamId);
            w.writeUInt("count[in]", count);
            w.writeUIntPtr("actualCount[out]", actualCount);
            w.writeCString("buffer[out]", buffer, count);
        });
}

void VEPUCallbackLogger::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    logged(
        "VEPUCallbackObj.appliOutput", kAppliOutput,
        [&] { client_->appliOutput(streamId, count, actualCount, buffer); },
        [&](auto& w) {
            w.writeUInt("streamId[in]", streamId);
            w.writeUInt("count[in]", count);
            w.writeUIntPtr("actualCount[out]", actualCount);
            w.writeCString("buffer[out]", buffer, count);
        });
}

uint32_t VEPUCallbackLogger::appliClose(uint32_t streamID) {
    return logged(
        "VEPUCallbackObj.appliClose", kAppliClose, [&] { return client_->appliClose(streamID); },
        [&](auto& w, uint32_t result) {
            w.writeUInt("streamID[in]", streamID);
            w.writeUInt("return", result);
        });
}

void VEPUCallbackLogger::doString(const char* stringArg) {
    logged(
        "VEPUCallbackObj.doString", kDoString, [&] { client_->doString(stringArg); },
        [&](auto& w) { w.writeCString("stringArg[in]", stringArg); });
}

void VEPUCallbackLogger::modeChange(uint32_t newMode, uint32_t bptNumber) {
    logged(
        "VEPUCallbackObj.modeChange", kModeChange, [&] { client_->modeChange(newMode, bptNumber); },
        [&](auto& w) {
            w.writeExecMode("newMode[in]", newMode);
            w.writeUInt("bptNumber[in]", bptNumber);
        });
}

void VEPUCallbackLogger::reset(uint32_t resetLevel) {
    logged(
        "VEPUCallbackObj.reset", kReset, [&] { client_->reset(resetLevel); },
        [&](auto& w) { w.writeUInt("resetLevel[in]", resetLevel); });
}

void VEPUCallbackLogger::cycleTick() {
    logged(
        "VEPUCallbackObj.cycleTick", kNoSwitch, [&] { client_->cycleTick(); }, [](auto&) {});
}

void VEPUCallbackLogger::killInterface() {
    logged(
        "VEPUCallbackObj.killInterface", kNoSwitch, [&] { client_->killInterface(); }, [](auto&) {});
}

uint32_t VEPUCallbackLogger::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response) {
    return logged(
        "VEPUCallbackObj.bypass", kBypass,
        [&] { return client_->bypass(commandLength, command, maxResponseLength, response); },
        [&](auto& w, uint32_t result) {
            w.writeUInt("commandLength[in]", commandLength);
            w.writeCString("command[in]", command, commandLength);
            w.writeUInt("maxResponseLength[in]", maxResponseLength);
            w.writeCString("response[out]", response, maxResponseLength);
            w.writeUInt("return", result);
        });
}

uint32_t VEPUCallbackLogger::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                          char* response) {
    return logged(
        "VEPUCallbackObj.lookupSymbol", kLookupSymbol,
        [&] { return client_->lookupSymbol(symbolLength, symbol, maxResponseLength, response); },
        [&](auto& w, uint32_t result) {
            w.writeUInt("symbolLength[in]", symbolLength);
            w.writeCString("symbol[in]", symbol, symbolLength);
            w.writeUInt("maxResponseLength[in]", maxResponseLength);
            w.writeCString("response[out]", response, maxResponseLength);
            w.writeUInt("return", result);
        });
}

void VEPUCallbackLogger::refresh(uint32_t refreshReason) {
    logged(
        "VEPUCallbackObj.refresh", kRefresh, [&] { client_->refresh(refreshReason); },
        [&](auto& w) { w.writeUInt("refreshReason[in]", refreshReason); });
}

}  // namespace VEPU2Logger
