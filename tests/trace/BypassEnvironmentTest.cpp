#include <gtest/gtest.h>

#include "support/util/Environment.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace {

// Destroyed after the exit handler that deletes the process-wide consumer: it must not reach it then.
hx::EventSource<>& outlivingSource() {
    static hx::EventSource<> source("OUTLIVING", "");
    return source;
}

// The bypass is decided once per process, so this program holds only this test.
TEST(BypassEnvironment, DecidedOnceAndWrittenToStandardError) {
    hx::EventSource<>& outliving = outlivingSource();
    ASSERT_TRUE(hx::setEnVar("CV_TRACE_BYPASS", "0x10"));
    hx::ComponentTrace container("core", "", nullptr, "cluster.cpu0");
    hx::EventSource<const char*> message("CHECKPOINT_MESSAGE", "");
    message.addField("message", "Message contents.", 5, 0, 1024);
    container.addTraceSource(&message);
    uint32_t counter = 0;

    testing::internal::CaptureStderr();
    message.emit("nobody listens");
    ASSERT_TRUE(hx::setEnVar("CV_TRACE_BYPASS", "0"));  // too late to matter
    hx::EventSource<> start("CHECKPOINT_SAVE_START", "");
    container.addTraceSource(&start);
    start.AddCounter32(&counter);
    start.emit();
    outliving.emit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cluster.cpu0.CHECKPOINT_MESSAGE: message: nobody listens\n"
                                                      "cluster.cpu0.CHECKPOINT_SAVE_START: \n"
                                                      "<UNKNOWN COMPONENT>.OUTLIVING: \n");
    EXPECT_EQ(counter, 1u);
}

}  // namespace
