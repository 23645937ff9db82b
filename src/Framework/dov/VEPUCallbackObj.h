#pragma once

#include <cstdint>
#include <string>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUCallbackObj.h"

namespace nubix {
class VEPU;
}

namespace dov {

class DebugLayer;

// The engine's callback object on every debug target: the target's text output goes to standard output, and mode
// changes are traced. The engine attaches it with only the String notification enabled.
//
// Thread: notifications arrive on whatever thread the target notifies from; standard output is not otherwise
// serialised.
class VEPUCallbackObj : public nubix::VEPUCallbackObj {
public:
    VEPUCallbackObj(DebugLayer& layer, nubix::VEPU& target, std::string instanceName);
    // Detaches from the target while the target manager still knows it.
    ~VEPUCallbackObj() override;
    VEPUCallbackObj(const VEPUCallbackObj&) = delete;
    VEPUCallbackObj& operator=(const VEPUCallbackObj&) = delete;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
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
    DebugLayer& m_layer;
    nubix::VEPU& m_target;
    const std::string m_instanceName;
    nubix::RQInterfaceRegistry m_interfaces;
};

}  // namespace dov
