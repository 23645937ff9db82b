#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemc>

#include "HostSimControl.h"

// The kernel library calls sc_main from its own main, which the test's main replaces.
int sc_main(int, char*[]) {
    return 0;
}

namespace {

// Records the host's notifications, and drives the control from another thread in reaction to them.
class Recorder : public dov::dov_simcallback_if {
public:
    explicit Recorder(host::HostSimControl& control) : control_(control) {}
    void notify_running() override { add("running"); }
    void notify_stopped() override {
        add("stopped");
        if (++stops_ == 1) {
            control_.run();  // resumed from the simulation thread itself
        } else {
            stopper = std::thread([this] { control_.shutdown(); });
        }
    }
    void process_pending_work() override { add("work"); }
    void notify_idle() override {}

    // The thread that asks for the shutdown; joined before the control goes away.
    std::thread stopper;

    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(lock_);
        return seen_;
    }

private:
    void add(const char* what) {
        std::lock_guard<std::mutex> lock(lock_);
        seen_.emplace_back(what);
    }
    host::HostSimControl& control_;
    int stops_ = 0;
    // Guards seen_.
    std::mutex lock_;
    std::vector<std::string> seen_;
};

// A kernel thread that stops the simulation from another thread after each 1000 waits of 1 ns.
struct Ticker : hx::v1_scheduler::SchedulerRunnable {
    hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    host::HostSimControl* control = nullptr;
    std::atomic<uint64_t> waits{0};
    const char* getName() override { return "ticker"; }
    void threadProc() override {
        for (;;) {
            scheduler->waitTicks(1000);
            if (++waits % 1000 == 0) {
                std::thread([c = control] { c->stop(); }).join();
            }
        }
    }
};

TEST(HostSimControl, ElaboratesWithoutRunningAndServesRunStopWorkAndShutdown) {
    host::HostSimControl control;
    Recorder recorder(control);
    control.add_callback(&recorder);
    auto* scheduler =
        nubix::obtain<hx::v1_scheduler::SchedulerInterfaceForComponents>(control.get_scheduler_interface());
    ASSERT_NE(scheduler, nullptr);
    EXPECT_DOUBLE_EQ(scheduler->getTimeResolution(), 1e-12);

    Ticker ticker;
    ticker.scheduler = scheduler;
    ticker.control = &control;
    std::unique_ptr<hx::v1_scheduler::SchedulerThread> thread(scheduler->createThread("ticker", &ticker));
    ASSERT_NE(thread, nullptr);
    thread->start();

    // Stops before the first run are no changes; work queued before the loop is drained first.
    control.stop();
    EXPECT_FALSE(control.is_running());
    control.notify_pending_work();
    std::thread starter([&] { control.run(); });
    starter.join();
    control.mainLoop();
    recorder.stopper.join();

    EXPECT_EQ(sc_core::sc_get_status(), sc_core::SC_STOPPED);
    const std::vector<std::string> seen = recorder.seen();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "work");
    std::vector<std::string> runs;
    for (const std::string& s : seen) {
        if (s != "work") {
            runs.push_back(s);
        }
    }
    // The first stop resumes at once from inside the notice; the second one ends in the shutdown.
    EXPECT_EQ(runs, (std::vector<std::string>{"running", "stopped", "running", "stopped"}));
    EXPECT_EQ(ticker.waits.load(), 2000u);
    // One tick before the first wait keeps the thread from running during elaboration.
    EXPECT_EQ(scheduler->getCurrentTicks(nullptr), 2'000'001u);
    EXPECT_FALSE(control.is_running());
}

}  // namespace
