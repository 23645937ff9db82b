// A model describes itself from fuzzed calls, then a debugger calls its VEPU with fuzzed ids, widths, addresses,
// counts, null pointers and unterminated texts, into buffers of exactly the stated size. No out count may exceed
// the count asked for, and a bit-field write may change only that field's bits.
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/dov_vepu_target.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "os/Environment.h"
#include "support/process/AsyncEvent.h"

namespace {

using namespace dov;

// Hands out the fuzz bytes front to back through one cursor. Once they run out, each read yields 0
// instead of failing, so callers need no length checks and only the loops ask empty().
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t u32() { return static_cast<uint32_t>(u8()) | static_cast<uint32_t>(u8()) << 8 | u16() << 16; }
    uint32_t u16() { return static_cast<uint32_t>(u8()) | static_cast<uint32_t>(u8()) << 8; }
    uint64_t u64() { return static_cast<uint64_t>(u32()) | static_cast<uint64_t>(u32()) << 32; }
    // A small number, mostly, and now and then anything.
    uint32_t count() { return (u8() & 0x80) != 0 ? u32() : u8() & 0x0F; }
    std::string text() {
        std::string out;
        // The low five bits give the length, so 0x25 asks for 5 characters and the longest text
        // has 31. The text ends early when the input does, and it may hold NUL bytes.
        for (uint8_t n = u8() & 0x1F; n > 0 && !empty(); --n) {
            out.push_back(static_cast<char>(u8()));
        }
        return out;
    }
    // Writes all n bytes even when the input has run out, with 0 for the rest, so a record's array
    // is never left partly unset.
    void bytes(void* to, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            static_cast<uint8_t*>(to)[i] = u8();
        }
    }

private:
    // Borrowed from the fuzzer, not copied, so an Input must not outlive the entry point's call.
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A report handler that prints nothing. The verbosity is only stored and given back; no method
// here filters by it.
class QuietReports : public dov_report_handler_if {
public:
    void set_verbosity_level(int level) override { verbosity = level; }
    int get_verbosity_level() override { return verbosity; }
    void report_info(const char*, const char*, int, const char*, ...) override {}
    void report_info_verbose(int, const char*, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        format_(format, arguments);
        va_end(arguments);
    }
    void report_warning(const char*, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        format_(format, arguments);
        va_end(arguments);
    }
    void report_error(const char*, const char*, int, const char* format, ...) override {
        va_list arguments;
        va_start(arguments, format);
        format_(format, arguments);
        va_end(arguments);
    }
    // Returns like the others, so the code after a fatal report goes on running.
    void report_fatal(const char*, const char*, int, const char*, ...) override {}
    int verbosity = 0;

private:
    // Formats every report, so that a bad argument shows.
    static void format_(const char* format, va_list arguments) {
        // The result is thrown away, and text beyond 2047 characters is cut. What counts is that
        // vsnprintf reads each argument: a %s with a dangling pointer is followed here, where a
        // sanitizer can see it.
        char text[2048];
        std::vsnprintf(text, sizeof text, format, arguments);
    }
};

// A simulator that never runs: every request is ignored, and both the scheduler and the report
// handler are null. Reports go through Engine::reportHandler() instead.
class Host : public dov_simcontrol_if {
public:
    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov_report_handler_if* get_report_handler() override { return nullptr; }
    void run() override {}
    void stop() override {}
    bool is_running() override { return false; }
    void notify_pending_work() override {}
    void shutdown() override {}
    void add_callback(dov_simcallback_if*) override {}
    void remove_callback(dov_simcallback_if*) override {}
};

// The calling thread is the simulation thread.
class Engine : public EngineServices {
public:
    const std::string& engineName() const override { return m_name; }
    dov_simcontrol_if& simControl() override { return m_host; }
    dov_report_handler_if& reportHandler() override { return reports; }
    bool hasSubsystems() const override { return false; }
    bool isSingleSubsystem() const override { return false; }
    bool getProxyingOK() override { return false; }
    // Runs the work at once on the caller's thread, so it has finished when the status comes back
    // and no second thread takes part.
    nubix::VEPUReturn_t runRunnable(hx::Runnable& runnable) override {
        runnable.run();
        return nubix::VEPU_STATUS_OK;
    }
    // Reports success without calling Model::reset, so register contents survive a reset request.
    nubix::VEPUReturn_t requestReset(uint32_t) override { return nubix::VEPU_STATUS_OK; }
    void requestStop() override {}
    void registerCallingThreadAsSynchronous() override {}
    std::vector<nubix::VEPUParameterInfo_t> parameterInfos() override { return {}; }
    bool setParameter(const std::string&, const std::string&) override { return true; }
    nubix::RQInterfaceRegistry& simulationRegistry() override { return m_registry; }

