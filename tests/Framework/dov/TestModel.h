#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Framework/dov/dov_vepu_target.h"

namespace dov::test {

// A model with registers, byte-addressed memory, parameters, run control and a disassembler. Its state calls count
// the calls made on a thread other than the simulation thread.
class TestModel : public dov_debug_registers_if,
                  public dov_debug_memory_if,
                  public dov_debug_params_if,
                  public dov_debug_control_if,
                  public dov_debug_disass_if {
public:
    using Value = std::array<uint8_t, 16>;

    // registers
    bool read_register(uint32_t reg, uint8_t* value) override {
        stateCall();
        if (failRegister == static_cast<int>(reg)) {
            return false;
        }
        std::lock_guard lock(mutex);
        Value& stored = registers[reg];
        std::memcpy(value, stored.data(), readWidth);
        return true;
    }
    bool write_register(uint32_t reg, const uint8_t* value) override {
        stateCall();
        if (failRegister == static_cast<int>(reg)) {
            return false;
        }
        std::lock_guard lock(mutex);
        std::memcpy(registers[reg].data(), value, 16);
        ++registerWrites;
        return true;
    }
    void set_register_bpt(uint32_t reg) override { notes.push_back("set reg " + std::to_string(reg)); }
    void clear_register_bpt(uint32_t reg) override { notes.push_back("clear reg " + std::to_string(reg)); }

    // memory
    bool read_memory(uint32_t space, const uint64_t& address, uint32_t size, uint8_t* data) override {
        stateCall();
        if (address == failAddress) {
            return false;
        }
        std::lock_guard lock(mutex);
        for (uint32_t i = 0; i < size; ++i) {
            data[i] = memory[{space, address + i}];
        }
        return true;
    }
    bool write_memory(uint32_t space, const uint64_t& address, uint32_t size, const uint8_t* data) override {
        stateCall();
        if (address == failAddress) {
            return false;
        }
        std::lock_guard lock(mutex);
        for (uint32_t i = 0; i < size; ++i) {
            memory[{space, address + i}] = data[i];
        }
        return true;
    }
    void set_memory_bpt(uint32_t space, const uint64_t& address) override {
        notes.push_back("set mem " + std::to_string(space) + ":" + std::to_string(address));
    }
    void clear_memory_bpt(uint32_t space, const uint64_t& address) override {
        notes.push_back("clear mem " + std::to_string(space) + ":" + std::to_string(address));
    }

    // parameters
    bool get_parameter(const std::string& name, std::string& value) override {
        stateCall();
        std::lock_guard lock(mutex);
        auto it = parameters.find(name);
        if (it == parameters.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    bool set_parameter(const std::string& name, const std::string& value) override {
        stateCall();
        std::lock_guard lock(mutex);
        if (name == refusedParameter) {
            return false;
        }
        parameters[name] = value;
        return true;
    }

    // run control
    void set_program_bpt(uint32_t space, const uint64_t& address) override {
        notes.push_back("set pgm " + std::to_string(space) + ":" + std::to_string(address));
    }
    void clear_program_bpt(uint32_t space, const uint64_t& address) override {
        notes.push_back("clear pgm " + std::to_string(space) + ":" + std::to_string(address));
    }
    bool debug_run() override {
        ++runs;
        return onRun ? onRun() : true;
    }
    bool debug_step(uint32_t count) override {
        ++steps;
        lastStepCount = count;
        return onStep ? onStep() : true;
    }
    bool debug_stop() override {
        ++stopCalls;
        return onStop ? onStop() : false;
    }
    void reset(uint32_t) override { ++resets; }
    bool get_instruction_count(uint64_t& count) override {
        stateCall();
        count = instructions;
        return true;
    }
    bool get_cycle_count(uint64_t& count, bool) override {
        stateCall();
        count = instructions * 2;
        return true;
    }
    uint32_t get_pc_memory_space() override {
        stateCall();
        return pcSpace;
    }
    void set_execution_state(bool halted) override { executionHalted = halted; }
    bool is_debuggable() override { return debuggable.load(); }

    // disassembly
    uint32_t get_current_mode() override { return currentMode; }
    bool disassemble(uint32_t, uint64_t& address, std::string& opcodes, std::string& text, uint32_t mode) override {
        opcodes = "0x" + std::to_string(address);
        text = "insn mode " + std::to_string(mode);
        address += advance;
        return !failDisassembly;
    }

    uint64_t registerValue(uint32_t reg) {
        std::lock_guard lock(mutex);
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | registers[reg][static_cast<size_t>(i)];
        }
        return value;
    }
    void setRegister(uint32_t reg, uint64_t value) {
        std::lock_guard lock(mutex);
        Value bytes{};
        for (size_t i = 0; i < 8; ++i) {
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        }
        registers[reg] = bytes;
    }

    std::thread::id simulationThread;
    std::atomic<int> offThreadCalls{0};
    std::mutex mutex;  // guards registers, memory and parameters
    std::map<uint32_t, Value> registers;
    std::map<std::pair<uint32_t, uint64_t>, uint8_t> memory;
    std::map<std::string, std::string> parameters;
    std::string refusedParameter;
    size_t readWidth = 16;
    int failRegister = -1;
    uint64_t failAddress = ~uint64_t{0};
    int registerWrites = 0;
    std::vector<std::string> notes;
    std::function<bool()> onRun, onStep, onStop;
    std::atomic<int> runs{0}, steps{0}, stopCalls{0}, resets{0};
    uint32_t lastStepCount = 0;
    uint64_t instructions = 42;
    uint32_t pcSpace = 0;
    bool executionHalted = false;
    std::atomic<bool> debuggable{true};
    uint32_t currentMode = 0;
    uint64_t advance = 4;
    bool failDisassembly = false;

private:
    void stateCall() {
        if (simulationThread != std::thread::id() && std::this_thread::get_id() != simulationThread) {
            ++offThreadCalls;
        }
    }
};

}  // namespace dov::test
