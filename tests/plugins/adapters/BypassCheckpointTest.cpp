/*
 * Checks that, with CV_TRACE_BYPASS set, the checkpoint events of a component driven through a
 * Kova adapter come out as text on standard error. The adapter is given the component's VEPU face,
 * and ObtainInterface leads from there to the checkpoint participant and the trace container. The
 * variable is set before the Kova objects, the component and the adapter exist, and the output of
 * both calls is compared as one exact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "checkpoint/BaseCheckpoint.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPURecords.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "plugins/adapters/VEPUKovaAdapter.h"
#include "support/util/Environment.h"
#include "trace/ComponentTrace.h"

namespace adapters::test {
namespace {

// A component whose checkpoint participant announces its operations through the checkpoint library's trace
// sources, in the component's own trace container.
class CheckpointedCore : public nubix::UnsupportedVEPU {
public:
    class Participant : public cp::BaseCheckpoint {
    public:
        using BaseCheckpoint::BaseCheckpoint;
        // Stores and reads nothing, so the restore does not depend on what the save left behind;
        // the flag alone picks the text.
        void checkpointState(cp::StreamInterface*, bool restoring) override {
            emitCheckpointMessage(restoring ? "nothing to restore" : "nothing to save");
        }
    };

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        const std::string n = name;
        if (n == "nubix.VEPU2") {
            return static_cast<nubix::VEPU*>(this);
        }
        if (n == "CheckpointInterface0") {
            return &participant;
        }
        if (n == hx::ComponentTrace::kContainerName || n == "ComponentTraceInterface1") {
            return trace.ObtainInterface(name, minRevision, found);
        }
        return nullptr;
    }

    // The instance name "Sys.core" is the prefix of each line that the test expects.
    hx::ComponentTrace trace{"CheckpointedCore", "1.0", static_cast<nubix::VEPU*>(this), "Sys.core"};
    Participant participant{static_cast<nubix::VEPU*>(this)};
};

// The bypass is decided once per process, so this program holds only this test.
TEST(AdapterBypass, CheckpointEventsOfAnAdaptedComponentAppearOnStandardError) {
    // Comes first because a decision already taken in this process would not see a later change of
    // the variable.
    ASSERT_TRUE(hx::setEnVar("CV_TRACE_BYPASS", "1"));
    kova::r0main::KovaGlobalInstance global;
    kova::r0main::KovaInstance instance(&global, "component.Sys.core", kova::r0main::KovaInstance::kThrowOnFailure);
    CheckpointedCore core;
    nubix::VEPUTargetInfo_t info;
    hx::VEPUKovaAdapter adapter(instance, static_cast<nubix::VEPU*>(&core), nullptr, &info, hx::AdapterSwitches{});

    const std::string dir = ::testing::TempDir();
    // Capturing starts after the adapter is built, so text written during its setup cannot upset
    // the exact comparison.
    testing::internal::CaptureStderr();
    EXPECT_EQ(adapter.saveCheckpoint(dir), kova::r0main::E_ok);
    EXPECT_EQ(adapter.restoreCheckpoint(dir), kova::r0main::E_ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Sys.core.CHECKPOINT_SAVE_START: \n"
                                                      "Sys.core.CHECKPOINT_MESSAGE: message: nothing to save\n"
                                                      "Sys.core.CHECKPOINT_SAVE_END: \n"
                                                      "Sys.core.CHECKPOINT_RESTORE_START: \n"
                                                      "Sys.core.CHECKPOINT_MESSAGE: message: nothing to restore\n"
                                                      "Sys.core.CHECKPOINT_RESTORE_END: \n");
}

}  // namespace
}  // namespace adapters::test
