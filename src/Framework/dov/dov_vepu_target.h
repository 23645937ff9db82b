#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interfaces/Export.h"

namespace nubix {
class RQInterface;
class VEPU;
}  // namespace nubix

// A SystemC model of the host becomes a debug target with one dov_vepu_target: the model describes its registers,
// memory and parameters, hands over the callback interfaces below, and calls the breakpoint checks and
// acknowledgements from its own code. Every debugger of the simulation then sees it as an ordinary target under its
// instance name.
namespace dov {

// Access of a register or a memory block.
enum dov_debug_access_type : uint32_t {
    DOV_DEBUG_ACCESS_READ_ONLY = 1,
    DOV_DEBUG_ACCESS_WRITE_ONLY = 2,
    DOV_DEBUG_ACCESS_READ_WRITE = 3,
};

// Type of a debug parameter.
enum dov_debug_param_value_type : uint32_t {
    DOV_DEBUG_PARAM_INVALID = 0,
    DOV_DEBUG_PARAM_STRING = 1,
    DOV_DEBUG_PARAM_BOOL = 2,
    DOV_DEBUG_PARAM_INT = 3,
};

// The callback interfaces are implemented by the model and borrowed by the target until it is destroyed or the
// interface is replaced; the library never deletes them. Unless noted, the library calls them on the simulation
// thread, and never while the simulation runs on another thread. They may call the target's own operations except
// where noted.

// Registers of the model. Values are 16 bytes, least significant byte first; the library zeroes the buffer before a
// read. Only top-level registers are read and written: the library extracts and merges bit fields itself. Reads and
// writes are called with the target's register lock held, so they must not call the target's register operations;
// the same holds for memory and parameters.
class dov_debug_registers_if {
public:
    virtual ~dov_debug_registers_if() = default;
    // false is a read error.
    virtual bool read_register(uint32_t reg, uint8_t* value) = 0;
    // false is a write error.
    virtual bool write_register(uint32_t reg, const uint8_t* value) = 0;
    // A register breakpoint was set on reg, or cleared. Called while the target's breakpoint tables are locked: it
    // must not call the target's breakpoint operations.
    virtual void set_register_bpt(uint32_t reg) = 0;
    virtual void clear_register_bpt(uint32_t reg) = 0;
};

// Memory of the model, one unit of size bytes per call. The library checks only the block that holds the first
// address of an access: a model checks every address it is handed itself.
class dov_debug_memory_if {
public:
    virtual ~dov_debug_memory_if() = default;
    virtual bool read_memory(uint32_t space, const uint64_t& address, uint32_t size, uint8_t* data) = 0;
    virtual bool write_memory(uint32_t space, const uint64_t& address, uint32_t size, const uint8_t* data) = 0;
    // As set_register_bpt, for memory breakpoints.
    virtual void set_memory_bpt(uint32_t space, const uint64_t& address) = 0;
    virtual void clear_memory_bpt(uint32_t space, const uint64_t& address) = 0;
};

// Debug parameters of the model, as texts.
class dov_debug_params_if {
public:
    virtual ~dov_debug_params_if() = default;
    virtual bool get_parameter(const std::string& name, std::string& value) = 0;
    virtual bool set_parameter(const std::string& name, const std::string& value) = 0;
};

// Run control. debug_run, debug_step, debug_stop and reset are called on the debugger's thread, not on the simulation
// thread; a model reports the end of a stop or step with stop_acknowledge or step_acknowledge, from any thread,
// also from inside these calls.
class dov_debug_control_if {
public:
    virtual ~dov_debug_control_if() = default;
    // As set_register_bpt, for program breakpoints.
    virtual void set_program_bpt(uint32_t space, const uint64_t& address) = 0;
    virtual void clear_program_bpt(uint32_t space, const uint64_t& address) = 0;
    // true: the model runs.
    virtual bool debug_run() = 0;
    // Execute count instructions; true: the model steps.
    virtual bool debug_step(uint32_t count) = 0;
    // Stop at the next debuggable point. false: stopped at once; true: the stop is pending, and the model reports it
    // with stop_acknowledge.
    virtual bool debug_stop() = 0;
    virtual void reset(uint32_t level) = 0;
    virtual bool get_instruction_count(uint64_t& count) = 0;
    virtual bool get_cycle_count(uint64_t& count, bool systemCycles) = 0;
    // The memory space of the current program counter.
    virtual uint32_t get_pc_memory_space() = 0;
    // Asynchronous halt (true) or release (false) of the core.
    virtual void set_execution_state(bool halted) = 0;
    // Whether the model's state may be read and written now.
    virtual bool is_debuggable() = 0;
};

// Disassembly, called on the debugger's thread.
class dov_debug_disass_if {
public:
    virtual ~dov_debug_disass_if() = default;
    // The number of the current mode, one of those given to add_mode.
    virtual uint32_t get_current_mode() = 0;
    // Disassembles the instruction at address, fills both texts and advances address past it.
    virtual bool disassemble(uint32_t space, uint64_t& address, std::string& opcodes, std::string& disassembly,
                             uint32_t mode) = 0;
};

// The debug-target operations, in their fixed order: hosts built against earlier releases call them by their
// place in the virtual table, where the destructor comes first.
class DOV_API dov_debug_target_if {
protected:
    // A target is deleted as itself, never through this interface.
    virtual ~dov_debug_target_if();

public:
    dov_debug_target_if();
    dov_debug_target_if(const dov_debug_target_if& other);
    dov_debug_target_if& operator=(const dov_debug_target_if& other);

