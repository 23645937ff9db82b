#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>

#include "SparseMemory.h"

namespace rv32 {

// Why Rv32Core::run returned.
enum class StopReason {
    Budget,              // the instruction budget is spent
    Breakpoint,          // the next instruction is at a breakpoint; it has not executed
    Exit,                // ecall with a7 = 93; exitStatus() holds a0
    IllegalInstruction,  // faultPc() holds its address; the state is that before it
    AccessFault,         // a fetch, load or store outside memory; faultPc() and faultAddress() tell where
    Halted,              // the program has exited or faulted before, and runs no more until reset
};

// A plain RV32I interpreter with RAM and a console register. It knows nothing of a scheduler or a debugger: its
// owner runs it in slices and reads and writes its state between them. Thread: one at a time.
class Rv32Core {
public:
    static constexpr uint32_t kRamBase = 0x80000000u;
    static constexpr uint32_t kConsoleAddress = 0x10000000u;
    static constexpr uint32_t kExitCall = 93;
    static constexpr int kRegisterCount = 32;

    // console receives each byte stored to the console register.
    Rv32Core(uint32_t ramSize, std::function<void(uint8_t)> console);

    // Observes each instruction before it executes, with its address and encoding.
    void setInstructionObserver(std::function<void(uint32_t pc, uint32_t opcode)> observer) {
        observer_ = std::move(observer);
    }
    // Gives each executed instruction its cost in cycles, from its encoding; without one, each costs one cycle.
    void setCycleCost(std::function<double(uint32_t opcode)> cost) { cost_ = std::move(cost); }

    // Executes at most budget instructions and stops before one at a breakpoint, also where the run begins: the
    // next slice of a long run must not pass a breakpoint that its start happens to fall on.
    StopReason run(uint64_t budget);
    // The next run executes the instruction at the PC even when a breakpoint holds there, so that a core that a
    // debugger resumes at a breakpoint moves on. Any thread.
    void resume() { resuming_ = true; }
    // Zeroes the registers, keeps the RAM, sets the PC and lets a halted core run again.
    void reset(uint32_t pc);

    uint32_t reg(int index) const { return index == 0 ? 0 : x_[index]; }
    void setReg(int index, uint32_t value) {
        if (index != 0) {
            x_[index] = value;
        }
    }
    uint32_t pc() const { return pc_; }
    void setPc(uint32_t pc) { pc_ = pc; }
    uint64_t instructionCount() const { return instructions_; }
    void setInstructionCount(uint64_t count) { instructions_ = count; }
    // The cycles that the executed instructions have cost so far.
    double cycles() const { return cycles_; }

    SparseMemory& memory() { return ram_; }
    const SparseMemory& memory() const { return ram_; }

    void addBreakpoint(uint32_t pc) { breakpoints_.insert(pc); }
    void removeBreakpoint(uint32_t pc) { breakpoints_.erase(pc); }

    bool halted() const { return halted_; }
    int32_t exitStatus() const { return exitStatus_; }
    uint32_t faultPc() const { return faultPc_; }
    uint32_t faultAddress() const { return faultAddress_; }

private:
    // Executes the instruction at the PC; returns false and records the fault when it cannot.
    bool execute(uint32_t instruction, StopReason& stop);
    bool load(uint32_t address, uint32_t size, bool isSigned, uint32_t& value);
    bool store(uint32_t address, uint32_t size, uint32_t value);
    StopReason fault(StopReason reason, uint32_t address);

    uint32_t x_[kRegisterCount]{};
    uint32_t pc_ = kRamBase;
    uint64_t instructions_ = 0;
    double cycles_ = 0.0;
    SparseMemory ram_;
    std::function<void(uint8_t)> console_;
    std::function<void(uint32_t, uint32_t)> observer_;
    std::function<double(uint32_t)> cost_;
    std::set<uint32_t> breakpoints_;
    std::atomic<bool> resuming_{false};  // set by a debugger's resume from any thread
    bool halted_ = false;
    int32_t exitStatus_ = 0;
    uint32_t faultPc_ = 0;
    uint32_t faultAddress_ = 0;
};

}  // namespace rv32
