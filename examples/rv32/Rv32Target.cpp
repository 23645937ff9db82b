/*
 * Serves a debugger's view of one RV32I core: its registers, memory, breakpoints, parameters, run
 * control, program loading and trace sources. Calls that touch the core's state go through
 * onSimulationThread, which hands them to the simulation thread, where a twin method ending in
 * Here does the work; the rest answer on the caller's thread from constants, atomics or
 * mutex-guarded state. Run, stop and step are passed to handlers, and without them the core counts
 * as not run by a simulation. Most refusals go through fail, which keeps a text for
 * VEPUXfaceGetError. Images reach RAM through RamSink, after which the core is reset to the entry
 * address.
 */
#include "Rv32Target.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "loader/AddressSpaceConfig.h"
#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"

namespace rv32 {

using namespace nubix;

namespace {

constexpr const char* kTargetName = "rv32i";
constexpr const char* kTargetVersion = "1.0";
// One more than the core's own count, because pc is presented as an ordinary register after the
// general ones. Register numbers from debuggers are checked against this bound, so the code must
// tell pc apart before it asks the core for a general register.
constexpr uint32_t kRegisterCount = Rv32Core::kRegisterCount + 1;  // x0 to x31, then pc
// These three are the type codes that the constructor hands to addField for the trace fields.
constexpr uint32_t kFieldUint = 0;
constexpr uint32_t kFieldInt = 1;
constexpr uint32_t kFieldString = 5;
constexpr uint16_t kMaxTextSize = 256;

// Copies the records [start, start + desired) of a list of count into out; the common shape of the list calls.
template <class Fill>
VEPUReturn_t listRecords(uint32_t count, uint32_t start, uint32_t desired, uint32_t* actual, const void* out,
                         Fill fill) {
    // The output pointer is required even when desired is 0, so a caller cannot pass null to ask
    // only for the number of records.
    if (actual == nullptr || out == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    *actual = 0;
    // index walks the full list while *actual is the slot in out. With count 3, start 1 and
    // desired 5, records 1 and 2 go to slots 0 and 1 and *actual ends at 2. A start at or past
    // count yields no record and still returns OK, which lets a caller page until it gets nothing.
    for (uint32_t index = start; index < count && *actual < desired; ++index) {
        // The post-increment passes the slot before counting it, so the first record lands in slot
        // 0.
        fill(index, (*actual)++);
    }
    return VEPU_STATUS_OK;
}

// Prefixes of the two commands that the bypass call understands; the argument follows directly
// after the colon.
constexpr std::string_view kLoadAppCommand = "LoadApp:";
constexpr std::string_view kStep64Command = "Korrin-Step64:";
// Packet type for which RamSink writes zeros and leaves the data pointer unread.
constexpr uint32_t kZeroFill = 8;
// The unit sizes in bytes that RAM accesses take, as the memory block lists them (the rest of its list is zero).
constexpr uint32_t kUnitSizes[VEPU_MAU_MULTIPLES_COUNT] = {1, 2, 4, 8};
constexpr uint8_t kLittleEndian = 1;

// Writes an image into RAM, zero fill included, so that RAM holds what the file says after every load, the first
// and each reload over a debugger's writes. Zero fill costs no page where RAM was never written. The part of a
// packet inside RAM is written; the bytes outside it are refused, and the first run of them is named in the error.
// The loader ends a zero fill at its first refused piece, however many bytes the image claims.
class RamSink : public ObjectLoaderInterface {
public:
    // The memory is borrowed and must outlive the sink; loadApplication keeps the sink only for
    // the length of one load.
    explicit RamSink(SparseMemory& ram) : ram_(ram) {}
    bool putPacket(uint32_t, uint64_t address, const uint8_t* data, uint32_t length, uint32_t, uint32_t type) override {
        const bool zeroFill = type == kZeroFill;
        // The comparison with UINT32_MAX must come before the cast. Otherwise address 0x100000010
        // would be cut to 0x10 and could land in RAM at a place the image never named.
        if (address <= UINT32_MAX && ram_.contains(static_cast<uint32_t>(address), length)) {
            const auto at = static_cast<uint32_t>(address);
            return zeroFill ? ram_.zero(at, length) : ram_.write(at, data, length);
        }
        // Reached by a packet that straddles an edge of RAM or lies wholly outside it, including
        // one beyond 32 bits.
        return putAcrossEdges(address, data, length, zeroFill);
    }
    void putSymbol(uint32_t, const char*, uint64_t, uint64_t, uint32_t, uint32_t) override {}
    // A later call replaces an earlier one. The address is kept in 64 bits so that loadApplication
    // can refuse one that the core cannot reach.
    void putProgramExecutionStartAddress(uint64_t address) override { entry = address; }
    void putSourceReference(uint32_t, uint64_t, const char*, uint32_t) override {}

    // Empty when every byte went into RAM.
    std::string error() const {
        // The text covers just the first run of refused bytes, so a later gap elsewhere in the
        // image goes unmentioned. One byte at 0x2000 gives "1 byte at 0x2000 reaches outside RAM".
        if (!refused_) {
            return {};
        }
        const bool one = refused_->length == 1;
        // The longest text, with a 20-digit length, the zero fill wording and a 16-digit address,
        // takes 79 characters, so nothing is cut off.
        char text[128];
        std::snprintf(text, sizeof text, "%llu byte%s %sat 0x%llx reach%s outside RAM",
                      static_cast<unsigned long long>(refused_->length), one ? "" : "s",
                      refused_->zeroFill ? "of zero fill " : "", static_cast<unsigned long long>(refused_->address),
                      one ? "es" : "");
        return text;
    }

    // Stays empty when the image names no entry, which loadApplication must tell apart from an
    // entry of 0.
    std::optional<uint64_t> entry;

private:
    // One contiguous run of bytes outside RAM; zero fill and data are kept apart because the error
    // words them differently.
    struct Refused {
        uint64_t address;
        uint64_t length;
        bool zeroFill;
    };

    // A packet not wholly inside RAM: writes its part inside and refuses the rest.
    bool putAcrossEdges(uint64_t address, const uint8_t* data, uint32_t length, bool zeroFill) {
        // Widened to 64 bits before adding, so that RAM ending exactly at 4 GiB does not give an
        // end of 0.
        const uint64_t ramBegin = ram_.base();
        const uint64_t ramEnd = ramBegin + ram_.size();
        // The end saturates at UINT64_MAX instead of wrapping. A packet of 0x20 bytes at
        // 0xfffffffffffffff0 would otherwise end at 0x10 and appear to lie below its own start.
        const uint64_t end = address + std::min<uint64_t>(length, UINT64_MAX - address);
        // The overlap of packet and RAM is [from, to), and it is empty when from is not below to.
        // With RAM at [0x1000, 0x2000), a packet of 0x20 bytes at 0xff0 gives from 0x1000 and to
        // 0x1010: 16 bytes are written, starting 16 bytes into data, and the 16 bytes at 0xff0 are
        // refused.
        const uint64_t from = std::max(address, ramBegin);
        const uint64_t to = std::min(end, ramEnd);
        if (from < to) {
            // Both casts keep the value: from lies inside RAM, and the count is no larger than the
            // 32-bit packet length.
            const auto at = static_cast<uint32_t>(from);
            const auto count = static_cast<uint32_t>(to - from);
            if (zeroFill) {
                ram_.zero(at, count);
            } else {
                ram_.write(at, data + (from - address), count);
            }
        }
        // An empty packet has no byte to refuse, so it succeeds at any address and leaves no error
        // behind.
        if (length == 0) {
            return true;
        }
        // The bytes below RAM if there are any, else those past its end.
        if (address < ramBegin) {
            refuse(address, std::min(end, ramBegin) - address, zeroFill);
        } else {
            // A packet that starts inside RAM is refused from the end of RAM on, one that starts
            // past the end from its own address. A packet that sticks out on both sides never gets
            // here, as the bytes below RAM are the ones recorded.
            const uint64_t outside = std::max(address, ramEnd);
            refuse(outside, end - outside, zeroFill);
        }
        return false;
    }

    // Keeps the first run of refused bytes; packets of a unit each that follow one another extend it, so that the
    // error is the same whether the loader sends a range in chunks or a unit at a time.
    void refuse(uint64_t address, uint64_t length, bool zeroFill) {
        if (!refused_) {
            // With refused packets of 4 bytes at 0x2000 and then at 0x2004, the second begins
            // where the first ends, so the record grows to 8 bytes at 0x2000. A packet at 0x3000
            // would leave it as it is.
            refused_ = Refused{address, length, zeroFill};
        } else if (refused_->zeroFill == zeroFill && refused_->address + refused_->length == address) {
            refused_->length += length;
        }
    }

    SparseMemory& ram_;
    std::optional<Refused> refused_;
};

// Number 5 gives "x5" and the pc number gives "pc". The caller checks the range; any other number
// would simply get an x in front.
std::string registerName(uint32_t number) {
    return number == Rv32Target::kPcRegister ? "pc" : "x" + std::to_string(number);
}

}  // namespace

// The core is borrowed and must outlive the target: the target leaves an observer in it and takes
// it out again in the destructor. The RAM size is read from the core's memory here, so the
// parameter records describe the RAM that was really built.
Rv32Target::Rv32Target(Rv32Core& core, std::string instanceName)
    : core_(core),
      instanceName_(std::move(instanceName)),
      parameters_(parameterInfos(core.memory().size())),
      trace_(kTargetName, kTargetVersion, this, instanceName_),
      instructionSource_("INST", "Each instruction before it executes."),
      exitSource_("ArchMsg.Error.exit_code", "The exit status of the program.") {
    // The fields must be added in the order in which emit passes their values: pc and opcode for
    // this source; status, kind and reason for the exit source in reportExit.
    instructionSource_.addField("PC", "Address of the instruction.", kFieldUint, 4);
    instructionSource_.addField("OPCODE", "Encoding of the instruction.", kFieldUint, 4);
    exitSource_.addField("EXITCODE", "Exit status.", kFieldInt, 4);
    exitSource_.addField("KIND", "What ended the program.", kFieldString, 0, kMaxTextSize);
    exitSource_.addField("REASON", "Why it ended.", kFieldString, 0, kMaxTextSize);
    trace_.addTraceSource(&instructionSource_);
    trace_.addTraceSource(&exitSource_);
    // The lambda holds a bare this pointer, which is why the destructor must clear the observer.
    core_.setInstructionObserver([this](uint32_t pc, uint32_t opcode) { instructionSource_.emit(pc, opcode); });
    checkpoint_ = std::make_unique<Rv32Checkpoint>(core_, this);
}

Rv32Target::~Rv32Target() {
    // The subsystem declares its core before its target, so the core is destroyed later and would
    // otherwise keep an observer that points into a destroyed object.
    core_.setInstructionObserver({});
}

// An interface is handed out when the revision it implements is at least minRevision. For an
// unknown name, a null name or a revision that is too high the result is null and, for the two
// interfaces checked here, revisionFound stays untouched. The returned objects belong to the
// target, so the pointers end with it.
RQInterface* Rv32Target::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name != nullptr && std::strcmp(name, VEPU::kInterfaceName) == 0 && minRevision <= VEPU::kInterfaceRevision) {
        if (revisionFound != nullptr) {
            *revisionFound = VEPU::kInterfaceRevision;
        }
        return this;
    }
    if (name != nullptr && std::strcmp(name, cp::CheckpointInterface::kInterfaceName) == 0 &&
        minRevision <= cp::CheckpointInterface::kInterfaceRevision) {
        if (revisionFound != nullptr) {
            *revisionFound = cp::CheckpointInterface::kInterfaceRevision;
        }
        return checkpoint_.get();
    }
    // No revision is compared here, as the trace interface decides for itself whether it meets
    // minRevision.
    if (name != nullptr && std::strcmp(name, TQX::v1::ComponentTraceInterface::kInterfaceName) == 0) {
        return trace_.ObtainInterface(name, minRevision, revisionFound);
    }
    return nullptr;
}