    virtual std::string get_target_name() = 0;
    virtual std::string get_instance_name() = 0;
    virtual std::string get_component_type() = 0;
    virtual std::string get_target_version() = 0;
    virtual nubix::VEPU* get_vepu() const = 0;
    virtual void register_interface(const char* name, uint32_t revision, nubix::RQInterface* iface) = 0;

    virtual void set_registers_if(dov_debug_registers_if* registers) = 0;
    virtual uint32_t add_group(const std::string& name, const std::string& description) = 0;
    virtual uint32_t get_curr_group_id() const = 0;
    virtual uint32_t add_register(const std::string& name, const std::string& description, uint32_t bitsWide,
                                  dov_debug_access_type access) = 0;
    virtual uint32_t get_curr_register_number() const = 0;
    virtual void register_is_compound(uint32_t reg) = 0;
    virtual uint32_t add_bitfield(uint32_t parent, const std::string& name, const std::string& description,
                                  uint32_t lsbOffset, uint32_t bitsWide) = 0;
    // The symbol texts are borrowed: they must outlive the target.
    virtual void register_has_symbols(uint32_t reg, uint32_t count, const char** symbols) = 0;
    virtual void register_is_pc(uint32_t reg) = 0;
    virtual void register_is_sp(uint32_t reg) = 0;
    virtual void register_is_lr(uint32_t reg) = 0;
    virtual void register_is_status(uint32_t reg) = 0;
    virtual void register_is_in_group(uint32_t reg, uint32_t group) = 0;
    virtual bool register_bpt_check(uint32_t reg, bool isRead) = 0;
    virtual bool has_register_bpt(uint32_t reg) = 0;

    virtual void set_memory_if(dov_debug_memory_if* memory) = 0;
    virtual uint32_t add_space(const std::string& name, const std::string& description, uint32_t bitsPerMau,
                               const uint64_t& maxAddress, const uint64_t& minAddress, bool isProgramMemory,
                               bool isVirtualMemory, unsigned char endianness) = 0;
    virtual uint32_t add_block(const std::string& name, const std::string& description, const uint64_t& start,
                               const uint64_t& end, dov_debug_access_type access) = 0;
    virtual bool memory_bpt_check(uint32_t space, const uint64_t& address, bool isRead) = 0;
    virtual bool has_memory_bpt(uint32_t space, const uint64_t& address) = 0;

    virtual void set_params_if(dov_debug_params_if* params) = 0;
    virtual uint32_t add_param(const std::string& name, const std::string& description, dov_debug_param_value_type type,
                               bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                               const char* defaultText) = 0;

