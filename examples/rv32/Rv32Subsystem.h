#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Engine/ExecutionControlPorts.h"
#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/HXControlProtocol.h"
#include "Rv32Core.h"
#include "Rv32Cpi.h"
#include "Rv32Target.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "support/ports/ComponentWithPorts.h"

namespace rv32 {

// Parameters of the core, relative to the subsystem.
inline constexpr const char* kRamSizeParameter = "cpu0.ram_size";
inline constexpr const char* kClockParameter = "cpu0.clock_hz";
// The CPU type of the core, under which a CPI file gives its CPIs.
inline constexpr const char* kCpuType = "rv32i";

// The subsystem "sys": one RV32I core "cpu0" with its RAM and console. It knows the host only through the scheduler
// interface: the core runs on a scheduler thread in slices, and waits the simulated time of each slice before the
// next one, so that the kernel gets its turn regularly.
//
// Thread: the component lives on the simulation thread; interrupt may come from any thread.
class Rv32Subsystem : public hx::ComponentWithPorts {
public:
    // Instructions between two waits; the same number of cycles at one cycle per instruction.
    static constexpr uint64_t kSliceInstructions = 10'000;

    // name is the subsystem's full name; ramSize comes from the init-time parameter; console receives the bytes
    // that the program writes to its console. scheduler is borrowed and may be null, in which case the owner runs
    // the core with runSlice.
    Rv32Subsystem(const std::string& name, uint32_t ramSize, std::function<void(uint8_t)> console,
                  hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    ~Rv32Subsystem() override;

    Rv32Core& core() { return core_; }
    Rv32Target& target() { return *target_; }
    hx::HXControlProtocol& controlPort() { return control_; }
    hx::VEPUExecutionControlProtocolHexgen& executionPort() { return execution_; }
    uint64_t clockHz() const { return target_->clockHz(); }
    // Lets a CPI plug-in set the cycles of each instruction: the core enters itself in registry (borrowed, it must
    // outlive the subsystem) and then waits the simulated time of its cycles instead of one cycle per instruction.
    void offerCpi(hx::ComponentRegistry* registry);

    // Runs one slice of at most budget instructions, or of what is left of a step, and handles how it ended: a
    // breakpoint or the end of a step stops the simulation, the exit or a fault is reported. After such a stop the
    // core executes nothing until the simulation runs again or a debugger resumes it, however long the stop takes
    // to take effect. Returns false once the core runs no more.
    bool runSlice(uint64_t budget);
    // Tells the engine that the program has ended.
    void quit();

private:
    class Runner : public hx::v1_scheduler::SchedulerRunnable {
    public:
        explicit Runner(Rv32Subsystem& owner) : owner_(owner) {}
        const char* getName() override { return "rv32.cpu0"; }
        void threadProc() override { owner_.threadProc(); }

    private:
        Rv32Subsystem& owner_;
    };

    void configure(const hx::Params& params);
    void reset(int level);
    void interrupt();
    // The engine's notifications that the simulation runs or has stopped.
    void simulationRuns();
    void simulationStops();
    // Lets the core go on and asks the engine to run, for a debugger's continue or step. Any thread.
    nubix::VEPUReturn_t resumeSimulation();
    // Asks the engine to stop the simulation and holds the core until it runs again.
    void haltSimulation();
    // Asks the engine to stop the simulation, without holding the core. Any thread.
    nubix::VEPUReturn_t requestStop();
    void populate(std::map<std::string, nubix::RQInterface*>& map, const std::string& prefix);
    void threadProc();
    // Simulated ticks of n cycles at the current clock; at least one, so that a slice always lets time pass.
    uint64_t ticksFor(double cycles) const;
    void report(const std::string& text, int kind);

    std::string targetName_;
    Rv32Core core_;
    std::unique_ptr<Rv32Target> target_;
    std::unique_ptr<Rv32Cpi> cpi_;  // null until offerCpi
    hx::HXControlProtocol control_;
    hx::VEPUExecutionControlProtocolHexgen execution_;
    hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    Runner runner_{*this};
    std::unique_ptr<hx::v1_scheduler::SchedulerThread> thread_;
    // Set by interrupt from any thread; the core stops before its next slice.
    std::atomic<bool> interrupted_{false};
    bool finished_ = false;
    // Instructions left of a step that a debugger or the cycle limit asked for; 0 when none is under way. A
    // continue clears it from any thread.
    std::atomic<uint64_t> stepRemaining_{0};
    // Set when the core has stopped the simulation itself; cleared when it runs again or a debugger resumes it,
    // which may happen on a debugger's thread.
    std::atomic<bool> held_{false};
    // guards the run and stop connectors: asking or calling one writes its cache, and both the debug servers'
    // threads and the simulation thread run and stop the simulation
    std::mutex executionMutex_;
};

// Describes the one target "cpu0" and builds the subsystem.
class Rv32Factory : public hx::ComponentFactory {
public:
    // console receives the bytes that the program writes to its console register; empty: standard output.
    explicit Rv32Factory(std::function<void(uint8_t)> console = {});
    void release() override {}
    uint32_t getTargetInfoCount() override { return 1; }
    TargetInfo* getTargetInfo(uint32_t index) override { return index == 0 ? &target_ : nullptr; }
    hx::ComponentWithPorts* instantiate(const std::string& subsystemName, hx::SimulationContext* context,
                                        const hx::Params& params) override;

private:
    nubix::VEPUTargetInfo_t info_;
    std::vector<nubix::VEPUParameterInfo_t> parameters_;
    TargetInfo target_;
    std::function<void(uint8_t)> console_;
};

}  // namespace rv32