// The arguments must keep the order of the exit source's fields as the constructor added them.
void Rv32Target::reportExit(int32_t status, const char* kind, const char* reason) {
    exitSource_.emit(status, kind, reason);
}

// Returns the number of an enabled breakpoint at the current pc, or 0 for none, so 0 must stay out
// of the numbers that nextBreakpoint_ deals out. Disabled breakpoints stay in the table and have
// to be skipped here. The table is read without a lock, so this belongs on the simulation thread
// like the other breakpoint calls.
uint32_t Rv32Target::breakpointAtPc() const {
    for (const auto& [number, request] : breakpoints_) {
        if (request.enabled != 0 && request.address.location.address == core_.pc()) {
            return number;
        }
    }
    return 0;
}

// Runs body on the simulation thread and returns its status. Without a proxy, or when already on
// that thread, body runs directly. Otherwise it is wrapped in a Runnable on this stack frame and
// given to the proxy. The proxy must be done with it before it returns, because the wrapper, the
// body and the references captured by the callers' lambdas all live in frames that end soon
// afterwards.
template <class Body>
VEPUReturn_t Rv32Target::onSimulationThread(Body&& body) {
    if (!proxy_ || std::this_thread::get_id() == simulationThread_) {
        return body();
    }
    struct Call : hx::Runnable {
        explicit Call(Body& b) : body(b) {}
        void run() override { result = body(); }
        Body& body;
        // Stands if the proxy reports OK without having run the body, so the caller does not take
        // an operation that never happened for a success.
        VEPUReturn_t result = VEPU_STATUS_TargetBusy;
    } call(body);
    const VEPUReturn_t status = proxy_(call);
    // A failure of the proxy itself wins over the result, which then says nothing about the core.
    return status == VEPU_STATUS_OK ? call.result : status;
}

