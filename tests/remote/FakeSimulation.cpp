/*
 * Plays a multi-core target in memory: instructions do nothing but move a program counter forward
 * four bytes at a time. Continue and single step only record a request and wake the simulation;
 * the thread inside runUntilShutdown then calls execute on the cores, which moves the counter,
 * stores the new mode and reports it to the callbacks. Descriptive queries answer with records of
 * a fixed byte pattern, while memory, registers and breakpoints hold real state. Cores and
 * simulation each guard their state with their own mutex, and callbacks run with these locks
 * released.
 */
#include "FakeSimulation.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace nubix::test {

namespace {

constexpr uint32_t kInstructionBytes = 4;
// Ends a run that meets no breakpoint. The counter has then moved 4,000,000 bytes, and execute
// reports an ordinary stop with breakpoint 0.
constexpr uint32_t kMostInstructionsPerRun = 1'000'000;
// Caps the pattern lists: from start 0, a desired count of 5 yields 2 records and a desired count
// of 1 yields 1.
constexpr uint32_t kListLength = 2;

// Every byte of the record becomes 'a'.
template <class Record>
void pattern(Record& r) {
    // Overwriting an object with memset is defined only for trivially copyable types, so a record
    // that gains, say, a std::string member stops compiling here.
    static_assert(std::is_trivially_copyable_v<Record>);
    // A uint32_t member then reads 0x61616161 in either byte order. Character arrays get no
    // terminating zero, and a pointer member is unusable until fix replaces it.
    std::memset(static_cast<void*>(&r), 'a', sizeof r);
}

// Fills min(desired, two) records from start 0, each through pattern and then fix.
template <class Record, class Fix>
VEPUReturn_t patternList(uint32_t start, uint32_t desired, uint32_t* actual, Record* records, Fix fix) {
    *actual = start == 0 ? std::min(desired, kListLength) : 0;
    for (uint32_t i = 0; i < *actual; ++i) {
        pattern(records[i]);
        // Must follow pattern, which would otherwise wipe out the values set here.
        fix(records[i], i);
    }
    return VEPU_STATUS_OK;
}

template <class Record>
VEPUReturn_t patternList(uint32_t start, uint32_t desired, uint32_t* actual, Record* records) {
    return patternList(start, desired, actual, records, [](Record&, uint32_t) {});
}

// A failing target: every call answers "not supported" and leaves its out values alone.
class FailingTarget final : public UnsupportedVEPU {
public:
    // The null test comes first because a string_view cannot be built from a null pointer.
    RQInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t*) override {
        return name != nullptr && minRev == 0 && std::string_view(name) == VEPU::kInterfaceName ? this : nullptr;
    }
};

// Static storage keeps these pointers valid after VEPURegGetMap has handed them out.
const char* const kSymbols[] = {"s0", "symbol1"};

}  // namespace

VEPUReturn_t FakeCore::VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) {
    pattern(*features);
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUGetTargetInfo(VEPUTargetInfo_t* info) {
    pattern(*info);
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                         VEPUParameterInfo_t* params) {
    return patternList(start, desired, actual, params);
}

// The name is ignored, so an unknown one also gets a pattern record and an OK status.
VEPUReturn_t FakeCore::VEPUGetParameterInfo(const char*, VEPUParameterInfo_t* param) {
    pattern(*param);
    return VEPU_STATUS_OK;
}

// The call has no start index; passing 0 makes it answer with the first min(count, 2) values.
VEPUReturn_t FakeCore::VEPUGetParameterValues(uint32_t count, uint32_t* actual, VEPUParameterValue_t* values) {
    return patternList(0, count, actual, values);
}

VEPUReturn_t FakeCore::VEPUExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, VEPUExecMode_t* modes) {
    return patternList(start, desired, actual, modes);
}

VEPUReturn_t FakeCore::VEPUExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                              VEPUResetLevel_t* levels) {
    return patternList(start, desired, actual, levels);
}

VEPUReturn_t FakeCore::VEPUExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                             VEPUException_t* exceptions) {
    return patternList(start, desired, actual, exceptions);
}

VEPUReturn_t FakeCore::VEPUExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                             VEPUPipeStage_t* stages) {
    return patternList(start, desired, actual, stages);
}

VEPUReturn_t FakeCore::VEPUExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  VEPUPipeStageField_t* fields) {
    return patternList(start, desired, actual, fields);
}

VEPUReturn_t FakeCore::VEPURegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, VEPURegGroup_t* groups) {
    return patternList(start, desired, actual, groups);
}

