#include "Framework/dov/VEPUCallbackObj.h"

#include <cstdio>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"

namespace dov {

namespace {

constexpr const char* kId = "VEPUCallbackObj";
constexpr const char* kFile = "Framework/dov/DOVVEPUCallbackObj";

}  // namespace

VEPUCallbackObj::VEPUCallbackObj(DebugLayer& layer, nubix::VEPU& target, std::string instanceName)
    : m_layer(layer), m_target(target), m_instanceName(std::move(instanceName)), m_interfaces("dov::VEPUCallbackObj") {
    m_interfaces.RegisterInterface(nubix::VEPUCallbackObj::kInterfaceName, 0, this);
}

VEPUCallbackObj::~VEPUCallbackObj() {
    if (m_layer.targetManager().isRegistered(m_instanceName)) {
        m_target.VEPUXfaceRemoveCallback(this);
    }
}

nubix::RQInterface* VEPUCallbackObj::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return m_interfaces.ObtainInterface(name, minRevision, revisionFound);
}

uint32_t VEPUCallbackObj::appliOpen(const char*, const char*) {
    return 0;
}

void VEPUCallbackObj::appliInput(uint32_t, uint32_t, uint32_t*, char*) {}

void VEPUCallbackObj::appliOutput(uint32_t, uint32_t, uint32_t*, const char*) {}

uint32_t VEPUCallbackObj::appliClose(uint32_t) {
    return 0;
}

void VEPUCallbackObj::doString(const char* stringArg) {
    if (stringArg == nullptr) {
        return;
    }
    std::fputs(stringArg, stdout);
    std::fflush(stdout);
}

void VEPUCallbackObj::modeChange(uint32_t newMode, uint32_t bptNumber) {
    dov_report_handler_if& reports = m_layer.services().reportHandler();
    const char* name = m_instanceName.c_str();
    switch (newMode) {
    case nubix::VEPU_EXECMODE_Stop:
        DOV_DEBUG_TRACE(reports, kId, kFile, "modeChange('%s', newMode=VEPU_EXECMODE_Stop)", name);
        break;
    case nubix::VEPU_EXECMODE_Run:
        DOV_DEBUG_TRACE(reports, kId, kFile, "modeChange('%s', newMode=VEPU_EXECMODE_Run)", name);
        break;
    case nubix::VEPU_EXECMODE_Bpt:
        DOV_DEBUG_TRACE(reports, kId, kFile, "modeChange('%s', newMode=VEPU_EXECMODE_Bpt, bptNumber=%u)", name,
                        bptNumber);
        break;
    case nubix::VEPU_EXECMODE_Error:
        DOV_DEBUG_TRACE(reports, kId, kFile, "modeChange('%s', newMode=VEPU_EXECMODE_Error)", name);
        break;
    case nubix::VEPU_EXECMODE_ResetDone:
        DOV_DEBUG_TRACE(reports, kId, kFile, "modeChange('%s', newMode=VEPU_EXECMODE_ResetDone)", name);
        break;
    default:
        DOV_DEBUG_TRACE(reports, kId, kFile, "modeChange('%s', newMode=(unknown))", name);
        break;
    }
}

void VEPUCallbackObj::reset(uint32_t) {
    modeChange(nubix::VEPU_EXECMODE_ResetDone, 0);
}

void VEPUCallbackObj::cycleTick() {}

void VEPUCallbackObj::killInterface() {}

uint32_t VEPUCallbackObj::bypass(uint32_t, const char*, uint32_t, char*) {
    return 0;
}

uint32_t VEPUCallbackObj::lookupSymbol(uint32_t, const char*, uint32_t, char*) {
    return 0;
}

void VEPUCallbackObj::refresh(uint32_t) {}

}  // namespace dov