VEPUReturn_t Rv32Target::VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) {
    return onSimulationThread([&] { return VEPUXfaceBypassHere(commandLength, command, maxResponseLength, response); });
}

// The two flags are dropped here; the twin method sees just the file name and the parameters.
VEPUReturn_t Rv32Target::VEPUExecLoadApplication(const char* filename, bool, bool, const char* parameters) {
    return onSimulationThread([&] { return VEPUExecLoadApplicationHere(filename, parameters); });
}

VEPUReturn_t Rv32Target::VEPUGetInstructionCount(uint64_t& instructionCount) {
    return onSimulationThread([&] { return VEPUGetInstructionCountHere(instructionCount); });
}

VEPUReturn_t Rv32Target::VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) {
    return onSimulationThread([&] { return VEPUExecSingleStepHere(instructionCount, stepCycle, stepOver); });
}

VEPUReturn_t Rv32Target::VEPURegWrite(uint32_t regCount, VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) {
    return onSimulationThread([&] { return VEPURegWriteHere(regCount, reg, numOfRegsWritten, doSideEffects); });
}

VEPUReturn_t Rv32Target::VEPURegRead(uint32_t regCount, VEPUReg_t* reg, uint32_t* numRegsRead, uint8_t doSideEffects) {
    return onSimulationThread([&] { return VEPURegReadHere(regCount, reg, numRegsRead, doSideEffects); });
}

VEPUReturn_t Rv32Target::VEPUMemWrite(VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects) {
    return onSimulationThread([&] {
        return VEPUMemWriteHere(startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten,
                                doSideEffects);
    });
}

VEPUReturn_t Rv32Target::VEPUMemRead(VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) {
    return onSimulationThread([&] {
        return VEPUMemReadHere(startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead, doSideEffects);
    });
}

VEPUReturn_t Rv32Target::VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        VEPUBptInfo_t* breakpoints) {
    return onSimulationThread(
        [&] { return VEPUBptGetListHere(startIndex, desiredNumOfBpts, actualNumOfBpts, breakpoints); });
}

VEPUReturn_t Rv32Target::VEPUBptRead(uint32_t breakpointId, VEPUBptRequest_t* requestOut) {
    return onSimulationThread([&] { return VEPUBptReadHere(breakpointId, requestOut); });
}

VEPUReturn_t Rv32Target::VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* breakpointNumber) {
    return onSimulationThread([&] { return VEPUBptSetHere(request, breakpointNumber); });
}

VEPUReturn_t Rv32Target::VEPUBptClear(uint32_t breakpointId) {
    return onSimulationThread([&] { return VEPUBptClearHere(breakpointId); });
}

VEPUReturn_t Rv32Target::VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) {
    return onSimulationThread([&] { return VEPUBptConfigureHere(breakpointId, configuration); });
}

// Stores the text for VEPUXfaceGetError and returns status, so that a refusal fits into one return
// statement. It has its own lock because refusals come from callers' threads as well as from the
// simulation thread. One text is kept for the whole target, and the latest failure replaces it.
VEPUReturn_t Rv32Target::fail(VEPUReturn_t status, std::string text) {
    std::lock_guard lock(errorMutex_);
    lastError_ = std::move(text);
    return status;
}

// The records must stand in the order of their ids, since VEPUSetParameters uses an id as the
// index into this list. The largest RAM size is 0x80000000 - 4096 = 0x7ffff000 bytes. The given
// ramSize becomes the default value in the record.
std::vector<VEPUParameterInfo_t> Rv32Target::parameterInfos(uint32_t ramSize) {
    std::vector<VEPUParameterInfo_t> infos;
    infos.emplace_back(kRamSizeParameterId, "ram_size", VEPU_PARAM_INT, "RAM size in bytes", 0, 4096,
                       int64_t{0x80000000} - 4096, ramSize, "");
    infos.emplace_back(kClockParameterId, "clock_hz", VEPU_PARAM_INT, "Clock frequency in Hz", 1, 1,
                       static_cast<int64_t>(kMaxClockHz), static_cast<int64_t>(kDefaultClockHz), "");
    return infos;
}

// Returns false and keeps the old clock for 0 or for more than kMaxClockHz. The lowest value of 1
// matches the range in the parameter record, so both ways of setting the clock accept the same
// values.
bool Rv32Target::setClockHz(uint64_t hz) {
    if (hz == 0 || hz > kMaxClockHz) {
        return false;
    }
    clockHz_ = hz;
    return true;
}

VEPUReturn_t Rv32Target::VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, VEPUParameterInfo_t* params) {
    return listRecords(static_cast<uint32_t>(parameters_.size()), startIndex, desiredNumOfParams, actualNumOfParams,
                       params, [&](uint32_t index, uint32_t slot) { params[slot] = parameters_[index]; });
}

