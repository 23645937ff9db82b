/*
 * Places the core in a simulation: a scheduler thread runs it in slices, waits for the time each
 * slice took, and ends the simulation when the program exits or faults. Debugger requests and
 * engine callbacks reach the slices through shared state: held_ parks the core, stepRemaining_
 * counts down a step, and finished_ marks the end of the program. A stop of the core's own sets
 * held_ and asks the engine to stop; a run or resume clears it again. The factory reads the RAM
 * size, builds the subsystem, offers it to a CPI plug-in and connects it to the engine.
 */
#include "Rv32Subsystem.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"
#include "support/util/Params.h"

namespace rv32 {

namespace {

constexpr int kKindError = -1;

// Reads decimal, or hexadecimal after 0x: "0x20" gives 32, while "020" gives 20. The whole text
// must be digits and fit T, so "12k", a bare "0x" and 4294967296 for a uint32_t all fail. On
// failure value keeps what it held.
template <class T>
bool parseNumber(const std::string& text, T& value) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    T parsed{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed, base);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return false;
    }
    value = parsed;
    return true;
}

// Pads to eight digits, so that 0x1000 prints as 0x00001000.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

hx::ComponentRegistry* findRegistry(hx::SimulationContext* context) {
    return context != nullptr ? nubix::obtain<hx::ComponentRegistry>(context->getGlobalInterface()) : nullptr;
}

// A null registry gives a null scheduler, and the subsystem then creates no thread.
hx::v1_scheduler::SchedulerInterfaceForComponents* findScheduler(hx::ComponentRegistry* registry) {
    if (registry == nullptr) {
        return nullptr;
    }
    return nubix::obtain<hx::v1_scheduler::SchedulerInterfaceForComponents>(registry->findComponent("scheduler"));
}

}  // namespace

Rv32Subsystem::Rv32Subsystem(const std::string& name, uint32_t ramSize, std::function<void(uint8_t)> console,
                             hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler)
    : hx::ComponentWithPorts(name),
      targetName_(name + ".cpu0"),
      core_(ramSize, std::move(console)),
      target_(std::make_unique<Rv32Target>(core_, targetName_)),
      scheduler_(scheduler) {
    control_.configure.addBinding(hx::bindMember<&Rv32Subsystem::configure>(this));
    control_.reset.addBinding(hx::bindMember<&Rv32Subsystem::reset>(this));
    control_.interrupt.addBinding(hx::bindMember<&Rv32Subsystem::interrupt>(this));
    control_.populateVEPUMap.addBinding(hx::bindMember<&Rv32Subsystem::populate>(this));
    publishPeerPort("$control", &control_);
    target_->setStepHandler([this](uint64_t count) {
        // The count is set before the resume, so that the first slice after it already sees the
        // step.
        stepRemaining_ = count;
        return resumeSimulation();
    });
    // A debugger's continue supersedes a step still under way, which would otherwise stop the core after it.
    target_->setRunControl(
        [this] {
            stepRemaining_ = 0;
            return resumeSimulation();
        },
        [this] { return requestStop(); });
    execution_.callbackModeChangeRun.addBinding(hx::bindMember<&Rv32Subsystem::simulationRuns>(this));
    execution_.callbackModeChangeStop.addBinding(hx::bindMember<&Rv32Subsystem::simulationStops>(this));
    // The thread starts last, when the ports and the target's handlers are in place.
    if (scheduler_ != nullptr) {
        thread_.reset(scheduler_->createThread(targetName_.c_str(), &runner_));
        if (thread_) {
            thread_->start();
        }
    }
}

Rv32Subsystem::~Rv32Subsystem() = default;

void Rv32Subsystem::configure(const hx::Params& params) {
    std::string text;
    uint64_t clock = 0;
    // Without the parameter the target keeps the clock it has.
    if (params[kClockParameter].get(text)) {
        if (!parseNumber(text, clock) || !target_->setClockHz(clock)) {
            // Only --skip-value-check lets such a value past the platform's own range check.
            report(std::string(kClockParameter) + ": not a clock from 1 Hz to 1 THz: " + text, kKindError);
        }
    }
}

void Rv32Subsystem::reset(int) {
    // Passes the core its own PC, so the registers and the halt state are cleared while the PC
    // stays where it is.
    core_.reset(core_.pc());
    finished_ = false;
}

void Rv32Subsystem::simulationRuns() {
    // Every run and step comes through here: a core halted at a breakpoint moves past it.
    held_ = false;
    core_.resume();
    target_->notifyMode(nubix::VEPU_EXECMODE_Run);
}

