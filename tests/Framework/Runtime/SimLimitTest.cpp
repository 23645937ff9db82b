/*
 * Checks that a limit in simulated seconds becomes scheduler ticks, is waited for on a scheduler
 * thread and then shuts the host down. The fake scheduler runs a thread's body inside start and
 * only records the waits. The limit has therefore already expired when arm returns, and the tests
 * can read the results without synchronisation.
 */
#include "Framework/Runtime/SimLimit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHost.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"

namespace dov {
namespace {

// A scheduler whose threads run their body when started, with simulated time passing at once.
class InlineScheduler : public hx::v1_scheduler::SchedulerInterfaceForComponents {
public:
    explicit InlineScheduler(double resolution) : resolution_(resolution) {}

    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint64_t getGlobalQuantum(hx::v1_scheduler::Tag<uint64_t>*) override { return 0; }
    void setGlobalQuantum(uint64_t) override {}
    uint64_t getMinSyncLatency(hx::v1_scheduler::Tag<uint64_t>*) override { return 0; }
    void setMinSyncLatency(uint64_t) override {}
    uint64_t getCurrentTicks(hx::v1_scheduler::Tag<uint64_t>*) override { return 0; }
    double getTimeResolution() override { return resolution_; }
    void addSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override {}
    void removeSchedulerCallback(hx::v1_scheduler::SchedulerCallback*) override {}
    void waitTicks(uint64_t ticks) override { waited.push_back(ticks); }
    void requestSync(uint64_t) override {}
    hx::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    hx::v1_scheduler::SchedulerRunnable* runnable) override {
        names.emplace_back(name);
        return new Thread(runnable);
    }

    std::vector<std::string> names;
    std::vector<uint64_t> waited;

private:
    struct Thread : hx::v1_scheduler::SchedulerThread {
        explicit Thread(hx::v1_scheduler::SchedulerRunnable* runnable) : runnable(runnable) {}
        // Runs on the caller's stack, so whatever the body calls has happened before start
        // returns.
        void start() override { runnable->threadProc(); }
        hx::v1_scheduler::SchedulerRunnable* runnable;
    };
    double resolution_;
};

TEST(SimLimit, TheFirstPositiveLimitStopsTheHostOnce) {
    InlineScheduler scheduler(1e-12);
    fakes::RecordingReportHandler reports(200);
    fakes::CountingSimControl control(&reports);
    SimLimit limit;
    // Zero and negative values set no limit: arm refuses them without creating a thread, and the
    // object can still be armed with 1.0 below.
    EXPECT_FALSE(limit.arm(0, &scheduler, &control, &reports));
    EXPECT_FALSE(limit.arm(-3, &scheduler, &control, &reports));
    EXPECT_TRUE(scheduler.names.empty());

    EXPECT_TRUE(limit.arm(1.0, &scheduler, &control, &reports));
    // A second limit is refused once one is armed. The single name, wait and shutdown below show
    // that it started nothing.
    EXPECT_FALSE(limit.arm(2.0, &scheduler, &control, &reports));
    // 1.0 s at 1e-12 s per tick gives 10^12 ticks, which needs more than 32 bits.
    EXPECT_EQ(limit.limitTicks(), 1000000000000u);
    EXPECT_EQ(scheduler.names, std::vector<std::string>{"$simlimit"});
    EXPECT_EQ(scheduler.waited, std::vector<uint64_t>{1000000000000u});
    EXPECT_EQ(control.shutdowns, 1);
    EXPECT_EQ(reports.lines(),
              std::vector<std::string>{"info|Simulation is stopping. Reason|Simulated time has been exceeded."});
    EXPECT_STREQ(limit.getName(), "dov::SimLimit");
}

TEST(SimLimit, QuietHostsAndZeroResolutionStillStop) {
    // With a resolution of zero there is nothing to divide by, so the limit becomes 0 ticks and
    // the shutdown still follows.
    InlineScheduler scheduler(0);
    // One below the 200 of the test above, the stop reason is no longer reported.
    fakes::RecordingReportHandler reports(199);
    fakes::CountingSimControl control(&reports);
    SimLimit limit;
    EXPECT_TRUE(limit.arm(5.0, &scheduler, &control, &reports));
    EXPECT_EQ(limit.limitTicks(), 0u);
    EXPECT_EQ(control.shutdowns, 1);
    EXPECT_TRUE(reports.lines().empty());
}

}  // namespace
}  // namespace dov