    QuietReports reports;

private:
    std::string m_name = "fuzz";
    Host m_host;
    nubix::RQInterfaceRegistry m_registry{"vepuSimulation"};
};

// The simulated device behind the target. Its answers depend only on the arguments, the three
// public flags and the stored registers, so an input replays the same way. Some register numbers
// and addresses fail by plan, to drive the error paths.
class Model : public dov_debug_registers_if,
              public dov_debug_memory_if,
              public dov_debug_params_if,
              public dov_debug_control_if {
public:
    void set_program_bpt(uint32_t, const uint64_t&) override {}
    void clear_program_bpt(uint32_t, const uint64_t&) override {}
    bool debug_run() override { return true; }
    bool debug_step(uint32_t) override { return true; }
    bool debug_stop() override { return pendingStops; }
    void reset(uint32_t) override {}
    bool get_instruction_count(uint64_t& count) override {
        count = 1;
        return true;
    }
    bool get_cycle_count(uint64_t& count, bool) override {
        count = 2;
        return true;
    }
    uint32_t get_pc_memory_space() override { return pcSpace; }
    void set_execution_state(bool) override {}
    bool is_debuggable() override { return debuggable; }
    bool pendingStops = false;
    bool debuggable = true;
    uint32_t pcSpace = 0;

    bool read_register(uint32_t reg, uint8_t* value) override {
        // Copies 16 bytes whatever width the register was declared with, so value needs that much
        // room. The map creates a register as zeros on first use. The copy comes before the
        // verdict, so a failing read (6, 13, 20 and so on) fills the buffer too.
        std::memcpy(value, registers[reg].data(), 16);
        return reg % 7 != 6;
    }
    bool write_register(uint32_t reg, const uint8_t* value) override {
        // The value is stored even when the answer is false, as for registers 10 and 21. A failed
        // write can therefore change the register.
        std::memcpy(registers[reg].data(), value, 16);
        return reg % 11 != 10;
    }
    void set_register_bpt(uint32_t) override {}
    void clear_register_bpt(uint32_t) override {}
    bool read_memory(uint32_t, const uint64_t& address, uint32_t size, uint8_t* data) override {
        // Fills size bytes with the low byte of the address, 0x34 for 0x1234. Writing the full
        // size makes a caller's too small buffer show up as an overrun. Addresses 96, 193 and so
        // on report failure.
        std::memset(data, static_cast<int>(address), size);
        return address % 97 != 96;
    }
    bool write_memory(uint32_t, const uint64_t& address, uint32_t, const uint8_t*) override {
        // Nothing is stored and the data is not read, so a later read still returns the address
        // pattern. Addresses 88, 177 and so on fail.
        return address % 89 != 88;
    }
    void set_memory_bpt(uint32_t, const uint64_t&) override {}
    void clear_memory_bpt(uint32_t, const uint64_t&) override {}
    bool get_parameter(const std::string& name, std::string& value) override {
        // Echoes the name, so the length of a value follows the fuzzed name.
        value = name;
        return true;
    }
    bool set_parameter(const std::string&, const std::string&) override { return true; }

    // Keyed by the number the target passes in. The bit-field check looks up the parent's id here
    // to compare contents before and after a write.
    std::map<uint32_t, std::array<uint8_t, 16>> registers;
};

// The place of a bit field in its parent: bits lsb to lsb + width - 1. Kept apart from the
// target's own records, so that the check doesn't rely on the code it tests.
struct Field {
    uint32_t parent;
    uint32_t lsb;
    uint32_t width;
};

bool bit(const std::array<uint8_t, 16>& value, uint32_t n) {
    // Bit 0 is the lowest bit of byte 0, so bit 10 is bit 2 of byte 1. n must be below 128.
    return ((value[n / 8] >> (n % 8)) & 1) != 0;
}

// The default argument is evaluated where check is called, so the message gives the caller's line.
// The abort is what makes the fuzzer keep the input.
void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

template <class T>
std::unique_ptr<T[]> buffer(uint32_t count) {
    // A count of 0 gives a valid pointer to no records, so even one write through it is an
    // overrun.
    return std::unique_ptr<T[]>(new T[count]);  // exactly count records: an overrun is reported
}

}  // namespace

// A pending stop must not end in a time-out report while an input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The fuzzer calls this once before the first input, so the setting is in place before any
    // DebugLayer is built.
    os::setEnvironment("RB_DOV_STOP_TIMEOUT_SEC", "1000");
    return 0;
}