nubix::VEPUReturn_t Rv32Subsystem::resumeSimulation() {
    // A resume may overtake a stop of the core's own that has not taken effect yet; the core then runs on at once,
    // past the breakpoint it stopped at.
    held_ = false;
    core_.resume();
    // The mutex guards the execution port, which debugger threads and the simulation thread both
    // call.
    std::lock_guard lock(executionMutex_);
    return execution_.run.isUnbound() ? nubix::VEPU_STATUS_OK : execution_.run();
}

nubix::VEPUReturn_t Rv32Subsystem::requestStop() {
    std::lock_guard lock(executionMutex_);
    return execution_.stop.isUnbound() ? nubix::VEPU_STATUS_OK : execution_.stop();
}

void Rv32Subsystem::haltSimulation() {
    {
        // The lock covers the test alone and is released before requestStop, which takes the same
        // mutex. Without a bound stop the core is not held.
        std::lock_guard lock(executionMutex_);
        if (execution_.stop.isUnbound()) {
            return;
        }
    }
    // Set before the request, because the engine may take effect later: slices that still come in
    // between execute nothing.
    held_ = true;
    requestStop();
}

void Rv32Subsystem::simulationStops() {
    target_->notifyMode(nubix::VEPU_EXECMODE_Stop);
}

void Rv32Subsystem::interrupt() {
    interrupted_ = true;
}

void Rv32Subsystem::populate(std::map<std::string, nubix::RQInterface*>& map, const std::string& prefix) {
    // The map gets a plain pointer; the target still belongs to this subsystem.
    map[prefix + targetName_] = target_.get();
    if (execution_.getProxyingOK.isUnbound() || execution_.runRunnable.isUnbound()) {
        return;
    }
    // The connector binds on its first call, which therefore comes here, during elaboration. Its answer is for the
    // calling thread, so a debugger's thread asks again with each call.
    execution_.getProxyingOK();
    // Work from a thread that may not touch the simulation directly is passed to the engine;
    // otherwise it runs at once on the caller's thread.
    target_->setProxy([this](hx::Runnable& runnable) {
        if (!execution_.getProxyingOK()) {
            runnable.run();
            return nubix::VEPU_STATUS_OK;
        }
        return execution_.runRunnable(runnable);
    });
}

void Rv32Subsystem::offerCpi(hx::ComponentRegistry* registry) {
    cpi_ = std::make_unique<Rv32Cpi>(registry, targetName_, kCpuType);
    // The cost function holds a bare pointer into cpi_, so cpi_ must live as long as the core may
    // run.
    core_.setCycleCost([cpi = cpi_.get()](uint32_t opcode) { return cpi->cycles(opcode); });
}

// Cycles divided by the clock give seconds, and seconds divided by the resolution give ticks: 1000
// cycles at 100 MHz take 10 microseconds, which is 10 million ticks of 1 ps. Fractions are cut
// off, but the result is at least 1, so that each wait lets time advance. Without a scheduler or a
// usable resolution it is 1 as well.
uint64_t Rv32Subsystem::ticksFor(double cycles) const {
    const double resolution = scheduler_ != nullptr ? scheduler_->getTimeResolution() : 0.0;
    if (resolution <= 0.0) {
        return 1;
    }
    const double ticks = cycles / (static_cast<double>(target_->clockHz()) * resolution);
    return ticks < 1.0 ? 1 : static_cast<uint64_t>(ticks);
}

