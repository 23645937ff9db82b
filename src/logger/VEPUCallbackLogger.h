#pragma once

#include <memory>

#include "interfaces/nubix/VEPUCallbackObj.h"

namespace VEPU2Logger {

struct CallLogState;

// Stands in front of a debugger's callback object on the target's side: logs each callback into the call log and
// forwards it unchanged. It shares the call logger's log state, so that a target that calls it after the call
// logger is gone reaches the debugger's object without logging.
class VEPUCallbackLogger : public nubix::VEPUCallbackObj {
public:
    // client is borrowed and never destroyed.
    VEPUCallbackLogger(std::shared_ptr<CallLogState> state, nubix::VEPUCallbackObj* client);
    ~VEPUCallbackLogger() override;

    nubix::VEPUCallbackObj* client() const { return client_; }

    nubix::RQInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char* sFileName, const char* mode) override;
    void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
    uint32_t appliClose(uint32_t streamID) override;
    void doString(const char* stringArg) override;
    void modeChange(uint32_t newMode, uint32_t bptNumber) override;
    void reset(uint32_t resetLevel) override;
    void cycleTick() override;
    void killInterface() override;
    uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength, char* response) override;
    uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                          char* response) override;
    void refresh(uint32_t refreshReason) override;

private:
    template <class Forward, class Write>
    decltype(auto) logged(const char* name, int switchIndex, Forward&& forward, Write&& write);

    std::shared_ptr<CallLogState> state_;
    nubix::VEPUCallbackObj* client_;
};

}  // namespace VEPU2Logger