// Runs two phases on one byte stream: the model describes itself, then the debugger calls the
// result until the bytes are used up. Adding or removing a read shifts the meaning of every byte
// after it, for the stored inputs too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    Engine engine;
    engine.reports.verbosity = (in.u8() & 1) != 0 ? 500 : 0;
    Model model;
    // Only the fields whose neighbouring bits can be compared, by the id add_bitfield returned.
    std::map<uint32_t, Field> fields;
    // Registers made by add_register, by id. True means that a write to one of the register's
    // fields must keep its other bits.
    std::map<uint32_t, bool> topLevel;
    {
        // The inner scope destroys the target, then the layer, while the engine and the model they
        // refer to still exist.
        DebugLayer layer(engine);
        dov_vepu_target target("T", "fuzz.target", "c", "1");
        target.set_registers_if(&model);
        target.set_memory_if(&model);
        target.set_params_if(&model);
        // One byte holds all control choices. 0x37 installs the control interface with
        // pendingStops and debuggable true and pcSpace 3. With bit 0 clear the target gets no
        // control interface, and the other bits are ignored.
        const uint8_t control = in.u8();
        if ((control & 1) != 0) {
            model.pendingStops = (control & 2) != 0;
            model.debuggable = (control & 4) != 0;
            model.pcSpace = control >> 4;
            target.set_control_if(&model);
        }
        // The description.
        for (uint8_t calls = in.u8() & 0x3F; calls > 0 && !in.empty(); --calls) {
            // At most 63 description calls. The register ids in them come from count(), mostly 0
            // to 15, so they may name a register, a field or nothing at all.
            switch (in.u8() % 10) {
            case 0:
                target.add_group(in.text(), in.text());
                break;
            case 1: {
                const uint32_t width = in.u8();
                const std::string name = in.text();
                const auto access = static_cast<dov_debug_access_type>(in.u8() % 5);
                // A write-only register's other bits read as 0 when one of its fields is written.
                topLevel[target.add_register(name, "", width, access)] = access != DOV_DEBUG_ACCESS_WRITE_ONLY;
                break;
            }
            case 2:
                target.register_is_compound(in.count());
                break;
            case 3: {
                const uint32_t parent = in.count();
                const uint32_t lsb = in.u8();
                const uint32_t width = in.u8();
                // lsb and width are unchecked here and may reach past the parent. The target
                // decides whether to accept them.
                const uint32_t reg = target.add_bitfield(parent, in.text(), "", lsb, width);
                // An id of 0 is not recorded, nor is a field whose parent is write-only or was not
                // made by add_register. count() comes before the subscript, which would otherwise
                // insert an entry for an unknown parent.
                if (reg != 0 && topLevel.count(parent) != 0 && topLevel[parent]) {
                    fields[reg] = Field{parent, lsb, width};
                }
                break;
            }
            case 4:
                target.register_is_pc(in.count());
                break;
            case 5:
                target.register_is_in_group(in.count(), in.count());
                break;
            case 6:
                target.add_space(in.text(), "", in.u8() % 33, in.u64(), in.u64() & 0xFF, in.u8() & 1, in.u8() & 1,
                                 in.u8());
                break;
            case 7:
                // The masks keep the numbers in the low range from which the memory calls below
                // draw their addresses, so a block is hit far more often than with full 64-bit
                // values.
                target.add_block(in.text(), "", in.u64() & 0xFFFF, in.u64() & 0xFFFFF,
                                 static_cast<dov_debug_access_type>(in.u8() % 5));
                break;
            case 8: {
                const std::string name = in.text();
                target.add_param(name, "", static_cast<dov_debug_param_value_type>(in.u8() % 5), in.u8() & 1, 0, 100, 5,
                                 (in.u8() & 1) != 0 ? nullptr : "5");
                break;
            }
            default: {
                // Static, so the pointers stay valid however long the target keeps them. The count
                // passed is 2 even with a null array.
                static const char* symbols[] = {"a", "b"};
                target.register_has_symbols(in.count(), 2, (in.u8() & 1) != 0 ? symbols : nullptr);
                break;
            }
            }
        }

        // The debugger.
        nubix::VEPU* vepu = target.get_vepu();
        while (!in.empty()) {
            // count() takes at least one byte per turn, which ends the loop.
            const uint32_t n = in.count();
            // True for one byte value in sixteen, and also once the input has run out, since reads
            // then give 0.
            const bool nullOut = (in.u8() & 0x0F) == 0;
            // Caps the buffers: 5000 becomes 64. The calls are given alloc, not n, so the stated
            // size and the real one agree.
            const uint32_t alloc = n > 64 ? 64 : n;
            // Far above 64, so a first call that returns OK without setting the count fails the
            // check.
            uint32_t actual = 0xDEADBEEF;
            uint32_t* actualOut = nullOut ? nullptr : &actual;
            // Looks at the count only after an OK status and when there was an out pointer; other
            // statuses promise nothing about it.
            auto bounded = [&](nubix::VEPUReturn_t status) {
                if (status == nubix::VEPU_STATUS_OK && actualOut != nullptr) {
                    check(actual <= alloc);
                }
            };
            switch (in.u8() % 13) {
            case 0: {
                auto out = buffer<nubix::VEPURegGroup_t>(alloc);
                // The count and the records go null together here. In the calls below that use
                // actualOut, mostly the count alone does.
                bounded(vepu->VEPURegGetGroups(in.count(), alloc, actualOut, nullOut ? nullptr : out.get()));
                break;
            }
            case 1: {
                auto out = buffer<nubix::VEPURegInfo_t>(alloc);
                const uint32_t group = (in.u8() & 1) != 0 ? nubix::VEPU_REG_ALLGROUPS : in.count();
                bounded(vepu->VEPURegGetMap(group, in.count(), alloc, actualOut, out.get()));
                break;
            }
            case 2: {
                auto out = buffer<uint32_t>(alloc);
                bounded(vepu->VEPURegGetCompound(in.count(), in.count(), alloc, actualOut, out.get()));
                break;
            }
            case 3: {
                auto regs = buffer<nubix::VEPUReg_t>(alloc);
                for (uint32_t i = 0; i < alloc; ++i) {
                    regs[i].regNumber = in.count();
                    regs[i].offset128 = static_cast<uint16_t>(in.u8() & 3);
                }
                // The count pointer is valid even when the record array is null, while the stated
                // number of records stays alloc.
                bounded(vepu->VEPURegRead(alloc, nullOut ? nullptr : regs.get(), &actual, 0));
                break;
            }
            case 4: {
                nubix::VEPUReg_t reg;
                reg.regNumber = in.count();
                in.bytes(reg.bytes, sizeof reg.bytes);
                auto field = fields.find(reg.regNumber);
                std::array<uint8_t, 16> before{};
                if (field != fields.end()) {
                    // Copied before the write, since the write changes the stored value. A parent
                    // not touched before is created as zeros, just as the model would do on its
                    // first read.
                    before = model.registers[field->second.parent];
                }
                uint32_t written = 0;
                // Only an OK status is held to the rule, because the model may store a value and
                // still report failure.
                if (vepu->VEPURegWrite(1, &reg, &written, 0) == nubix::VEPU_STATUS_OK && field != fields.end()) {
                    const auto& after = model.registers[field->second.parent];
                    for (uint32_t b = 0; b < 128; ++b) {
                        // With lsb 4 and width 3, bits 4, 5 and 6 may change and any other
                        // difference aborts. Both numbers come from single bytes, so the sum
                        // cannot overflow.
                        const bool inside = b >= field->second.lsb && b < field->second.lsb + field->second.width;
                        if (!inside && bit(before, b) != bit(after, b)) {
                            std::fprintf(stderr, "field %u of %u [%u +%u] changed bit %u\n", reg.regNumber,
                                         field->second.parent, field->second.lsb, field->second.width, b);
                            std::abort();
                        }
                    }
                }
                // Checked for every status: a failed call may not claim more than the one register
                // either.
                check(written <= 1);
                break;
            }
            case 5: {
                const uint32_t unit = in.u8() % 17;
                const uint32_t units = alloc;
                // Exactly unit times units bytes, so 4 by 10 gives 40. Either may be 0, and the
                // vector is then empty and its data() may be null.
                std::vector<uint8_t> bytes(static_cast<size_t>(unit) * units);
                // A braced list is evaluated left to right, so the bytes are used in the order
                // written.
                const nubix::VEPUAddress_t address{in.u8() & 1u ? 0u : in.u32(), {in.u8() % 4u, in.u64() & 0xFFFFF}};
                uint32_t done = 0;
                const auto status = (in.u8() & 1) != 0
                                        ? vepu->VEPUMemRead(address, units, unit, bytes.data(), &done, 0)
                                        : vepu->VEPUMemWrite(address, units, unit, bytes.data(), &done, 0);
                (void)status;
                // done starts at 0 and is checked whatever the status, so a partial transfer must
                // also report a count within the request.
                check(done <= units);
                break;
            }
            case 6: {
                auto out = buffer<nubix::VEPUMemBlockInfo_t>(alloc);
                bounded(vepu->VEPUMemGetBlocks(in.count(), in.count(), alloc, actualOut, out.get()));
                auto spaces = buffer<nubix::VEPUMemSpaceInfo_t>(alloc);
                bounded(vepu->VEPUMemGetSpaces(in.count(), alloc, actualOut, spaces.get()));
                break;
            }
            case 7: {
                auto values = buffer<nubix::VEPUParameterValue_t>(alloc);
                for (uint32_t i = 0; i < alloc; ++i) {
                    values[i].parameterID = in.count();
                    values[i].dataType = in.u8() % 5;
                    values[i].intValue = static_cast<int64_t>(in.u64());
                    // Fills the whole array with no terminator added, so the target has to stop at
                    // the array's end and not look for a NUL.
                    in.bytes(values[i].stringValue, sizeof values[i].stringValue);  // unterminated, often
                }
                nubix::VEPUFactoryErrorMessage_t error;
                vepu->VEPUSetParameters(alloc, values.get(), nullOut ? nullptr : &error);
                // Reuses the records just passed to the setter, with whatever ids and contents
                // they now hold.
                bounded(vepu->VEPUGetParameterValues(alloc, actualOut, values.get()));
                auto infos = buffer<nubix::VEPUParameterInfo_t>(alloc);
                bounded(vepu->VEPUGetParameters(in.count(), alloc, actualOut, infos.get()));
                break;
            }
            case 8: {
                nubix::VEPUBptRequest_t request;
                request.type = in.u8() % 4;
                request.useFormalCondition = in.u8() & 1;
                request.address = {0, {in.u8() % 4u, in.u64() & 0xFFFF}};
                request.regNumber = in.count();
                request.enabled = in.u8() & 1;
                request.triggerType = in.u8();
                in.bytes(request.conditions, sizeof request.conditions);
                uint32_t number = 0;
                vepu->VEPUBptSet(nullOut ? nullptr : &request, &number);
                // The three checks use the address and register just requested, so that the new
                // breakpoint can be hit. They must come before VEPUBptRead, which is given the
                // same request to fill.
                target.program_bpt_check(request.address.location.spaceId, request.address.location.address);
                target.memory_bpt_check(request.address.location.spaceId, request.address.location.address,
                                        in.u8() & 1);
                target.register_bpt_check(request.regNumber, in.u8() & 1);
                auto list = buffer<nubix::VEPUBptInfo_t>(alloc);
                bounded(vepu->VEPUBptGetList(in.count(), alloc, actualOut, list.get()));
                // The ids here and below come from the input, not from number, so many of them
                // name no breakpoint.
                vepu->VEPUBptRead(in.count(), nullOut ? nullptr : &request);
                vepu->VEPUBptConfigure(in.count(), in.u8() & 1);
                vepu->VEPUBptClear((in.u8() & 1) != 0 ? nubix::VEPU_BPT_ALL_TEMPORARY : in.count());
                break;
            }
            case 9: {
                std::vector<char> text(alloc);
                uint32_t length = 0;
                vepu->VEPUXfaceGetError(alloc, nullOut ? nullptr : &length, text.data());
                // With a null out pointer length stays 0 and the check holds.
                check(length <= alloc);
                break;
            }
            case 10: {
                auto modes = buffer<nubix::VEPUExecMode_t>(alloc);
                bounded(vepu->VEPUExecGetModes(in.count(), alloc, actualOut, modes.get()));
                nubix::VEPUTargetFeatures_t features;
                vepu->VEPUXfaceGetFeatures(nullOut ? nullptr : &features);
                bool isVirtual = false;
                vepu->VEPUGetPC(nullOut ? nullptr : &isVirtual);
                break;
            }
            case 11: {
                vepu->VEPUExecSingleStep(in.count(), in.u8() & 1, in.u8() & 1);
                vepu->VEPUExecSetMode(in.u8() % 3);
                uint64_t value = 0;
                vepu->VEPUGetInstructionCount(value);
                // Sent whether or not a stop is pending, so an acknowledgement nobody waits for is
                // covered too.
                target.stop_acknowledge(in.u8() & 1);
                break;
            }
            default: {
                const std::string name = in.text();
                nubix::VEPUParameterInfo_t info;
                // The name may contain a NUL, and the target then sees only the part before it.
                vepu->VEPUGetParameterInfo(nullOut ? nullptr : name.c_str(), &info);
                vepu->ObtainInterface(name.c_str(), in.u8() & 1, nullptr);
                break;
            }
            }
        }
    }
    return 0;
}