void Rv32Subsystem::report(const std::string& text, int kind) {
    if (!control_.message.isUnbound()) {
        control_.message(text, kind);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

// Runs the core once and turns the reason it stopped into notices for the debugger and the engine.
// True means that the thread should go on, also when the core is held and nothing ran; false means
// that the program is over.
bool Rv32Subsystem::runSlice(uint64_t budget) {
    if (finished_) {
        return false;
    }
    if (held_) {
        return true;
    }
    uint64_t remaining = stepRemaining_.load();
    bool stepping = remaining != 0;
    const uint64_t before = core_.instructionCount();
    // A step shortens the slice to what it has left. With a budget of 1000, a step of 2500 takes
    // slices of 1000, 1000 and 500 and halts after the third.
    const StopReason reason = core_.run(stepping ? std::min(budget, remaining) : budget);
    uint64_t left = 0;
    if (stepping) {
        // Uses the instructions that really executed, as a breakpoint or fault can end the run
        // early.
        left = remaining - std::min(remaining, core_.instructionCount() - before);
        // A continue that cancelled the step meanwhile wins: the core then runs on.
        stepping = stepRemaining_.compare_exchange_strong(remaining, left);
    }
    switch (reason) {
    case StopReason::Budget:
        if (stepping && left == 0) {
            haltSimulation();
        }
        return true;
    case StopReason::Breakpoint:
        // A breakpoint ends a step too.
        stepRemaining_ = 0;
        // The debugger hears of the breakpoint before the engine is asked to stop, so the
        // breakpoint notice precedes the plain stop that simulationStops sends.
        target_->notifyMode(nubix::VEPU_EXECMODE_Bpt, target_->breakpointAtPc());
        haltSimulation();
        return true;
    case StopReason::Exit:
        target_->reportExit(core_.exitStatus(), "exit", "ecall");
        break;
    case StopReason::IllegalInstruction:
        target_->reportExit(1, "error", "illegal instruction");
        report(targetName_ + ": illegal instruction at PC " + hex(core_.faultPc()), kKindError);
        break;
    case StopReason::AccessFault:
        target_->reportExit(1, "error", "access outside memory");
        report(
            targetName_ + ": access to " + hex(core_.faultAddress()) + " outside memory at PC " + hex(core_.faultPc()),
            kKindError);
        break;
    case StopReason::Halted:
        break;
    }
    // Exit, faults and an already halted core all end here; later calls return false at once until
    // reset clears the flag.
    finished_ = true;
    return false;
}

void Rv32Subsystem::quit() {
    if (!control_.quit.isUnbound()) {
        control_.quit();
    }
}

// An interrupt is noticed between slices, after the wait of the current one. The scheduler is used
// without a test because the thread exists only when there is one.
void Rv32Subsystem::threadProc() {
    while (!interrupted_) {
        const uint64_t before = core_.instructionCount();
        const double cyclesBefore = core_.cycles();
        const bool goesOn = runSlice(kSliceInstructions);
        // The instructions of the slice take their time, the last ones too; a held core idles a cycle at a time.
        const bool executed = core_.instructionCount() != before;
        scheduler_->waitTicks(ticksFor(executed ? core_.cycles() - cyclesBefore : 1.0));
        if (!goesOn) {
            quit();
            return;
        }
    }
}

Rv32Factory::Rv32Factory(std::function<void(uint8_t)> console)
    : info_(0, kCpuType, "cpu0", "1.0", "RV32I core", "Core", 2, true, 0, "", 0, "", false),
      console_(std::move(console)) {
    parameters_ = Rv32Target::parameterInfos(kDefaultRamSize);
    // The description points into info_ and parameters_, so neither may move or be resized after
    // this.
    target_ = TargetInfo{&info_, static_cast<uint32_t>(parameters_.size()), parameters_.data(), "cpu0", nullptr};
}

hx::ComponentWithPorts* Rv32Factory::instantiate(const std::string& subsystemName, hx::SimulationContext* context,
                                                 const hx::Params& params) {
    uint32_t ramSize = kDefaultRamSize;
    std::string text;
    // A missing parameter leaves the default size. Text that is no number, a number beyond 32 bits
    // and zero are refused before anything is created.
    if (params[kRamSizeParameter].get(text) && (!parseNumber(text, ramSize) || ramSize == 0)) {
        std::fprintf(stderr, "%s.%s: not a valid size: %s\n", subsystemName.c_str(), kRamSizeParameter, text.c_str());
        return nullptr;
    }
    std::function<void(uint8_t)> console = console_;
    if (!console) {
        console = [](uint8_t byte) {
            std::fputc(byte, stdout);
            // Flushing at each newline shows whole lines of program output as they are written,
            // also when stdout is buffered.
            if (byte == '\n') {
                std::fflush(stdout);
            }
        };
    }
    hx::ComponentRegistry* registry = findRegistry(context);
    auto* subsystem = new Rv32Subsystem(subsystemName, ramSize, console, findScheduler(registry));
    subsystem->offerCpi(registry);
    if (context != nullptr && context->getSimulationEngine() != nullptr) {
        // An engine without this port is tolerated: the execution port stays unbound, which
        // resumeSimulation, requestStop and populate test for before they call it.
        if (hx::Port* engine = context->getSimulationEngine()->lookupPort("vepuExec")) {
            subsystem->executionPort().connectPort(*engine);
        }
    }
    return subsystem;
}

}  // namespace rv32