    virtual void set_control_if(dov_debug_control_if* control) = 0;
    virtual bool program_bpt_check(uint32_t space, const uint64_t& address) = 0;
    virtual bool has_program_bpt(uint32_t space, const uint64_t& address) = 0;
    virtual void stop_acknowledge(bool atDebugPoint);
    virtual void step_acknowledge(bool atDebugPoint);
    virtual void reset_done();

    virtual void set_disass_if(dov_debug_disass_if* disass) = 0;
    virtual void add_mode(uint32_t mode, const std::string& name) = 0;
};

class DovVEPUTargetImpl;

// The debug target of one model. Create it after dov_initialize, on the simulation thread, and describe the model
// before the end of elaboration. Debuggers can see it from the end of construction on.
//
// The breakpoint checks run at every instruction or access the model wants to stop at; a check that finds no
// breakpoint of its kind costs about a bounds check of its space or register, one load and one branch. A space or
// register the model never described is reported as a warning at every check. The breakpoint notifications must not
// call the breakpoint operations of the same target.
//
// Debugger servers may keep the target's VEPU interface after the target is destroyed; it then answers as for a
// model without callback interfaces until the engine ends.
class DOV_API dov_vepu_target : public dov_debug_target_if {
public:
    dov_vepu_target(const std::string& targetName, const std::string& instanceName, const std::string& componentType,
                    const std::string& version);
    ~dov_vepu_target() override;
    dov_vepu_target(const dov_vepu_target&) = delete;
    dov_vepu_target& operator=(const dov_vepu_target&) = delete;

    std::string get_target_name() override;
    std::string get_instance_name() override;
    std::string get_component_type() override;
    std::string get_target_version() override;
    nubix::VEPU* get_vepu() const override;
    void register_interface(const char* name, uint32_t revision, nubix::RQInterface* iface) override;

    void set_registers_if(dov_debug_registers_if* registers) override;
    uint32_t add_group(const std::string& name, const std::string& description) override;
    uint32_t get_curr_group_id() const override;
    uint32_t add_register(const std::string& name, const std::string& description, uint32_t bitsWide,
                          dov_debug_access_type access) override;
    uint32_t get_curr_register_number() const override;
    void register_is_compound(uint32_t reg) override;
    uint32_t add_bitfield(uint32_t parent, const std::string& name, const std::string& description, uint32_t lsbOffset,
                          uint32_t bitsWide) override;
    void register_has_symbols(uint32_t reg, uint32_t count, const char** symbols) override;
    void register_is_pc(uint32_t reg) override;
    void register_is_sp(uint32_t reg) override;
    void register_is_lr(uint32_t reg) override;
    void register_is_status(uint32_t reg) override;
    void register_is_in_group(uint32_t reg, uint32_t group) override;
    bool register_bpt_check(uint32_t reg, bool isRead) override;
    bool has_register_bpt(uint32_t reg) override;

    void set_memory_if(dov_debug_memory_if* memory) override;
    uint32_t add_space(const std::string& name, const std::string& description, uint32_t bitsPerMau,
                       const uint64_t& maxAddress, const uint64_t& minAddress, bool isProgramMemory,
                       bool isVirtualMemory, unsigned char endianness) override;
    uint32_t add_block(const std::string& name, const std::string& description, const uint64_t& start,
                       const uint64_t& end, dov_debug_access_type access) override;
    bool memory_bpt_check(uint32_t space, const uint64_t& address, bool isRead) override;
    bool has_memory_bpt(uint32_t space, const uint64_t& address) override;

    void set_params_if(dov_debug_params_if* params) override;
    uint32_t add_param(const std::string& name, const std::string& description, dov_debug_param_value_type type,
                       bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                       const char* defaultText) override;

    void set_control_if(dov_debug_control_if* control) override;
    bool program_bpt_check(uint32_t space, const uint64_t& address) override;
    bool has_program_bpt(uint32_t space, const uint64_t& address) override;
    void stop_acknowledge(bool atDebugPoint) override;
    void step_acknowledge(bool atDebugPoint) override;
    void reset_done() override;

    void set_disass_if(dov_debug_disass_if* disass) override;
    void add_mode(uint32_t mode, const std::string& name) override;

private:
    std::unique_ptr<DovVEPUTargetImpl> m_impl;  // handed to the debug layer at destruction
};

}  // namespace dov
