#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {

// Notifications from a target to a debugger, registered with VEPU::VEPUXfaceAddCallback. A target calls only the
// kinds that were enabled, except killInterface. Notifications arrive on the simulation thread or a thread of the
// target, and must not throw. Counted buffers need not end with a zero byte. A notification that an object does
// not handle does nothing.
//
// The order of the operations is part of the interface.
class VEPUCallbackObj : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUCallbackObj2";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual uint32_t appliOpen(const char* sFileName, const char* mode) = 0;
    // Fills at most count characters of buffer and reports how many.
    virtual void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    virtual void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) = 0;
    virtual uint32_t appliClose(uint32_t streamID) = 0;
    virtual void doString(const char* stringArg) = 0;
    // newMode is a VEPUExecutionMode_t; bptNumber is meaningful for VEPU_EXECMODE_Bpt.
    virtual void modeChange(uint32_t newMode, uint32_t bptNumber) = 0;
    virtual void reset(uint32_t resetLevel) = 0;
    virtual void cycleTick() = 0;
    // The target goes away; the callback object must not call it any more.
    virtual void killInterface() = 0;
    virtual uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response) = 0;
    virtual uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                  char* response) = 0;
    // refreshReason is a VEPURefreshReason_t.
    virtual void refresh(uint32_t refreshReason) = 0;
};

}  // namespace nubix