// The first argument is ignored: the same two registers come back whatever it holds.
VEPUReturn_t FakeCore::VEPURegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                     VEPURegInfo_t* registers) {
    // The first register is compound with symbols, the second simple and shown as float.
    return patternList(start, desired, actual, registers, [](VEPURegInfo_t& r, uint32_t i) {
        r.details.type = i == 0 ? 1 : 0;
        r.display = i == 0 ? VEPU_REGTYPE_SYMBOL : VEPU_REGTYPE_FLOAT;
        // Has to agree with the length of kSymbols, since a reader walks symbols by this count.
        // The second register needs 0 and a null pointer in place of the pattern bytes.
        r.numSymbols = i == 0 ? 2 : 0;
        r.symbols = i == 0 ? kSymbols : nullptr;
    });
}

VEPUReturn_t FakeCore::VEPUMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                        VEPUMemSpaceInfo_t* spaces) {
    return patternList(start, desired, actual, spaces);
}

VEPUReturn_t FakeCore::VEPUMemGetBlocks(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                        VEPUMemBlockInfo_t* blocks) {
    return patternList(start, desired, actual, blocks);
}

VEPUReturn_t FakeCore::VEPUBptGetList(uint32_t start, uint32_t desired, uint32_t* actual, VEPUBptInfo_t* list) {
    std::lock_guard lock(mutex_);
    *actual = 0;
    uint32_t index = 0;
    for (const auto& [address, number] : breakpoints_) {
        // The index has to advance for skipped entries too, so it is incremented in the first
        // operand. With three breakpoints, start 1 and desired 1, the first is below start, the
        // second is copied and the third finds the list full.
        if (index++ < start || *actual >= desired) {
            continue;
        }
        VEPUBptInfo_t& info = list[(*actual)++];
        // Fields not assigned below keep the pattern; only the number and the address are real.
        pattern(info);
        info.bptNumber = number;
        // Replaces the pattern in the entire address, not just in the location set on the next
        // line.
        info.bptInfo.address = VEPUAddress_t{};
        info.bptInfo.address.location.address = address;
    }
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUBptRead(uint32_t, VEPUBptRequest_t* request) {
    pattern(*request);
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUGetCacheInfo(uint32_t, VEPUCacheInfo_t* info) {
    pattern(*info);
    return VEPU_STATUS_OK;
}

// Answers to one name at revision 0. The revision is written only on success, and actualRev may be
// null.
RQInterface* FakeCore::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    if (ifName == nullptr || minRev > 0 || std::string_view(ifName) != VEPU::kInterfaceName) {
        return nullptr;
    }
    if (actualRev != nullptr) {
        *actualRev = 0;
    }
    return this;
}

VEPUReturn_t FakeCore::VEPUXfaceAddCallback(VEPUCallbackObj* callback, const uint8_t*) {
    std::lock_guard lock(mutex_);
    callbacks_.push_back(callback);
    // Counts registrations over the core's lifetime; removing a callback does not lower it.
    ++callbacksAdded_;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUXfaceRemoveCallback(VEPUCallbackObj* callback) {
    std::lock_guard lock(mutex_);
    // Drops every entry for this pointer, so one removal undoes repeated additions. An unknown
    // pointer is still answered with OK.
    std::erase(callbacks_, callback);
    return VEPU_STATUS_OK;
}

// Returns a copy, which lets stopped walk the list without holding the mutex.
std::vector<VEPUCallbackObj*> FakeCore::callbacks() const {
    std::lock_guard lock(mutex_);
    return callbacks_;
}

size_t FakeCore::callbacksAdded() const {
    std::lock_guard lock(mutex_);
    return callbacksAdded_;
}

VEPUReturn_t FakeCore::VEPUMemWrite(VEPUAddress_t startAddress, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                    uint32_t* written, uint8_t) {
    // Widened before multiplying: 0x80000000 units of 2 bytes are 0x100000000 bytes, which would
    // wrap to 0 in 32 bits.
    const uint64_t bytes = uint64_t{units} * unitSize;
    const uint64_t address = startAddress.location.address;
    // Subtracting avoids an overflow in address + bytes, and the first test keeps the subtraction
    // from wrapping. An access ending exactly at kMemorySize passes; a longer one is refused
    // whole, with no partial write.
    if (address > kMemorySize || bytes > kMemorySize - address) {
        *written = 0;
        return VEPU_STATUS_IllegalArgument;
    }
    std::lock_guard lock(mutex_);
    std::memcpy(memory_.data() + address, data, bytes);
    *written = units;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUMemRead(VEPUAddress_t startAddress, uint32_t units, uint32_t unitSize, uint8_t* data,
                                   uint32_t* read, uint8_t) {
    const uint64_t bytes = uint64_t{units} * unitSize;
    const uint64_t address = startAddress.location.address;
    // Same range rule as in VEPUMemWrite; on failure the caller's buffer is left untouched.
    if (address > kMemorySize || bytes > kMemorySize - address) {
        *read = 0;
        return VEPU_STATUS_IllegalArgument;
    }
    std::lock_guard lock(mutex_);
    std::memcpy(data, memory_.data() + address, bytes);
    *read = units + 3;  // more than asked: the server must not believe it
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPURegWrite(uint32_t count, VEPUReg_t* regs, uint32_t* written, uint8_t) {
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
        // Numbers past the end wrap round: registers_.size() + 3 lands on register 3. Exactly four
        // bytes are copied, in host byte order.
        std::memcpy(&registers_[regs[i].regNumber % registers_.size()], regs[i].bytes, sizeof(uint32_t));
    }
    *written = count;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t) {
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(regs[i].bytes, &registers_[regs[i].regNumber % registers_.size()], sizeof(uint32_t));
    }
    *read = count;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* breakpointNumber) {
    std::lock_guard lock(mutex_);
    const uint32_t address = static_cast<uint32_t>(request->address.location.address);
    // try_emplace keeps an existing entry, so setting the same address twice returns the first
    // number and uses up no new one.
    auto [it, added] = breakpoints_.try_emplace(address, nextBreakpoint_);
    if (added) {
        ++nextBreakpoint_;
    }
    *breakpointNumber = it->second;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUBptClear(uint32_t breakpointId) {
    std::lock_guard lock(mutex_);
    // The map is keyed by address, so clearing by number has to scan the values. One clear removes
    // the breakpoint however often it was set; a number no longer present gives IllegalArgument.
    const auto erased = std::erase_if(breakpoints_, [&](const auto& b) { return b.second == breakpointId; });
    return erased != 0 ? VEPU_STATUS_OK : VEPU_STATUS_IllegalArgument;
}

// Takes only the entry point from the image and makes it the program counter; memory_ is not
// changed.
VEPUReturn_t FakeCore::VEPUExecLoadApplication(const char* filename, bool, bool, const char*) {
    // An ifstream cannot be built from a null pointer, hence the substitute. A file that cannot be
    // opened leaves image empty and fails the size test below.
    std::ifstream file(filename != nullptr ? filename : "", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr size_t kEntryOffset = 24;  // e_entry of a 32-bit image
    // The size test must come first, as it keeps the indexes here and in the loop in range: at
    // least 28 bytes are needed.
    if (image.size() < kEntryOffset + 4 || image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') {
        return VEPU_STATUS_GeneralError;
    }
    uint32_t entry = 0;
    // Assembles a little-endian value from its highest byte down: 00 10 00 80 at offsets 24 to 27
    // gives 0x80, 0x8000, 0x800010 and finally 0x80001000.
    for (int i = 3; i >= 0; --i) {
        entry = entry << 8 | image[kEntryOffset + static_cast<size_t>(i)];
    }
    // Taken only after reading and checking, so file access does not block the core and a failed
    // load leaves the counter as it was.
    std::lock_guard lock(mutex_);
    registers_[kPcRegister] = entry;
    return VEPU_STATUS_OK;
}

// The mode reads Run as soon as this returns, even if execute has not started. The inner scope
// frees the core's mutex before wake takes the simulation's, so the two are not held together.
VEPUReturn_t FakeCore::VEPUExecContinue() {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        mode_ = VEPU_EXECMODE_Run;
    }
    if (simulation != nullptr) {
        simulation->wake();
    }
    return VEPU_STATUS_OK;
}

// Withdraws a continue that execute has not yet picked up. A run in progress holds the mutex to
// its end, so a stop arriving then waits and finds running_ already false.
VEPUReturn_t FakeCore::VEPUExecStop() {
    std::lock_guard lock(mutex_);
    running_ = false;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUExecSingleStep(uint32_t instructionCount, bool, bool) {
    {
        std::lock_guard lock(mutex_);
        // Requests add up until execute collects them: steps of 2 and 3 become one move of 5 with
        // a single report. A count of 0 is taken as 1.
        pendingSteps_ += std::max<uint32_t>(instructionCount, 1);
    }
    if (simulation != nullptr) {
        simulation->wake();
    }
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeCore::VEPUExecGetMode(uint32_t* execMode) {
    std::lock_guard lock(mutex_);
    *execMode = mode_;
    return VEPU_STATUS_OK;
}

// Handles one kind of pending work and tells whether there was any, so the caller repeats it until
// it returns false. With steps and a continue both pending, the steps go first and the next call
// does the run.
bool FakeCore::execute() {
    uint32_t stopMode = VEPU_EXECMODE_Stop;
    uint32_t breakpoint = 0;
    {
        std::lock_guard lock(mutex_);
        if (pendingSteps_ > 0) {
            // Steps move the counter in one go without looking at breakpoints: 3 steps from 0x100
            // end at 0x10C.
            registers_[kPcRegister] += kInstructionBytes * pendingSteps_;
            pendingSteps_ = 0;
        } else if (running_) {
            running_ = false;
            for (uint32_t n = 0; n < kMostInstructionsPerRun; ++n) {
                // Advancing before the lookup lets a continue leave the breakpoint it stands on.
                // From 0x100 with breakpoints at 0x100 and 0x108, the run stops at 0x108 after two
                // instructions.
                registers_[kPcRegister] += kInstructionBytes;
                const auto hit = breakpoints_.find(registers_[kPcRegister]);
                if (hit != breakpoints_.end()) {
                    stopMode = VEPU_EXECMODE_Bpt;
                    breakpoint = hit->second;
                    break;
                }
            }
        } else {
            return false;
        }
        // Stored before the callbacks run, so a callback that asks for the mode already sees the
        // stop.
        mode_ = stopMode;
    }
    // Called outside the locked scope because stopped locks the mutex again through callbacks().
    stopped(stopMode, breakpoint);
    return true;
}

// Works on a snapshot, so a callback may add or remove callbacks meanwhile. Changes take effect
// from the next report, and the objects must live until this loop ends.
void FakeCore::stopped(uint32_t mode, uint32_t breakpoint) {
    for (VEPUCallbackObj* callback : callbacks()) {
        callback->modeChange(mode, breakpoint);
    }
}

FakeSimulation::FakeSimulation(size_t cores, bool failingTarget) {
    for (size_t i = 0; i < cores; ++i) {
        cores_.push_back(std::make_unique<FakeCore>("core" + std::to_string(i)));
        // A plain back pointer for wake; the simulation must stay at this address while its cores
        // are in use.
        cores_.back()->simulation = this;
    }
    if (failingTarget) {
        failing_ = std::make_unique<FailingTarget>();
    }
}

RQInterface* FakeSimulation::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name == nullptr || minRevision > 0) {
        return nullptr;
    }
    const std::string_view n(name);
    RQInterface* face = nullptr;
    if (n == VEPUSimulation::kInterfaceName) {
        // The cast selects the base through which the caller gets its RQInterface, so it has to
        // match the name asked for.
        face = static_cast<VEPUSimulation*>(this);
    } else if (n == VEPUBroker::kInterfaceName) {
        face = static_cast<VEPUBroker*>(this);
    } else if (n == hx::ComponentRegistry::kInterfaceName) {
        face = static_cast<hx::ComponentRegistry*>(this);
    }
    if (face != nullptr && revisionFound != nullptr) {
        *revisionFound = 0;
    }
    return face;
}

// Destroys nothing: it counts the call and may request shutdown. Once set, shutdown_ survives a
// later Release(false).
void FakeSimulation::Release(bool shutdown) {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
        shutdown_ = shutdown_ || shutdown;
    }
    work_.notify_all();
}

void FakeSimulation::AddCallbackObject(VEPUSimulationCallback* callback) {
    std::lock_guard lock(mutex_);
    simulationCallbacks_.push_back(callback);
}

void FakeSimulation::RemoveCallbackObject(VEPUSimulationCallback* callback) {
    std::lock_guard lock(mutex_);
    std::erase(simulationCallbacks_, callback);
}

// An id is a position: cores come first, then the failing target if there is one. With two cores
// and a failing target, start 1 and desired 5 give ids 1 and 2. Start 3 gives an empty list with
// OK, start 4 an error.
VEPUReturn_t FakeSimulation::GetTargetInfos(uint32_t startIndex, uint32_t desired, VEPUTargetInfo_t* infos,
                                            uint32_t* actual) {
    *actual = 0;
    const size_t targets = cores_.size() + (failing_ != nullptr ? 1 : 0);
    if (startIndex > targets) {
        return VEPU_STATUS_IllegalArgument;
    }
    for (size_t i = startIndex; i < targets && *actual < desired; ++i) {
        VEPUTargetInfo_t& info = infos[(*actual)++];
        info.id = static_cast<uint32_t>(i);
        const bool core = i < cores_.size();
        copyToField(info.targetName, core ? "FakeCore" : "FailingTarget");
        copyToField(info.instanceName, core ? cores_[i]->name : "failing");
        copyToField(info.description, core ? "a core for tests" : "a target that supports nothing");
        info.executesSoftware = 1;
    }
    return VEPU_STATUS_OK;
}

RQInterface* FakeSimulation::GetTarget(uint32_t targetID) {
    std::lock_guard lock(mutex_);
    // Tested before the range check, which would reject this id because it lies just past the
    // cores.
    if (failing_ != nullptr && targetID == cores_.size()) {
        return static_cast<VEPU*>(failing_.get());
    }
    if (targetID >= cores_.size() || dropped_.count(targetID) != 0) {
        return nullptr;
    }
    return static_cast<VEPU*>(cores_[targetID].get());
}

// Makes GetTarget return null for this core. The core is not destroyed: it stays in
// GetTargetInfos, and pointers obtained earlier remain valid.
void FakeSimulation::dropTarget(size_t index) {
    std::lock_guard lock(mutex_);
    dropped_.insert(index);
}

VEPUReturn_t FakeSimulation::GetSimulationFactories(uint32_t, uint32_t, VEPUSimulationFactory**, uint32_t* actual) {
    *actual = 0;
    return VEPU_STATUS_OK;
}

VEPUReturn_t FakeSimulation::GetSimulationInfos(uint32_t startIndex, uint32_t desired, VEPUSimulationInfo_t* infos,
                                                uint32_t* actual) {
    *actual = 0;
    if (startIndex == 0 && desired > 0) {
        // Must be the id that SelectSimulation accepts.
        infos[0].id = 1;
        copyToField(infos[0].name, "fake");
        *actual = 1;
    }
    return VEPU_STATUS_OK;
}

// A wrong id returns null before any callback is stored. Either callback may be null; the others
// are kept as plain pointers, so their owners must keep them alive.
VEPUSimulation* FakeSimulation::SelectSimulation(uint32_t id, VEPUErrorCallback* errorCallback,
                                                 VEPUSimulationCallback* simulationCallback, const uint8_t*) {
    if (id != 1) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    if (errorCallback != nullptr) {
        errorCallbacks_.push_back(errorCallback);
    }
    if (simulationCallback != nullptr) {
        simulationCallbacks_.push_back(simulationCallback);
    }
    return this;
}

RQInterface* FakeSimulation::findComponent(const char* name) {
    return name != nullptr && std::string_view(name) == "vepuSimulation" ? static_cast<VEPUSimulation*>(this) : nullptr;
}

void FakeSimulation::wake() {
    {
        std::lock_guard lock(mutex_);
        // The flag preserves a wake that arrives while the worker is busy with the cores; a
        // notification alone would be lost because nobody is waiting.
        woken_ = true;
    }
    work_.notify_all();
}

void FakeSimulation::reportError(const char* message) {
    std::vector<VEPUErrorCallback*> callbacks;
    {
        std::lock_guard lock(mutex_);
        callbacks = errorCallbacks_;  // the engine calls a copy, and cannot take an error callback back
    }
    for (VEPUErrorCallback* callback : callbacks) {
        callback->Error(1, 2, VEPU_NO_PARAMETER_ID, message);
    }
}

// Blocks the calling thread, which becomes the one that executes the cores and delivers their mode
// changes.
void FakeSimulation::runUntilShutdown() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return woken_ || shutdown_; });
            // Shutdown wins over a wake that came with it, so work still pending then is not
            // executed.
            if (shutdown_) {
                return;
            }
            // Cleared before the cores run. Clearing it afterwards could erase a wake for a core
            // already passed in this round.
            woken_ = false;
        }
        for (auto& core : cores_) {
            // Drains the core, including work its own callbacks request. The simulation's mutex is
            // free here, so these callbacks can call wake or GetTarget; a shutdown is noticed only
            // after the round.
            while (core->execute()) {
            }
        }
    }
}

int FakeSimulation::releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

bool FakeSimulation::shutdownRequested() const {
    std::lock_guard lock(mutex_);
    return shutdown_;
}

}  // namespace nubix::test