VEPUReturn_t Rv32Target::VEPUGetParameterInfo(const char* parameterName, VEPUParameterInfo_t* param) {
    if (parameterName == nullptr || param == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    for (const VEPUParameterInfo_t& info : parameters_) {
        if (std::strcmp(info.name, parameterName) == 0) {
            *param = info;
            return VEPU_STATUS_OK;
        }
    }
    return fail(VEPU_STATUS_IllegalArgument, "no parameter " + std::string(parameterName));
}

// Each record is both input and output: the caller fills in the id, and the whole record is
// replaced by one with the current value. An unknown id ends the loop, leaving the records before
// it filled in and *actualNumOfParamsRead telling how many there are.
VEPUReturn_t Rv32Target::VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                VEPUParameterValue_t* paramValuesOut) {
    if (actualNumOfParamsRead == nullptr || (paramValuesOut == nullptr && parameterCount != 0)) {
        return VEPU_STATUS_IllegalArgument;
    }
    *actualNumOfParamsRead = 0;
    for (uint32_t k = 0; k < parameterCount; ++k) {
        VEPUParameterValue_t& value = paramValuesOut[k];
        int64_t current = 0;
        if (value.parameterID == kRamSizeParameterId) {
            // Comes from the memory itself and not from the parameter record, so it is the size in
            // use.
            current = core_.memory().size();
        } else if (value.parameterID == kClockParameterId) {
            current = static_cast<int64_t>(clockHz_.load());
        } else {
            return fail(VEPU_STATUS_IllegalArgument, "no parameter with id " + std::to_string(value.parameterID));
        }
        value = VEPUParameterValue_t(value.parameterID, VEPU_PARAM_INT, current, "");
        ++*actualNumOfParamsRead;
    }
    return VEPU_STATUS_OK;
}

// Applies all values or none: the first loop checks every one and the second stores them. Setting
// the clock in the first loop would leave it changed when a later value is refused. If the clock
// is given twice, the last value holds.
VEPUReturn_t Rv32Target::VEPUSetParameters(uint32_t parameterCount, const VEPUParameterValue_t* parameters,
                                           VEPUFactoryErrorMessage_t* error) {
    if (parameters == nullptr && parameterCount != 0) {
        return VEPU_STATUS_IllegalArgument;
    }
    // Reports one refusal in two places: in the caller's error record, if there is one, and
    // through fail for a later VEPUXfaceGetError. The record is cleared first so that no field
    // keeps an old value.
    const auto refuse = [&](uint32_t code, uint32_t id, std::string text) {
        if (error != nullptr) {
            *error = VEPUFactoryErrorMessage_t{};
            error->errorCode = code;
            error->erroneousParameterId = id;
            std::snprintf(error->message, sizeof error->message, "%s", text.c_str());
            error->severity = VEPUFACT_SEVERITY_ERROR;
        }
        return fail(VEPU_STATUS_IllegalArgument, std::move(text));
    };
    for (uint32_t k = 0; k < parameterCount; ++k) {
        const VEPUParameterValue_t& value = parameters[k];
        // This bound makes the lookup by id below valid, and it works because ids and positions in
        // parameters_ agree.
        if (value.parameterID >= parameters_.size()) {
            return refuse(VEPUFACT_ERROR_InvalidParameterId, value.parameterID,
                          "no parameter with id " + std::to_string(value.parameterID));
        }
        const VEPUParameterInfo_t& info = parameters_[value.parameterID];
        if (value.dataType != VEPU_PARAM_INT) {
            return refuse(VEPUFACT_ERROR_TypeMismatch, info.id, std::string(info.name) + " takes an integer");
        }
        if (value.intValue < info.minValue || value.intValue > info.maxValue) {
            return refuse(VEPUFACT_ERROR_OutOfRange, info.id,
                          std::string(info.name) + ": " + std::to_string(value.intValue) + " is out of range");
        }
        // Naming the present size is accepted and changes nothing, so a caller can send back a
        // full set of parameters that it read before.
        if (info.id == kRamSizeParameterId && value.intValue != core_.memory().size()) {
            return refuse(VEPUFACT_ERROR_ParameterError, info.id, "ram_size is fixed once the core is built");
        }
    }
    for (uint32_t k = 0; k < parameterCount; ++k) {
        if (parameters[k].parameterID == kClockParameterId) {
            // Stored without setClockHz because the first loop has already held the value to the
            // same limits.
            clockHz_ = static_cast<uint64_t>(parameters[k].intValue);
        }
    }
    return VEPU_STATUS_OK;
}

// Adding a callback again changes its flag and makes no second entry, so a listener is told once
// per change. Mode change is the one flag that is read. The callback is borrowed and must stay
// alive until it is removed.
VEPUReturn_t Rv32Target::VEPUXfaceAddCallback(VEPUCallbackObj* callback, const uint8_t* enableFlags) {
    if (callback == nullptr || enableFlags == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    const bool modeChanges = enableFlags[VEPU_CB_ModeChange] != 0;
    std::lock_guard lock(listenersMutex_);
    for (Listener& listener : listeners_) {
        if (listener.callback == callback) {
            listener.modeChanges = modeChanges;
            return VEPU_STATUS_OK;
        }
    }
    listeners_.push_back(Listener{callback, modeChanges});
    return VEPU_STATUS_OK;
}

VEPUReturn_t Rv32Target::VEPUXfaceRemoveCallback(VEPUCallbackObj* callback) {
    std::lock_guard lock(listenersMutex_);
    const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                    [callback](const Listener& listener) { return listener.callback == callback; });
    if (found == listeners_.end()) {
        return VEPU_STATUS_IllegalArgument;
    }
    listeners_.erase(found);
    return VEPU_STATUS_OK;
}

// Records the new mode and tells the listeners that asked for mode changes. A repeated mode is
// dropped, and so is a stop that follows a breakpoint: after breakpoint 3 is hit, listeners get
// the breakpoint mode with number 3, and the engine's later stop neither hides that reason nor
// causes a second call. The next run leaves the breakpoint mode.
void Rv32Target::notifyMode(uint32_t mode, uint32_t breakpoint) {
    std::vector<VEPUCallbackObj*> told;
    {
        // The same lock guards mode_ and listeners_, so checking the mode, changing it and
        // choosing whom to tell form one step.
        std::lock_guard lock(listenersMutex_);
        if (mode == mode_ || (mode == VEPU_EXECMODE_Stop && mode_ == VEPU_EXECMODE_Bpt)) {
            return;
        }
        mode_ = mode;
        for (const Listener& listener : listeners_) {
            if (listener.modeChanges) {
                told.push_back(listener.callback);
            }
        }
    }
    // Debuggers are called without the lock: they may call back into the target.
    for (VEPUCallbackObj* callback : told) {
        callback->modeChange(mode, mode == VEPU_EXECMODE_Bpt ? breakpoint : 0);
    }
}

