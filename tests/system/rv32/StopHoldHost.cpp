// rv32-platform with two more debug targets that the debug target controller runs and stops: "hitter" reaches a
// debug point of its own after 1 us of simulated time and reports its halt, which makes the controller stop the
// other targets; "held" then keeps that debug_stop open until some debugger lets it run (or 20 s have passed), and
// answers that its stop is pending. Stops before the debug point complete at once. The line "held: inside
// debug_stop" on standard output says that the stop is being held. The command line is rv32-platform's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <systemc>

#include "Framework/Runtime/dov.h"
#include "Framework/dov/dov_vepu_target.h"
#include "HostSimControl.h"
#include "Rv32Platform.h"
#include "Rv32Subsystem.h"
#include "support/util/Environment.h"

namespace {

constexpr auto kLongestHold = std::chrono::seconds(20);

std::atomic<bool> debugPointReached{false};

class ControlledModel : public sc_core::sc_module, private dov::dov_debug_control_if {
public:
    enum class Role { Hitter, Held };
    SC_HAS_PROCESS(ControlledModel);

    ControlledModel(const sc_core::sc_module_name& name, Role role)
        : sc_core::sc_module(name),
          role_(role),
          target_(sc_core::sc_module::name(), sc_core::sc_module::name(), "ControlledModel", "1.0") {
        target_.set_control_if(this);
        if (role_ == Role::Hitter) {
            SC_THREAD(reachDebugPoint);
        }
    }

private:
    void reachDebugPoint() {
        wait(1, sc_core::SC_US);
        debugPointReached.store(true);
        target_.stop_acknowledge(true);
    }

    void set_program_bpt(uint32_t, const uint64_t&) override {}
    void clear_program_bpt(uint32_t, const uint64_t&) override {}
    bool debug_run() override {
        std::lock_guard lock(mutex_);
        ran_ = true;
        changed_.notify_all();
        return true;
    }
    bool debug_step(uint32_t) override { return debug_run(); }
    bool debug_stop() override {
        if (role_ != Role::Held || !debugPointReached.load()) {
            return false;
        }
        std::unique_lock lock(mutex_);
        ran_ = false;
        std::printf("held: inside debug_stop\n");
        std::fflush(stdout);
        changed_.wait_for(lock, kLongestHold, [&] { return ran_; });
        return true;
    }
    void reset(uint32_t) override {}
    bool get_instruction_count(uint64_t& count) override {
        count = 0;
        return true;
    }
    bool get_cycle_count(uint64_t& count, bool) override {
        count = 0;
        return true;
    }
    uint32_t get_pc_memory_space() override { return 0; }
    void set_execution_state(bool) override {}
    bool is_debuggable() override { return true; }

    const Role role_;
    // Guards ran_; changed_ signals that a run came.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ran_ = false;
    dov::dov_vepu_target target_;
};

}  // namespace

int sc_main(int argc, char* argv[]) {
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    if (!hx::isEnVarSet("KORRIN_USE_SINGLETON_REGISTRY")) {
        hx::setEnVar("KORRIN_USE_SINGLETON_REGISTRY", "off");
    }
    sc_core::sc_report_handler::set_actions(sc_core::SC_INFO, sc_core::SC_DO_NOTHING);

    static host::HostSimControl control;
    dov::dov_initialize("stop-hold-host", &control);
    auto hitter = std::make_unique<ControlledModel>("hitter", ControlledModel::Role::Hitter);
    auto held = std::make_unique<ControlledModel>("held", ControlledModel::Role::Held);
    static rv32::Rv32Factory factory([](uint8_t) {});
    auto module = std::make_unique<host::Rv32Platform>("sys", &factory);
    dov::dov_parse_and_configure(argc, argv, nullptr, true);

    control.mainLoop();
    module.reset();
    held.reset();
    hitter.reset();
    return dov::dov_get_error_count() != 0 ? 1 : 0;
}
