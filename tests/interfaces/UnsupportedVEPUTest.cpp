#include "interfaces/nubix/UnsupportedVEPU.h"

#include <gtest/gtest.h>

#include <cstring>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace nubix {
namespace {

// The smallest target built on the base: it answers its faces through a registry and supports nothing else.
class NothingTarget : public UnsupportedVEPU {
public:
    NothingTarget() { m_interfaces.RegisterInterface(VEPU::kInterfaceName, VEPU::kInterfaceRevision, this); }
    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        return m_interfaces.ObtainInterface(name, minRevision, revisionFound);
    }

private:
    RQInterfaceRegistry m_interfaces{"NothingTarget"};
};

TEST(UnsupportedVEPU, AnswersEveryOperationAsNotSupportedAndTouchesNothing) {
    NothingTarget target;
    VEPU* vepu = obtain<VEPU>(&target);
    ASSERT_EQ(vepu, &target);

    uint32_t count = 77;
    uint64_t wide = 77;
    char text[16] = "keep";
    uint8_t bytes[16] = {};
    bool flags[2] = {};
    VEPUTargetFeatures_t features("model", nullptr, 0, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, nullptr, nullptr,
                                  false);
    VEPUTargetInfo_t info;
    VEPUParameterInfo_t parameter;
    VEPUParameterValue_t value;
    VEPUFactoryErrorMessage_t error;
    VEPUExecMode_t mode;
    VEPUResetLevel_t level;
    VEPUException_t exception;
    VEPUPipeStage_t stage;
    VEPUPipeStageField_t stageField;
    VEPURegGroup_t group;
    VEPURegInfo_t reg;
    VEPUReg_t regValue;
    VEPUMemSpaceInfo_t space;
    VEPUMemBlockInfo_t block;
    VEPUBptInfo_t breakpoint;
    VEPUBptRequest_t request;
    VEPUCacheInfo_t cache;
    const VEPUAddress_t address{1, {2, 3}};

    const VEPUReturn_t results[] = {
        vepu->VEPUXfaceGetFeatures(&features),
        vepu->VEPUXfaceGetError(sizeof text, &count, text),
        vepu->VEPUXfaceAddCallback(nullptr, bytes),
        vepu->VEPUXfaceRemoveCallback(nullptr),
        vepu->VEPUXfaceBypass(5, "help", sizeof text, text),
        vepu->VEPUGetTargetInfo(&info),
        vepu->VEPUGetParameters(0, 1, &count, &parameter),
        vepu->VEPUGetParameterInfo("p", &parameter),
        vepu->VEPUGetParameterValues(1, &count, &value),
        vepu->VEPUSetParameters(1, &value, &error),
        vepu->VEPUExecGetModes(0, 1, &count, &mode),
        vepu->VEPUExecGetResetLevels(0, 1, &count, &level),
        vepu->VEPUExecSetMode(VEPU_EXECMODE_Run),
        vepu->VEPUExecGetMode(&count),
        vepu->VEPUExecSingleStep(1, false, false),
        vepu->VEPUExecReset(0),
        vepu->VEPUExecContinue(),
        vepu->VEPUExecStop(),
        vepu->VEPUExecGetExceptions(0, 1, &count, &exception),
        vepu->VEPUExecAssertException(0, VEPU_EXCEPTION_Pulse),
        vepu->VEPUExecGetPipeStages(0, 1, &count, &stage),
        vepu->VEPUExecGetPipeStageFields(0, 1, &count, &stageField),
        vepu->VEPUExecLoadApplication("app.elf", true, false, nullptr),
        vepu->VEPUExecUnloadApplication("app.elf"),
        vepu->VEPUExecGetLoadedApplications(0, 1, &count, text, sizeof text, text, sizeof text),
        vepu->VEPUGetInstructionCount(wide),
        vepu->VEPUGetCycleCount(wide, true),
        vepu->VEPURegGetGroups(0, 1, &count, &group),
        vepu->VEPURegGetMap(VEPU_REG_ALLGROUPS, 0, 1, &count, &reg),
        vepu->VEPURegGetCompound(0, 0, 1, &count, &count),
        vepu->VEPURegWrite(1, &regValue, &count, 1),
        vepu->VEPURegRead(1, &regValue, &count, 1),
        vepu->VEPUGetCommitedPCs(0, 1, &count, &wide),
        vepu->VEPUMemGetSpaces(0, 1, &count, &space),
        vepu->VEPUMemGetBlocks(0, 0, 1, &count, &block),
        vepu->VEPUMemWrite(address, 1, 1, bytes, &count, 0),
        vepu->VEPUMemRead(address, 1, 1, bytes, &count, 0),
        vepu->VEPUMemGetOverlays(0, 1, &count, &count),
        vepu->VEPUBptGetList(0, 1, &count, &breakpoint),
        vepu->VEPUBptRead(1, &request),
        vepu->VEPUBptSet(&request, &count),
        vepu->VEPUBptClear(VEPU_BPT_ALL_TEMPORARY),
        vepu->VEPUBptConfigure(1, VEPU_BPT_Enable),
        vepu->VEPUGetCacheInfo(0, &cache),
        vepu->VEPUCacheRead(address, 1, bytes, bytes, flags, flags, &count, 0),
        vepu->VEPUCacheWrite(address, 1, bytes, bytes, flags, flags, &count, 0),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        EXPECT_EQ(results[i], VEPU_STATUS_CmdNotSupported) << "operation " << i;
    }
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(wide, 77u);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(fieldText(features.targetName), "model");

    bool isVirtual = true;
    EXPECT_EQ(vepu->VEPUGetPC(&isVirtual), 0u);
    EXPECT_TRUE(isVirtual);
    EXPECT_EQ(vepu->VEPUGetPC(), 0u);
    EXPECT_EQ(vepu->VEPUGetDisassembler(), nullptr);
    for (const VEPUAddress_t translated :
         {vepu->VEPUVirtualToPhysical(address), vepu->VEPUPhysicalToVirtual(address)}) {
        EXPECT_EQ(translated.overlay, 0u);
        EXPECT_EQ(translated.location.spaceId, 0u);
        EXPECT_EQ(translated.location.address, 0u);
    }
}

}  // namespace
}  // namespace nubix