VEPUReturn_t Rv32Target::VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, VEPUExecMode_t* execModes) {
    static constexpr std::pair<uint32_t, const char*> kModes[] = {
        {VEPU_EXECMODE_Stop, "Stop"}, {VEPU_EXECMODE_Run, "Run"}, {VEPU_EXECMODE_Bpt, "Breakpoint"}};
    return listRecords(std::size(kModes), startModeIndex, desiredNumOfModes, actualNumOfModes, execModes,
                       [&](uint32_t index, uint32_t slot) {
                           execModes[slot] = VEPUExecMode_t{};
                           execModes[slot].number = kModes[index].first;
                           std::snprintf(execModes[slot].name, sizeof execModes[slot].name, "%s", kModes[index].second);
                       });
}

// Only run and stop can be asked for. The breakpoint mode is a state that the core reaches, so it
// is listed by VEPUExecGetModes but refused here.
VEPUReturn_t Rv32Target::VEPUExecSetMode(uint32_t execMode) {
    switch (execMode) {
    case VEPU_EXECMODE_Run:
        return VEPUExecContinue();
    case VEPU_EXECMODE_Stop:
        return VEPUExecStop();
    default:
        return fail(VEPU_STATUS_ArgNotSupported, "mode " + std::to_string(execMode) + " cannot be set");
    }
}

VEPUReturn_t Rv32Target::VEPUExecGetMode(uint32_t* execMode) {
    if (execMode == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    std::lock_guard lock(listenersMutex_);
    *execMode = mode_;
    return VEPU_STATUS_OK;
}

// Calls the handler on the caller's own thread and not through onSimulationThread, so the handler
// has to cope with any thread. mode_ is not changed here; it follows when notifyMode is called.
// VEPUExecStop works the same way.
VEPUReturn_t Rv32Target::VEPUExecContinue() {
    if (!resume_) {
        return fail(VEPU_STATUS_CmdNotSupported, "this core is not run by a simulation");
    }
    return resume_();
}

VEPUReturn_t Rv32Target::VEPUExecStop() {
    if (!halt_) {
        return fail(VEPU_STATUS_CmdNotSupported, "this core is not run by a simulation");
    }
    return halt_();
}

VEPUReturn_t Rv32Target::VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) {
    if (features == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    *features =
        VEPUTargetFeatures_t(kTargetName, kTargetVersion, UINT32_MAX, false, false, 0, 0, 0, 1, 1, 0, kPcRegister,
                             VEPU_TARGET_FEATURE_BPT_PROGRAM, 1, VEPU_NO_EXTENDED_FEATURES_REGISTER, "", "", false);
    return VEPU_STATUS_OK;
}

// The reported length includes the terminator and describes the full text, not the part copied.
// For the error "bad" it is 4, and a buffer of 3 receives "ba" and the terminator. A length of 0
// with a null buffer asks for the size alone. Reading does not clear the error.
VEPUReturn_t Rv32Target::VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) {
    if (actualMessageLength == nullptr || (errorMessage == nullptr && maxMessageLength != 0)) {
        return VEPU_STATUS_IllegalArgument;
    }
    std::lock_guard lock(errorMutex_);
    *actualMessageLength = static_cast<uint32_t>(lastError_.size() + 1);
    if (maxMessageLength != 0) {
        const size_t copied = std::min<size_t>(lastError_.size(), maxMessageLength - 1);
        std::memcpy(errorMessage, lastError_.data(), copied);
        errorMessage[copied] = '\0';
    }
    return VEPU_STATUS_OK;
}

// Loads an image into RAM and resets the core to its entry, returning an empty string or the
// reason for the failure. An exception from the loader takes precedence over bytes that the sink
// refused. The core can be reset even though an error is returned, so a caller must not take an
// error to mean that nothing has changed.
std::string Rv32Target::loadApplication(const std::string& file) {
    AddressSpaceConfig config;
    AddressSpaceInfo space;
    space.id = kMemorySpace;
    space.addressBits = 32;
    space.name = "Memory";
    config.spaces.push_back(space);
    // A fresh sink for each load, so an entry or refused bytes from an earlier image cannot carry
    // over.
    RamSink sink(core_.memory());
    std::string error;
    try {
        ObjectLoader loader(&config, &sink);
        loader.usePacketChunksUnlessTurnedOff();
        loader.loadFile(file);
    } catch (const std::exception& failure) {
        error = file + ": " + failure.what();
    }
    if (const std::string refused = sink.error(); error.empty() && !refused.empty()) {
        error = file + ": " + refused;
    }
    // What was loaded before a failure stays, and runs from the entry that the image gave, if it gave one.
    if (!error.empty() && !sink.entry) {
        return error;
    }
    // An image without an entry starts at the first byte of RAM; this case is reached only when
    // the load had no error.
    const uint64_t entry = sink.entry.value_or(core_.memory().base());
    // An earlier error is kept in preference to this one, and the core is not reset, because the
    // cast below would cut the address to a different one.
    if (entry > UINT32_MAX) {
        return error.empty() ? file + ": the entry address lies outside the core's address space" : error;
    }
    core_.reset(static_cast<uint32_t>(entry));
    return error;
}

// Handles text commands: a step with a 64-bit count, where VEPUExecSingleStep takes 32 bits, and
// the loading of an image. The response is written for a load alone: the error text, cut to fit
// and always terminated, or an empty string on success.
VEPUReturn_t Rv32Target::VEPUXfaceBypassHere(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                             char* response) {
    if (command == nullptr || commandLength == 0) {
        return VEPU_STATUS_IllegalArgument;
    }
    // The length counts the terminator; a command without one within it is cut there.
    const std::string_view text(command, strnlen(command, commandLength));
    // substr shortens to what is there, so a text shorter than the prefix just compares unequal.
    if (text.substr(0, kStep64Command.size()) == kStep64Command) {
        const std::string_view digits = text.substr(kStep64Command.size());
        uint64_t count = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        // The whole rest of the text must be a decimal number above 0. "12" passes; "12x" leaves
        // end before the x; an empty text, a minus sign or a number beyond 64 bits sets error.
        if (error != std::errc{} || end != digits.data() + digits.size() || count == 0) {
            return fail(VEPU_STATUS_IllegalArgument, "not a step count: " + std::string(digits));
        }
        return step(count);
    }
    if (text.substr(0, kLoadAppCommand.size()) != kLoadAppCommand) {
        return fail(VEPU_STATUS_CmdNotSupported, "unknown command: " + std::string(text));
    }
    const std::string error = loadApplication(std::string(text.substr(kLoadAppCommand.size())));
    if (response != nullptr && maxResponseLength != 0) {
        const size_t copied = std::min<size_t>(error.size(), maxResponseLength - 1);
        std::memcpy(response, error.data(), copied);
        response[copied] = '\0';
    }
    return error.empty() ? VEPU_STATUS_OK : fail(VEPU_STATUS_GeneralError, error);
}

