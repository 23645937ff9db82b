/*
 * Checks that constructing a checkpoint participant adds trace sources to the component it is
 * given, and that their events reach both a registered callback and standard error. The component
 * answers interface requests from its trace container, which is how the participant finds a place
 * for its sources. One save and one message then have to produce exactly three lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "checkpoint/BaseCheckpoint.h"
#include "checkpoint/DOVStreamInterface.h"
#include "checkpoint/TempDirectory.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/TraceSource.h"
#include "support/util/Environment.h"
#include "trace/ComponentTrace.h"

namespace {

// A component whose trace container is the only face it offers.
struct Component : nubix::RQInterface {
    hx::ComponentTrace trace{"core", "1", nullptr, "cluster.cpu0"};
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        return trace.ObtainInterface(name, minRevision, found);
    }
};

struct Participant : cp::BaseCheckpoint {
    explicit Participant(nubix::RQInterface* component) : BaseCheckpoint(component) {}
    void checkpointState(cp::StreamInterface* streams, bool) override {
        (void)streams;
        readManifest("state");
    }
};

// The bypass is decided once per process, so this program holds only this test.
TEST(CheckpointTrace, SourcesJoinTheComponentAndReachTheBypass) {
    // Set before any trace object exists, since a decision taken without the variable would hold
    // for the rest of the process.
    ASSERT_TRUE(hx::setEnVar("CV_TRACE_BYPASS", "1"));
    Component component;
    Participant participant(&component);
    ASSERT_EQ(component.trace.SourceCount(), 5u);
    EXPECT_STREQ(component.trace.SourceAt(0)->SourceName(), "CHECKPOINT_MESSAGE");
    TQX::v1::TraceSource* message = component.trace.SourceByName("CHECKPOINT_MESSAGE");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->EventClassForMask(1)->RecordSize(), 1028u);

    std::string seen;
    // The text sits at the offset of field 0 and is read up to its NUL. Each call overwrites seen,
    // so it holds the latest message only.
    message->EventClassForMask(1)->AddCallback(
        [](void* user, TQX::v1::EventClass* c, const uint8_t* record) {
            *static_cast<std::string*>(user) = reinterpret_cast<const char*>(record + c->ClassFieldOffset(0));
        },
        &seen);
    TempDirectory dir;
    dov::DOVStreamInterface out(dir.path().string(), "cpu0");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(participant.save(&out));
    participant.emitCheckpointMessage("T");
    // Each line starts with the path given to the component's trace container, then the source
    // name; the save events show nothing after the colon.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cluster.cpu0.CHECKPOINT_SAVE_START: \n"
                                                      "cluster.cpu0.CHECKPOINT_SAVE_END: \n"
                                                      "cluster.cpu0.CHECKPOINT_MESSAGE: message: T\n");
    EXPECT_EQ(seen, "T");
}

}  // namespace
