#include "interfaces/nubix/UnsupportedVEPU.h"

namespace nubix {

namespace {

constexpr VEPUReturn_t kUnsupported = VEPU_STATUS_CmdNotSupported;

}  // namespace

VEPUReturn_t UnsupportedVEPU::VEPUXfaceGetFeatures(VEPUTargetFeatures_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUXfaceGetError(uint32_t, uint32_t*, char*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUXfaceAddCallback(VEPUCallbackObj*, const uint8_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUXfaceRemoveCallback(VEPUCallbackObj*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUXfaceBypass(uint32_t, const char*, uint32_t, char*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetTargetInfo(VEPUTargetInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetParameters(uint32_t, uint32_t, uint32_t*, VEPUParameterInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetParameterInfo(const char*, VEPUParameterInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetParameterValues(uint32_t, uint32_t*, VEPUParameterValue_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUSetParameters(uint32_t, const VEPUParameterValue_t*, VEPUFactoryErrorMessage_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetModes(uint32_t, uint32_t, uint32_t*, VEPUExecMode_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetResetLevels(uint32_t, uint32_t, uint32_t*, VEPUResetLevel_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecSetMode(uint32_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetMode(uint32_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecSingleStep(uint32_t, bool, bool) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecReset(uint32_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecContinue() {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecStop() {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetExceptions(uint32_t, uint32_t, uint32_t*, VEPUException_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecAssertException(uint32_t, uint32_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetPipeStages(uint32_t, uint32_t, uint32_t*, VEPUPipeStage_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, VEPUPipeStageField_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecLoadApplication(const char*, bool, bool, const char*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecUnloadApplication(const char*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUExecGetLoadedApplications(uint32_t, uint32_t, uint32_t*, char*, uint32_t, char*,
                                                            uint32_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetInstructionCount(uint64_t&) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetCycleCount(uint64_t&, bool) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPURegGetGroups(uint32_t, uint32_t, uint32_t*, VEPURegGroup_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPURegGetMap(uint32_t, uint32_t, uint32_t, uint32_t*, VEPURegInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPURegGetCompound(uint32_t, uint32_t, uint32_t, uint32_t*, uint32_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPURegWrite(uint32_t, VEPUReg_t*, uint32_t*, uint8_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPURegRead(uint32_t, VEPUReg_t*, uint32_t*, uint8_t) {
    return kUnsupported;
}
uint64_t UnsupportedVEPU::VEPUGetPC(bool*) {
    return 0;
}
uint64_t UnsupportedVEPU::VEPUGetPC() {
    return 0;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUMemGetSpaces(uint32_t, uint32_t, uint32_t*, VEPUMemSpaceInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUMemGetBlocks(uint32_t, uint32_t, uint32_t, uint32_t*, VEPUMemBlockInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUMemWrite(VEPUAddress_t, uint32_t, uint32_t, const uint8_t*, uint32_t*, uint8_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUMemRead(VEPUAddress_t, uint32_t, uint32_t, uint8_t*, uint32_t*, uint8_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUBptGetList(uint32_t, uint32_t, uint32_t*, VEPUBptInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUBptRead(uint32_t, VEPUBptRequest_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUBptSet(const VEPUBptRequest_t*, uint32_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUBptClear(uint32_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUBptConfigure(uint32_t, uint32_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUGetCacheInfo(uint32_t, VEPUCacheInfo_t*) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUCacheRead(VEPUAddress_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*,
                                            uint8_t) {
    return kUnsupported;
}
VEPUReturn_t UnsupportedVEPU::VEPUCacheWrite(VEPUAddress_t, uint32_t, const uint8_t*, const uint8_t*, const bool*,
                                             const bool*, uint32_t*, uint8_t) {
    return kUnsupported;
}
VEPUDisassembler* UnsupportedVEPU::VEPUGetDisassembler() {
    return nullptr;
}
VEPUAddress_t UnsupportedVEPU::VEPUVirtualToPhysical(VEPUAddress_t) {
    return {};
}
VEPUAddress_t UnsupportedVEPU::VEPUPhysicalToVirtual(VEPUAddress_t) {
    return {};
}

}  // namespace nubix