// Unlike the bypass command, this refuses to load while the mode is run. A debugger's parameters
// are refused and not ignored, so it does not believe that the program received them.
VEPUReturn_t Rv32Target::VEPUExecLoadApplicationHere(const char* filename, const char* parameters) {
    if (filename == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    if (parameters != nullptr) {
        return fail(VEPU_STATUS_ArgNotSupported, "an application takes no parameters");
    }
    {
        std::lock_guard lock(listenersMutex_);
        if (mode_ == VEPU_EXECMODE_Run) {
            // fail takes errorMutex_ while listenersMutex_ is held. Code that holds errorMutex_
            // must therefore not take listenersMutex_, or the two could deadlock.
            return fail(VEPU_STATUS_TargetBusy, "the core is running");
        }
    }
    const std::string error = loadApplication(filename);
    return error.empty() ? VEPU_STATUS_OK : fail(VEPU_STATUS_GeneralError, error);
}

VEPUReturn_t Rv32Target::VEPUGetTargetInfo(VEPUTargetInfo_t* targetInfo) {
    if (targetInfo == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    *targetInfo = VEPUTargetInfo_t(0, kTargetName, instanceName_.c_str(), kTargetVersion, "RV32I core", "Core", 0, true,
                                   0, "", 0, "", false);
    return VEPU_STATUS_OK;
}

// Common end of both ways to step. The handler decides how the steps are carried out, and its
// status is passed on as it is.
VEPUReturn_t Rv32Target::step(uint64_t count) {
    if (!stepHandler_) {
        return fail(VEPU_STATUS_CmdNotSupported, "this core is not run by a simulation");
    }
    return stepHandler_(count);
}

VEPUReturn_t Rv32Target::VEPUExecSingleStepHere(uint32_t instructionCount, bool, bool stepOver) {
    if (stepOver) {
        return fail(VEPU_STATUS_ArgNotSupported, "stepping over calls is not supported");
    }
    // A step of 0 instructions succeeds without reaching the handler, even when there is none; the
    // bypass command refuses a count of 0 instead.
    if (instructionCount == 0) {
        return VEPU_STATUS_OK;
    }
    return step(instructionCount);
}

VEPUReturn_t Rv32Target::VEPUGetInstructionCountHere(uint64_t& instructionCount) {
    instructionCount = core_.instructionCount();
    return VEPU_STATUS_OK;
}

VEPUReturn_t Rv32Target::VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, VEPURegGroup_t* regGroups) {
    return listRecords(
        1, groupIndex, desiredNumOfRegGroups, actualNumOfRegGroups, regGroups, [&](uint32_t, uint32_t slot) {
            regGroups[slot] = VEPURegGroup_t(kGeneralGroup, "General registers and pc", kRegisterCount, "Core", false);
        });
}

// Accepts the one group or the wildcard for all groups, which give the same list. Registers are
// listed by number, so the index here is the number that VEPURegRead and VEPURegWrite expect. x0
// is marked read-only, and pc has no DWARF index.
VEPUReturn_t Rv32Target::VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, VEPURegInfo_t* registers) {
    if (groupID != kGeneralGroup && groupID != VEPU_REG_ALLGROUPS) {
        return fail(VEPU_STATUS_IllegalArgument, "no register group " + std::to_string(groupID));
    }
    return listRecords(kRegisterCount, startRegisterIndex, desiredNumOfRegisters, actualNumOfRegisters, registers,
                       [&](uint32_t index, uint32_t slot) {
                           const bool isPc = index == kPcRegister;
                           const std::string name = registerName(index);
                           registers[slot] =
                               VEPURegInfo_t(name.c_str(), isPc ? "Program counter" : "General register", index, 32, 0,
                                             VEPU_REGTYPE_Simple, isPc ? VEPU_REGTYPE_PC : VEPU_REGTYPE_HEX, "", 0,
                                             nullptr, 0, isPc ? VEPU_NO_DWARF_INDEX : index, false, false, 0,
                                             index == 0 ? VEPU_REG_READ_ONLY : VEPU_REG_READ_WRITE, index);
                       });
}

// Writes each valid record and marks the others undefined. A bad register number does not end the
// loop: the registers after it are still written, the count covers those that succeeded, and the
// returned status shows that at least one failed.
VEPUReturn_t Rv32Target::VEPURegWriteHere(uint32_t regCount, VEPUReg_t* reg, uint32_t* numOfRegsWritten, uint8_t) {
    if (numOfRegsWritten == nullptr || (reg == nullptr && regCount != 0)) {
        return VEPU_STATUS_IllegalArgument;
    }
    *numOfRegsWritten = 0;
    VEPUReturn_t status = VEPU_STATUS_OK;
    for (uint32_t k = 0; k < regCount; ++k) {
        VEPUReg_t& r = reg[k];
        if (r.regNumber >= kRegisterCount || r.offset128 != 0) {
            r.isUndefined = 1;
            status = fail(VEPU_STATUS_IllegalArgument, "no register " + std::to_string(r.regNumber));
            continue;
        }
        // The bytes are little-endian whatever the host's order: 78 56 34 12 gives 0x12345678.
        // Each byte is widened before the shift, so a top byte of 0x80 or more does not shift into
        // the sign bit of an int.
        const uint32_t value = static_cast<uint32_t>(r.bytes[0]) | static_cast<uint32_t>(r.bytes[1]) << 8 |
                               static_cast<uint32_t>(r.bytes[2]) << 16 | static_cast<uint32_t>(r.bytes[3]) << 24;
        if (r.regNumber == kPcRegister) {
            core_.setPc(value);
        } else {
            core_.setReg(static_cast<int>(r.regNumber), value);  // x0 stays 0
        }
        r.isUndefined = 0;
        ++*numOfRegsWritten;
    }
    return status;
}

// Mirrors VEPURegWriteHere: bad records are marked and skipped, and the rest are read.
VEPUReturn_t Rv32Target::VEPURegReadHere(uint32_t regCount, VEPUReg_t* reg, uint32_t* numRegsRead, uint8_t) {
    if (numRegsRead == nullptr || (reg == nullptr && regCount != 0)) {
        return VEPU_STATUS_IllegalArgument;
    }
    *numRegsRead = 0;
    VEPUReturn_t status = VEPU_STATUS_OK;
    for (uint32_t k = 0; k < regCount; ++k) {
        VEPUReg_t& r = reg[k];
        // A record may hold more than the core's 4 bytes. Clearing it all first leaves zeros in
        // the upper part, and in records that are refused.
        std::memset(r.bytes, 0, sizeof r.bytes);
        if (r.regNumber >= kRegisterCount || r.offset128 != 0) {
            r.isUndefined = 1;
            status = fail(VEPU_STATUS_IllegalArgument, "no register " + std::to_string(r.regNumber));
            continue;
        }
        const uint32_t value = r.regNumber == kPcRegister ? core_.pc() : core_.reg(static_cast<int>(r.regNumber));
        for (int b = 0; b < 4; ++b) {
            r.bytes[b] = static_cast<uint8_t>(value >> (8 * b));
        }
        r.isUndefined = 0;
        ++*numRegsRead;
    }
    return status;
}

uint64_t Rv32Target::VEPUGetPC(bool* is_virtual) {
    if (is_virtual != nullptr) {
        *is_virtual = false;
    }
    return VEPUGetPC();
}

uint64_t Rv32Target::VEPUGetPC() {
    // The status of the call is dropped, so pc keeps this 0 if the proxy does not run the body.
    uint64_t pc = 0;
    onSimulationThread([&] {
        pc = core_.pc();
        return VEPU_STATUS_OK;
    });
    return pc;
}

VEPUReturn_t Rv32Target::VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, VEPUMemSpaceInfo_t* memSpaces) {
    return listRecords(1, startMemSpaceIndex, desiredNumOfMemSpaces, actualNumOfMemSpaces, memSpaces,
                       [&](uint32_t, uint32_t slot) {
                           VEPUMemSpaceInfo_t space;
                           copyToField(space.memSpaceName, "Memory");
                           copyToField(space.description, "RAM of the core");
                           space.memSpaceId = kMemorySpace;
                           space.bitsPerMau = 8;
                           space.minAddress = core_.memory().base();
                           // The last address is inclusive, hence the minus one. The sum is made
                           // in 64 bits because RAM that ends at 4 GiB would wrap to 0 in 32 bits.
                           space.maxAddress = uint64_t{core_.memory().base()} + core_.memory().size() - 1;
                           space.nrMemBlocks = 1;
                           space.isProgramMemory = 1;
                           space.endianness = kLittleEndian;
                           space.dwarfMemSpaceId = VEPU_NO_DWARF_MEMSPACE;
                           memSpaces[slot] = space;
                       });
}

VEPUReturn_t Rv32Target::VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, VEPUMemBlockInfo_t* memBlocks) {
    if (memorySpace != kMemorySpace) {
        return fail(VEPU_STATUS_IllegalArgument, "no memory space " + std::to_string(memorySpace));
    }
    return listRecords(
        1, memBlockIndex, desiredNumOfMemBlocks, actualNumOfMemBlocks, memBlocks, [&](uint32_t, uint32_t slot) {
            memBlocks[slot] = VEPUMemBlockInfo_t("RAM", "Main memory", 0, kMemorySpace, core_.memory().base(),
                                                 uint64_t{core_.memory().base()} + core_.memory().size() - 1, 1,
                                                 VEPU_MEM_ReadWrite, kUnitSizes, kLittleEndian, 0);
        });
}

// Checks shared by memory reads and writes: pointers, memory space, unit size and alignment. The
// range itself is not checked here, since a request that runs past the end of RAM is carried out
// in part.
VEPUReturn_t Rv32Target::checkMemoryRequest(VEPUAddress_t address, uint32_t units, uint32_t unitSize, const void* data,
                                            uint32_t* actual) {
    if (actual == nullptr || (data == nullptr && units != 0)) {
        return VEPU_STATUS_IllegalArgument;
    }
    *actual = 0;  // a refused request moves no unit
    if (address.location.spaceId != kMemorySpace) {
        return fail(VEPU_STATUS_IllegalArgument, "no memory space " + std::to_string(address.location.spaceId));
    }
    // 0 needs its own test because the unused entries of kUnitSizes are 0 and the search would
    // find them. The test also keeps the remainder below from dividing by 0.
    if (unitSize == 0 || std::find(std::begin(kUnitSizes), std::end(kUnitSizes), unitSize) == std::end(kUnitSizes)) {
        return fail(VEPU_STATUS_ArgNotSupported, "memory is accessed in units of 1, 2, 4 or 8 bytes");
    }
    // The alignment is that of the address itself, not of the offset into RAM: with units of 4
    // bytes, 0x1004 passes and 0x1002 is refused.
    if (address.location.address % unitSize != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "0x%llx is not aligned to units of %u bytes",
                      static_cast<unsigned long long>(address.location.address), unitSize);
        return fail(VEPU_STATUS_ArgNotSupported, text);
    }
    return VEPU_STATUS_OK;
}

// The units of [address, address + units * unitSize) that lie in RAM from the start on; the rest is refused.
static uint32_t unitsInRam(const SparseMemory& ram, uint64_t address, uint32_t units, uint32_t unitSize) {
    const uint64_t end = uint64_t{ram.base()} + ram.size();
    // A start below RAM gives 0 units even if the range reaches into RAM, because units are
    // counted from the start of the request.
    if (address < ram.base() || address >= end) {
        return 0;
    }
    // The division rounds down, so a unit that would cross the end of RAM is left out whole. With
    // 6 bytes left and units of 4 bytes, 1 unit fits.
    return static_cast<uint32_t>(std::min<uint64_t>(units, (end - address) / unitSize));
}

// Writes the leading units that fit into RAM and reports a shorter count together with an error.
// With RAM ending at 0x2000, 4 units of 4 bytes at 0x1ff8 write 2 units and return
// IllegalArgument, so a caller has to look at the count as well as the status. A request for 0
// units succeeds and touches nothing.
VEPUReturn_t Rv32Target::VEPUMemWriteHere(VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                          const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t) {
    if (VEPUReturn_t status =
            checkMemoryRequest(startAddress, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten);
        status != VEPU_STATUS_OK) {
        return status;
    }
    const uint32_t inside = unitsInRam(core_.memory(), startAddress.location.address, unitsToWrite, unitSizeInBytes);
    *actualNumOfUnitsWritten = 0;
    // The product cannot overflow: inside units fit into RAM, whose size is itself a 32-bit
    // number. The address was found to lie in RAM as well, so the cast keeps its value.
    if (inside != 0 &&
        core_.memory().write(static_cast<uint32_t>(startAddress.location.address), data, inside * unitSizeInBytes)) {
        *actualNumOfUnitsWritten = inside;
    }
    if (*actualNumOfUnitsWritten != unitsToWrite) {
        return fail(VEPU_STATUS_IllegalArgument, "the range reaches outside memory");
    }
    return VEPU_STATUS_OK;
}

// Follows VEPUMemWriteHere, partial result included. Bytes of data beyond the reported units are
// not filled in.
VEPUReturn_t Rv32Target::VEPUMemReadHere(VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                         uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t) {
    if (VEPUReturn_t status =
            checkMemoryRequest(startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead);
        status != VEPU_STATUS_OK) {
        return status;
    }
    const uint32_t inside = unitsInRam(core_.memory(), startAddress.location.address, unitsToRead, unitSizeInBytes);
    *actualNumOfUnitsRead = 0;
    if (inside != 0 &&
        core_.memory().read(static_cast<uint32_t>(startAddress.location.address), data, inside * unitSizeInBytes)) {
        *actualNumOfUnitsRead = inside;
    }
    if (*actualNumOfUnitsRead != unitsToRead) {
        return fail(VEPU_STATUS_IllegalArgument, "the range reaches outside memory");
    }
    return VEPU_STATUS_OK;
}

VEPUReturn_t Rv32Target::VEPUBptGetListHere(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                            VEPUBptInfo_t* breakpoints) {
    if (actualNumOfBpts == nullptr || breakpoints == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    *actualNumOfBpts = 0;
    uint32_t index = 0;
    for (const auto& [number, request] : breakpoints_) {
        // startIndex counts positions in the table and not breakpoint numbers, which have gaps
        // once breakpoints are cleared.
        if (index++ < startIndex) {
            continue;
        }
        if (*actualNumOfBpts == desiredNumOfBpts) {
            break;
        }
        breakpoints[(*actualNumOfBpts)++] = VEPUBptInfo_t{number, request};
    }
    return VEPU_STATUS_OK;
}

// Gives back the request as it was set, except that enabled follows later calls of
// VEPUBptConfigure.
VEPUReturn_t Rv32Target::VEPUBptReadHere(uint32_t breakpointId, VEPUBptRequest_t* requestOut) {
    if (requestOut == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    const auto it = breakpoints_.find(breakpointId);
    if (it == breakpoints_.end()) {
        return fail(VEPU_STATUS_IllegalArgument, "no breakpoint " + std::to_string(breakpointId));
    }
    *requestOut = it->second;
    return VEPU_STATUS_OK;
}

// Records the request under a new number and arms the core if it is enabled. Several breakpoints
// may share an address, each with its own number. The address has to fit into 32 bits but need not
// lie in RAM.
VEPUReturn_t Rv32Target::VEPUBptSetHere(const VEPUBptRequest_t* request, uint32_t* breakpointNumber) {
    if (request == nullptr || breakpointNumber == nullptr) {
        return VEPU_STATUS_IllegalArgument;
    }
    if (request->type != VEPU_BPT_PROGRAM) {
        return fail(VEPU_STATUS_ArgNotSupported, "only program breakpoints are supported");
    }
    if (request->address.location.spaceId != kMemorySpace || request->address.location.address > UINT32_MAX) {
        return fail(VEPU_STATUS_IllegalArgument, "the breakpoint address is outside memory space 0");
    }
    const auto pc = static_cast<uint32_t>(request->address.location.address);
    *breakpointNumber = nextBreakpoint_++;
    breakpoints_[*breakpointNumber] = *request;
    if (request->enabled != 0) {
        core_.addBreakpoint(pc);
    }
    return VEPU_STATUS_OK;
}

VEPUReturn_t Rv32Target::VEPUBptClearHere(uint32_t breakpointId) {
    const auto it = breakpoints_.find(breakpointId);
    if (it == breakpoints_.end()) {
        return fail(VEPU_STATUS_IllegalArgument, "no breakpoint " + std::to_string(breakpointId));
    }
    // Copied before the erase, which ends the life of the entry. The erase in turn must come
    // before the sync, or the cleared breakpoint would still count as one at its address.
    const uint64_t pc = it->second.address.location.address;
    breakpoints_.erase(it);
    syncCoreBreakpoint(pc);
    return VEPU_STATUS_OK;
}

// Enables or disables a breakpoint without losing its number or address. The flag must change
// before the sync, which reads it from the table.
VEPUReturn_t Rv32Target::VEPUBptConfigureHere(uint32_t breakpointId, uint32_t configuration) {
    const auto it = breakpoints_.find(breakpointId);
    if (it == breakpoints_.end()) {
        return fail(VEPU_STATUS_IllegalArgument, "no breakpoint " + std::to_string(breakpointId));
    }
    if (configuration != VEPU_BPT_Disable && configuration != VEPU_BPT_Enable) {
        return fail(VEPU_STATUS_IllegalArgument, "not a breakpoint configuration: " + std::to_string(configuration));
    }
    it->second.enabled = configuration == VEPU_BPT_Enable ? 1 : 0;
    syncCoreBreakpoint(it->second.address.location.address);
    return VEPU_STATUS_OK;
}

// Brings the core in line with the table for one address. With breakpoints 1 and 2 enabled at
// 0x100, clearing 1 leaves the core's breakpoint in place, and clearing 2 removes it. The core may
// thus be told to add a breakpoint that it already has, or to remove one that it does not have, as
// when a disabled breakpoint is cleared.
void Rv32Target::syncCoreBreakpoint(uint64_t pc) {
    // The core keeps a breakpoint as long as any enabled one is at its address.
    const bool enabled = std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](const auto& entry) {
        return entry.second.enabled != 0 && entry.second.address.location.address == pc;
    });
    if (enabled) {
        // The cast keeps the value, since VEPUBptSetHere lets no address above 32 bits into the
        // table.
        core_.addBreakpoint(static_cast<uint32_t>(pc));
    } else {
        core_.removeBreakpoint(static_cast<uint32_t>(pc));
    }
}

}  // namespace rv32
