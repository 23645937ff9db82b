/*
 * Answers a debugger's calls for one target: describes its parameters, modes, registers and
 * memory, and reads or changes its state through the model's interfaces. Operations pass a lambda
 * to direct or marshal, which turn exceptions into GeneralError and a stored text that
 * VEPUXfaceGetError hands out. A marshalled lambda receives the interfaces from a ModelCall that
 * lasts as long as it runs. Batches of registers, parameters and memory units are handled in order
 * up to the first failure, with no rollback. The state itself lives in the target, with separate
 * mutexes for general state, parameters, registers and memory.
 */
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/TargetReport.h"
#include "Framework/dov/VEPUDisassembler.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/process/AsyncEvent.h"
#include "support/util/StringUtils.h"
#include "support/util/VEPUParameterValue.h"

// The VEPU interface of a model-side target. Operations that read or change the model's state run on the simulation
// thread when the caller is not synchronous with it; the others answer from the description on the caller's thread.

namespace dov {

using nubix::VEPUReturn_t;

namespace {

// Reported in the features only; nothing here counts breakpoints against it.
constexpr uint32_t kBreakpointsAvailable = 128;
constexpr uint32_t kValueBits = 8 * nubix::VEPU_REGISTER_VALUE_SIZE;
// The step of offset128: a text longer than one register value is read in pieces of this size.
constexpr size_t kChunkBytes = nubix::VEPU_REGISTER_VALUE_SIZE;

// Depth of marshalled bodies on this thread: an operation called from inside one (the loader's writes) runs directly,
// because the engine may hold its lock around the body.
thread_local int t_marshalledDepth = 0;

// A marshalled operation; it keeps TargetBusy unless it ran.
class Runnable : public hx::Runnable {
public:
    explicit Runnable(std::function<VEPUReturn_t()> body) : m_body(std::move(body)) {}
    void run() override { m_result = m_body(); }
    VEPUReturn_t result() const { return m_result; }

private:
    std::function<VEPUReturn_t()> m_body;
    VEPUReturn_t m_result = nubix::VEPU_STATUS_TargetBusy;
};

// Bit 0 is the lowest bit of byte 0. Bit 10 is found in byte 1 (10 / 8) at place 2 (10 % 8).
bool getBit(const uint8_t* value, uint32_t bit) {
    return ((value[bit / 8] >> (bit % 8)) & 1) != 0;
}

// Uses the numbering of getBit and leaves the other bits of the byte alone: for bit 10 the mask is
// 4, applied to byte 1.
void setBit(uint8_t* value, uint32_t bit, bool on) {
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    value[bit / 8] = static_cast<uint8_t>(on ? value[bit / 8] | mask : value[bit / 8] & ~mask);
}

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
// Only four bytes are written, so the caller must have cleared the rest of a register value.
void storeU32(uint8_t* value, uint32_t number) {
    for (int i = 0; i < 4; ++i) {
        value[i] = static_cast<uint8_t>(number >> (8 * i));
    }
}

// The inverse of storeU32; bytes after the fourth are not looked at.
uint32_t loadU32(const uint8_t* value) {
    uint32_t number = 0;
    for (int i = 0; i < 4; ++i) {
        number |= static_cast<uint32_t>(value[i]) << (8 * i);
    }
    return number;
}

// The list pattern: copies records [start, start + desired) of list, as far as they exist.
template <class Record, class List, class Copy>
VEPUReturn_t listOut(const List& list, uint32_t start, uint32_t desired, uint32_t* actual, Record* out, Copy copy) {
    if (actual == nullptr || out == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actual = 0;
    // A start at or past the end is an empty result, not an error, so a caller can page through a
    // list until it gets 0 records. The test also keeps the subtraction below from wrapping.
    if (start >= list.size()) {
        return nubix::VEPU_STATUS_OK;
    }
    // With 5 records, start 3 and desired 10, this is min(10, 2) = 2. The copies are made in
    // ascending order, which VEPUExecGetResetLevels relies on for its numbering.
    const size_t count = std::min<size_t>(desired, list.size() - start);
    for (size_t i = 0; i < count; ++i) {
        copy(out[i], list[start + i]);
    }
    *actual = static_cast<uint32_t>(count);
    return nubix::VEPU_STATUS_OK;
}

// The severity is the same for each error; whether the operation failed is told by the status
// returned along with it.
void fillError(nubix::VEPUFactoryErrorMessage_t& error, uint32_t code, uint32_t id, const std::string& message) {
    error.errorCode = code;
    error.erroneousParameterId = id;
    nubix::copyToField(error.message, message);
    error.severity = nubix::VEPUFACT_SEVERITY_WARNING;
}

}  // namespace

// Keeps no state but a reference to its target, which must therefore outlive it. Operations
// answered with CmdNotSupported right in the class leave their output arguments untouched.
class DovVEPUImpl : public nubix::VEPU {
public:
    explicit DovVEPUImpl(DovVEPUTargetImpl& target) : t(target) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override;
    VEPUReturn_t VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                   char* errorMessage) override;
    VEPUReturn_t VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t* enableFlags) override;
    VEPUReturn_t VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) override;
    VEPUReturn_t VEPUXfaceBypass(uint32_t, const char*, uint32_t, char*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* targetInfo) override;
    VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                   nubix::VEPUParameterInfo_t* params) override;
    VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) override;
    VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                        nubix::VEPUParameterValue_t* paramValuesOut) override;
    VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                   nubix::VEPUFactoryErrorMessage_t* error) override;
    VEPUReturn_t VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes, uint32_t* actualNumOfModes,
                                  nubix::VEPUExecMode_t* execModes) override;
    VEPUReturn_t VEPUExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                        uint32_t* actualNumOfResetLevels,
                                        nubix::VEPUResetLevel_t* resetLevels) override;
    // Run control goes through direct, so a request made while the simulation runs, such as a
    // stop, does not depend on the simulation thread picking up a Runnable first.
    VEPUReturn_t VEPUExecSetMode(uint32_t execMode) override {
        return direct("VEPUExecSetMode", [&] { return t.execSetMode(execMode); });
    }
    VEPUReturn_t VEPUExecGetMode(uint32_t* execMode) override {
        return direct("VEPUExecGetMode", [&] { return t.execGetMode(execMode); });
    }
    VEPUReturn_t VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) override {
        return direct("VEPUExecSingleStep", [&] {
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUExecSingleStep(%u)", instructionCount);
            return t.execSingleStep(instructionCount, stepCycle, stepOver);
        });
    }
    VEPUReturn_t VEPUExecReset(uint32_t resetLevel) override {
        return direct("VEPUExecReset", [&] {
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUExecReset(%u)", resetLevel);
            return t.execReset(resetLevel);
        });
    }
    VEPUReturn_t VEPUExecContinue() override {
        return direct("VEPUExecContinue", [&] { return t.execContinue(); });
    }
    VEPUReturn_t VEPUExecStop() override {
        return direct("VEPUExecStop", [&] { return t.execStop(); });
    }
    VEPUReturn_t VEPUExecGetExceptions(uint32_t, uint32_t, uint32_t*, nubix::VEPUException_t*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUExecAssertException(uint32_t, uint32_t) override { return nubix::VEPU_STATUS_CmdNotSupported; }
    VEPUReturn_t VEPUExecGetPipeStages(uint32_t, uint32_t, uint32_t*, nubix::VEPUPipeStage_t*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, nubix::VEPUPipeStageField_t*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override;
    VEPUReturn_t VEPUExecUnloadApplication(const char* filename) override {
        return direct("VEPUExecUnloadApplication", [&] { return t.execUnloadApplication(filename); });
    }
    VEPUReturn_t VEPUExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                               uint32_t* actualNumberOfApplications, char* filenamesOut,
                                               uint32_t filenameLength, char* parametersOut,
                                               uint32_t parametersLength) override;
    VEPUReturn_t VEPUGetInstructionCount(uint64_t& instructionCount) override;
    VEPUReturn_t VEPUGetCycleCount(uint64_t& cycleCount, bool systemCycles) override;
    VEPUReturn_t VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups, uint32_t* actualNumOfRegGroups,
                                  nubix::VEPURegGroup_t* regGroups) override;
    VEPUReturn_t VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                               uint32_t* actualNumOfRegisters, nubix::VEPURegInfo_t* registers) override;
    VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                    uint32_t* actualNumOfComponents, uint32_t* components) override;
    VEPUReturn_t VEPURegWrite(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                              uint8_t doSideEffects) override;
    VEPUReturn_t VEPURegRead(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numRegsRead,
                             uint8_t doSideEffects) override;
    uint64_t VEPUGetPC(bool* is_virtual) override;
    uint64_t VEPUGetPC() override;
    VEPUReturn_t VEPUGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                  uint32_t* actualNumOfMemSpaces, nubix::VEPUMemSpaceInfo_t* memSpaces) override;
    VEPUReturn_t VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                  uint32_t* actualNumOfMemBlocks, nubix::VEPUMemBlockInfo_t* memBlocks) override;
    VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                              const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                             uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                nubix::VEPUBptInfo_t* breakpoints) override {
        return direct("VEPUBptGetList", [&] {
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUBptGetList(%u, %u, %p, %p)", startIndex,
                            desiredNumOfBpts, static_cast<void*>(actualNumOfBpts), static_cast<void*>(breakpoints));
            return t.bptGetList(startIndex, desiredNumOfBpts, actualNumOfBpts, breakpoints);
        });
    }
    VEPUReturn_t VEPUBptRead(uint32_t breakpointId, nubix::VEPUBptRequest_t* requestOut) override {
        return direct("VEPUBptRead", [&] {
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUBptRead(%u, %p)", breakpointId,
                            static_cast<void*>(requestOut));
            return t.bptRead(breakpointId, requestOut);
        });
    }
    VEPUReturn_t VEPUBptSet(const nubix::VEPUBptRequest_t* request, uint32_t* breakpointNumber) override {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUBptSet(%p, %p)", static_cast<const void*>(request),
                        static_cast<void*>(breakpointNumber));
        // Setting and clearing hand the model's interfaces to the target and are therefore
        // marshalled. Listing, reading and configuring breakpoints do without them and stay on the
        // caller's thread.
        return marshal("VEPUBptSet",
                       [&](const ModelInterfaces& ifs) { return t.bptSet(ifs, request, breakpointNumber); });
    }
    VEPUReturn_t VEPUBptClear(uint32_t breakpointId) override {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUBptClear(%u)", breakpointId);
        return marshal("VEPUBptClear", [&](const ModelInterfaces& ifs) { return t.bptClear(ifs, breakpointId); });
    }
    VEPUReturn_t VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) override {
        return direct("VEPUBptConfigure", [&] {
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUBptConfigure(%u, %u)", breakpointId,
                            configuration);
            return t.bptConfigure(breakpointId, configuration);
        });
    }
    VEPUReturn_t VEPUGetCacheInfo(uint32_t, nubix::VEPUCacheInfo_t*) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUCacheRead(nubix::VEPUAddress_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*,
                               uint8_t) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t VEPUCacheWrite(nubix::VEPUAddress_t, uint32_t, const uint8_t*, const uint8_t*, const bool*,
                                const bool*, uint32_t*, uint8_t) override {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    nubix::VEPUDisassembler* VEPUGetDisassembler() override;
    // No translation is done in either direction: whatever the input, the result is a
    // value-initialised address.
    nubix::VEPUAddress_t VEPUVirtualToPhysical(nubix::VEPUAddress_t) override { return {}; }
    nubix::VEPUAddress_t VEPUPhysicalToVirtual(nubix::VEPUAddress_t) override { return {}; }

private:
    // Runs body with the model's interfaces as the call sees them, turning an exception into GeneralError with its
    // text as the error.
    template <class Body>
    VEPUReturn_t guarded(const char* operation, Body& body) {
        // The ModelCall is a local of the try block, so the interfaces passed to body are covered
        // until body has returned. Exceptions are caught on the thread that ran the body and never
        // travel through the engine that called it.
        try {
            DovVEPUTargetImpl::ModelCall call(t);
            return body(call.ifs());
        } catch (const std::exception& e) {
            // The text goes in as an argument, not as the format, so a percent sign in an
            // exception's message is not taken for a conversion.
            t.setError(operation, "%s", e.what());
        } catch (...) {
            t.setError(operation, "%s", "unknown exception");
        }
        return nubix::VEPU_STATUS_GeneralError;
    }

    // An operation on model state: on the simulation thread unless the caller is synchronous with it.
    template <class Body>
    VEPUReturn_t marshal(const char* operation, Body body) {
        // Refers to the operation name, the body and the caller's arguments by reference, and the
        // Runnable made from it lies on this stack. So runRunnable must be done with it when it
        // returns.
        auto run = [&]() -> VEPUReturn_t {
            // Counted on the thread that runs the body, which need not be the caller's: an
            // operation called from inside the body looks at this same counter. The destructor
            // below lowers it on exceptions as well.
            ++t_marshalledDepth;
            struct Depth {
                ~Depth() { --t_marshalledDepth; }
            } depth;
            return guarded(operation, body);
        };
        DebugLayer* layer = t.layer();
        // The body runs directly without a debug layer, inside another marshalled body, or when
        // the engine does not call for proxying. For example, a memory write made by the loader
        // inside VEPUExecLoadApplication finds a depth of 1 and is not handed over a second time.
        if (layer != nullptr && t_marshalledDepth == 0 && layer->services().getProxyingOK()) {
            Runnable runnable(run);
            const VEPUReturn_t status = layer->services().runRunnable(runnable);
            // A failed handover returns the engine's status. If the handover reports OK although
            // the body did not run, the Runnable still answers TargetBusy.
            return status != nubix::VEPU_STATUS_OK ? status : runnable.result();
        }
        return run();
    }

    // An operation on the caller's thread.
    template <class Body>
    VEPUReturn_t direct(const char* operation, Body body) {
        // Takes no ModelCall, so a body that depends on the model being there has to make its own,
        // as VEPUXfaceAddCallback and VEPURegGetMap do.
        try {
            return body();
        } catch (const std::exception& e) {
            t.setError(operation, "%s", e.what());
        } catch (...) {
            t.setError(operation, "%s", "unknown exception");
        }
        return nubix::VEPU_STATUS_GeneralError;
    }

    VEPUReturn_t regRead(const ModelInterfaces& ifs, uint32_t count, nubix::VEPUReg_t* regs, uint32_t* done);
    VEPUReturn_t regWrite(const ModelInterfaces& ifs, uint32_t count, nubix::VEPUReg_t* regs, uint32_t* done);
    // The top-level register of reg and reg's bit position in it; false when reg reaches beyond its 128 bits.
    bool locate(uint32_t reg, uint32_t& top, uint32_t& position, uint32_t& width) const;
    VEPUReturn_t memAccess(const ModelInterfaces& ifs, bool write, nubix::VEPUAddress_t address, uint32_t units,
                           uint32_t unitSize, uint8_t* data, uint32_t* done);
    VEPUDisassembler* disassembler();

    DovVEPUTargetImpl& t;
};

std::unique_ptr<nubix::VEPU> makeTargetVEPU(DovVEPUTargetImpl& target) {
    return std::make_unique<DovVEPUImpl>(target);
}

// ---- interface ----

nubix::RQInterface* DovVEPUImpl::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    try {
        // The disassembler is created on first demand. Asking for its interface makes and
        // registers it, so that the lookup below can find it.
        if (name != nullptr && std::strcmp(name, nubix::VEPUDisassembler::kInterfaceName) == 0) {
            disassembler();
        }
        nubix::RQInterface* found = t.m_ifs_registry.ObtainInterface(name, minRevision, revisionFound);
        // The warning is given only for the main interface and only for a revision other than 0;
        // other failed lookups just return null.
        if (found == nullptr && name != nullptr && std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 &&
            minRevision != 0) {
            t.warning(
                "ObtainInterface(): newer revision %u of interface %s requested than available (%u), you need a newer "
                "release of this model to work with this Zyn Models release",
                minRevision, hx::quoteCString(name).c_str(), 0u);
        }
        return found;
    } catch (...) {
        return nullptr;
    }
}

// Makes the disassembler at most once per target and keeps it there. The first locked block looks
// for an existing one, the construction runs without m_state_mutex, and the second locked block
// checks again: when two threads built one each, the first to store wins and the other's object is
// dropped on return.
VEPUDisassembler* DovVEPUImpl::disassembler() {
    DovVEPUTargetImpl::ModelCall call(t);
    {
        std::lock_guard lock(t.m_state_mutex);
        // Without a disassembly interface the answer is null even if a disassembler was made
        // earlier, so it is not handed out once the call no longer sees that interface.
        if (t.m_disassembler || call.ifs().disass == nullptr) {
            return call.ifs().disass != nullptr ? t.m_disassembler.get() : nullptr;
        }
    }
    auto made = std::make_unique<VEPUDisassembler>(t.m_disass_modes, *call.ifs().disass, t.m_simcontrol, t.m_reports);
    std::lock_guard lock(t.m_state_mutex);
    if (!t.m_disassembler) {
        t.m_disassembler = std::move(made);
        // Registered in the same locked step that stores it, so the registry gets one pointer
        // only, and the target's member keeps the object behind it alive.
        t.m_ifs_registry.RegisterInterface(nubix::VEPUDisassembler::kInterfaceName, 0, t.m_disassembler.get());
    }
    return t.m_disassembler.get();
}

nubix::VEPUDisassembler* DovVEPUImpl::VEPUGetDisassembler() {
    try {
        return disassembler();
    } catch (...) {
        return nullptr;
    }
}

VEPUReturn_t DovVEPUImpl::VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) {
    return direct("VEPUXfaceGetFeatures", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUXfaceGetFeatures(%p)", static_cast<void*>(features));
        if (features == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        *features = t.m_features;
        // The counts in the stored description are replaced by the sizes of the tables, so they
        // agree with what the listing operations return.
        features->nrRegisterGroups = static_cast<uint32_t>(t.m_groups.size());
        // Each kind of breakpoint follows from what the target has. One with register groups and
        // memory spaces that executes no software gets the register and memory bits but not the
        // program bit.
        uint16_t handled = 0;
        if (!t.m_groups.empty()) {
            handled |= nubix::VEPU_TARGET_FEATURE_BPT_REGISTER;
        }
        if (t.m_target_info.executesSoftware != 0) {
            handled |= nubix::VEPU_TARGET_FEATURE_BPT_PROGRAM;
        }
        if (!t.m_spaces.empty()) {
            handled |= nubix::VEPU_TARGET_FEATURE_BPT_MEMORY;
        }
        features->handledBreakpoints = handled;
        features->nrBreakpointsAvailable = kBreakpointsAvailable;
        {
            std::lock_guard lock(t.m_state_mutex);
            // A target that handles breakpoints must list the Bpt mode, so it is added here if it
            // is absent. Search and insertion share one lock, which keeps two queries from adding
            // it twice, and nrExecModes is read afterwards so that it includes the addition.
            const bool hasBpt = std::any_of(t.m_exec_modes.begin(), t.m_exec_modes.end(),
                                            [](const auto& mode) { return mode.number == nubix::VEPU_EXECMODE_Bpt; });
            if (handled != 0 && !hasBpt) {
                nubix::VEPUExecMode_t& mode = t.m_exec_modes.emplace_back();
                mode.number = nubix::VEPU_EXECMODE_Bpt;
                nubix::copyToField(mode.name, "Bpt");
            }
            features->nrExecModes = static_cast<uint32_t>(t.m_exec_modes.size());
        }
        features->nrMemSpaces = static_cast<uint32_t>(t.m_spaces.size());
        return nubix::VEPU_STATUS_OK;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                            char* errorMessage) {
    if (actualMessageLength == nullptr || errorMessage == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actualMessageLength = 0;
    // Without this check, maxMessageLength - 1 below would wrap round to the largest uint32_t and
    // lift the limit on the copy.
    if (maxMessageLength == 0) {
        return nubix::VEPU_STATUS_BufferSize;
    }
    std::lock_guard lock(t.m_state_mutex);
    // One byte is kept for the terminator, which the reported length includes. The text "abc" with
    // a buffer of 3 gives "ab", length 3, and the text is kept; with a buffer of 4 it gives "abc",
    // length 4, and the text is cleared. With no error stored, the result is an empty string of
    // length 1.
    const size_t copied = std::min<size_t>(t.m_last_error.size(), maxMessageLength - 1);
    std::memcpy(errorMessage, t.m_last_error.data(), copied);
    errorMessage[copied] = '\0';
    *actualMessageLength = static_cast<uint32_t>(copied + 1);
    // A text cut to the buffer stays for the caller's retry with a larger one; a whole one is handed out once.
    if (copied == t.m_last_error.size()) {
        t.m_last_error.clear();
    }
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUImpl::VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t* enableFlags) {
    return direct("VEPUXfaceAddCallback", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUXfaceAddCallback(%p)", static_cast<void*>(callback));
        if (callback == nullptr || enableFlags == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        DovVEPUTargetImpl::ModelCall call(t);
        if (!call.live()) {
            return nubix::VEPU_STATUS_OK;  // a target without model sends nothing
        }
        // The number of flags is fixed by TargetCallbackFlags and not passed by the caller, so
        // enableFlags must point to at least flags.size() bytes.
        TargetCallbackFlags flags{};
        std::copy(enableFlags, enableFlags + flags.size(), flags.begin());
        t.m_callbacks.add(callback, flags);
        return nubix::VEPU_STATUS_OK;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) {
    return direct("VEPUXfaceRemoveCallback", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUXfaceRemoveCallback(%p)",
                        static_cast<void*>(callback));
        if (callback == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        // Unlike adding, removing asks for no live model, so a callback can still be taken out
        // after the model has gone.
        t.m_callbacks.remove(callback);
        return nubix::VEPU_STATUS_OK;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* targetInfo) {
    return direct("VEPUGetTargetInfo", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUGetTargetInfo(%p)", static_cast<void*>(targetInfo));
        if (targetInfo == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        // The manager renumbers its records at the end of elaboration, under its own lock.
        DebugLayer* layer = t.layer();
        // The manager's record is preferred. The target's own description serves while it is not
        // registered, when there is no debug layer, or when the manager does not answer with OK.
        if (!t.m_registered || layer == nullptr ||
            layer->targetManager().vepuExecPortGetTargetInfo(this, targetInfo) != nubix::VEPU_STATUS_OK) {
            *targetInfo = t.m_target_info;
        }
        // Set whichever source was used, so that the count matches the table VEPUGetParameters
        // lists.
        targetInfo->numberOfParameters = static_cast<uint32_t>(t.m_params.size());
        return nubix::VEPU_STATUS_OK;
    });
}

// ---- parameters ----

VEPUReturn_t DovVEPUImpl::VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                            uint32_t* actualNumOfParams, nubix::VEPUParameterInfo_t* params) {
    return direct("VEPUGetParameters", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUGetParameters(%u, %u, %p, %p)", startIndex,
                        desiredNumOfParams, static_cast<void*>(actualNumOfParams), static_cast<void*>(params));
        return listOut(t.m_params, startIndex, desiredNumOfParams, actualNumOfParams, params,
                       [](auto& out, const auto& in) { out = in; });
    });
}

VEPUReturn_t DovVEPUImpl::VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) {
    return direct("VEPUGetParameterInfo", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUGetParameterInfo(%s, %p)",
                        hx::quoteCString(parameterName != nullptr ? parameterName : "").c_str(),
                        static_cast<void*>(param));
        if (parameterName == nullptr || param == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        // The map holds positions in m_params, not records. The operations on values use a
        // parameter's ID as such a position too, which is why they test it against the size of the
        // table.
        auto it = t.m_param_by_name.find(parameterName);
        if (it == t.m_param_by_name.end()) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        *param = t.m_params[it->second];
        return nubix::VEPU_STATUS_OK;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                 nubix::VEPUParameterValue_t* paramValuesOut) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUGetParameterValues(%u, %p, %p)", parameterCount,
                    static_cast<void*>(actualNumOfParamsRead), static_cast<void*>(paramValuesOut));
    if (actualNumOfParamsRead == nullptr || paramValuesOut == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actualNumOfParamsRead = 0;
    // The array is both input and output: the caller fills in each parameterID, and the type and
    // value come back in the same element.
    return marshal("VEPUGetParameterValues", [&](const ModelInterfaces& ifs) {
        if (ifs.params == nullptr) {
            return nubix::VEPU_STATUS_CmdNotSupported;
        }
        // The count is set to i at the top of each round, so a return from inside the loop reports
        // the elements already done. With three requests and an invalid third ID, the result is
        // IllegalArgument with a count of 2, and the first two values are valid.
        for (uint32_t i = 0; i < parameterCount; ++i) {
            nubix::VEPUParameterValue_t& value = paramValuesOut[i];
            *actualNumOfParamsRead = i;
            if (value.parameterID >= t.m_params.size()) {
                return nubix::VEPU_STATUS_IllegalArgument;
            }
            const nubix::VEPUParameterInfo_t& param = t.m_params[value.parameterID];
            const std::string name(nubix::fieldText(param.name));
            std::string text;
            bool ok = false;
            {
                // Held for the model's call alone. Reading and setting parameters share this
                // mutex, so the two do not overlap inside the model.
                std::lock_guard lock(t.m_params_mutex);
                ok = ifs.params->get_parameter(name, text);
            }
            if (!ok) {
                t.setError("VEPUGetParameterValues", "error while getting parameter %s",
                           hx::quoteCString(name).c_str());
                return nubix::VEPU_STATUS_GeneralError;
            }
            // The type comes from the description, not from the caller, and is set before the
            // model's text is converted into the element.
            value.dataType = param.dataType;
            if (hx::stringToVEPUParameterValue(value, text) != nubix::VEPU_STATUS_OK) {
                t.setError("VEPUGetParameterValues", "parameter %s: invalid value %s", hx::quoteCString(name).c_str(),
                           hx::quoteCString(text).c_str());
                return nubix::VEPU_STATUS_GeneralError;
            }
        }
        *actualNumOfParamsRead = parameterCount;
        return nubix::VEPU_STATUS_OK;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                            nubix::VEPUFactoryErrorMessage_t* error) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUSetParameters(%u, %p, %p)", parameterCount,
                    static_cast<const void*>(parameters), static_cast<void*>(error));
    if (error == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // An empty request succeeds even with a null array, and leaves the error record as it is.
    if (parameterCount == 0) {
        return nubix::VEPU_STATUS_OK;
    }
    if (parameters == nullptr) {
        fillError(*error, nubix::VEPUFACT_ERROR_ParameterError, nubix::VEPU_NO_PARAMETER_ID,
                  "argument 'parameters' must not be NULL");
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    return marshal("VEPUSetParameters", [&](const ModelInterfaces& ifs) {
        if (ifs.params == nullptr) {
            fillError(*error, nubix::VEPUFACT_ERROR_ParameterError, nubix::VEPU_NO_PARAMETER_ID, "internal error");
            return nubix::VEPU_STATUS_CmdNotSupported;
        }
        VEPUReturn_t status = nubix::VEPU_STATUS_OK;
        // Declared outside the loop because the number of parameters set is needed after it. There
        // is no rollback: when the second of three is refused, the first stays set, the error
        // names the second's ID, and the third is not tried.
        uint32_t i = 0;
        for (; i < parameterCount; ++i) {
            const nubix::VEPUParameterValue_t& value = parameters[i];
            if (value.parameterID >= t.m_params.size()) {
                fillError(*error, nubix::VEPUFACT_ERROR_InvalidParameterId, value.parameterID,
                          "invalid parameter ID " + std::to_string(value.parameterID) +
                              " (note that the parameter IDs reported by VEPUFactory::GetParameters() "
                              "can not be used for VEPU::VEPUSetParameters(), instead the ones reported by "
                              "VEPU::VEPUGetparameters() of the same VEPU interface must be used)\n");
                status = nubix::VEPU_STATUS_IllegalArgument;
                break;
            }
            const nubix::VEPUParameterInfo_t& param = t.m_params[value.parameterID];
            nubix::VEPUFactoryErrorMessage_t check;
            std::string text;
            // The value is checked against the description and turned into text before the model
            // sees it, as set_parameter takes text. Both kinds of failure give the caller the same
            // message; the details in check are not passed on.
            if (!hx::checkVEPUParameterValue(param, value, check) ||
                hx::vepuParameterValueToString(value, text) != nubix::VEPU_STATUS_OK) {
                fillError(*error, nubix::VEPUFACT_ERROR_InvalidValue, value.parameterID, "invalid parameter value");
                status = nubix::VEPU_STATUS_IllegalArgument;
                break;
            }
            bool ok = false;
            {
                std::lock_guard lock(t.m_params_mutex);
                ok = ifs.params->set_parameter(std::string(nubix::fieldText(param.name)), text);
            }
            if (!ok) {
                fillError(*error, nubix::VEPUFACT_ERROR_ParameterError, value.parameterID,
                          "error while setting parameter");
                status = nubix::VEPU_STATUS_IllegalArgument;
                break;
            }
        }
        // Sent after a partial success too, because the values the debugger shows for the
        // parameters already set are out of date.
        if (i > 0) {
            t.notifyRefresh(nubix::VEPU_REFRESH_Parameters);
        }
        return status;
    });
}

// ---- execution ----

VEPUReturn_t DovVEPUImpl::VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                           uint32_t* actualNumOfModes, nubix::VEPUExecMode_t* execModes) {
    return direct("VEPUExecGetModes", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUExecGetModes(%u, %u, %p, %p)", startModeIndex,
                        desiredNumOfModes, static_cast<void*>(actualNumOfModes), static_cast<void*>(execModes));
        // The mode list can grow while the target is in use, since VEPUXfaceGetFeatures may append
        // to it; the lock keeps the copy from running over a vector being reallocated.
        std::lock_guard lock(t.m_state_mutex);
        return listOut(t.m_exec_modes, startModeIndex, desiredNumOfModes, actualNumOfModes, execModes,
                       [](auto& out, const auto& in) { out = in; });
    });
}

VEPUReturn_t DovVEPUImpl::VEPUExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                 uint32_t* actualNumOfResetLevels,
                                                 nubix::VEPUResetLevel_t* resetLevels) {
    return direct("VEPUExecGetResetLevels", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUExecGetResetLevels(%u, %u, %p, %p)",
                        startResetLevelIndex, desiredNumOfResetLevels, static_cast<void*>(actualNumOfResetLevels),
                        static_cast<void*>(resetLevels));
        // The target stores only the names of its reset levels; a level's number is its position
        // in the list. The counter starts where the copy starts, so a request from index 2 yields
        // numbers 2, 3 and so on.
        uint32_t index = startResetLevelIndex;
        return listOut(t.m_reset_levels, startResetLevelIndex, desiredNumOfResetLevels, actualNumOfResetLevels,
                       resetLevels, [&](nubix::VEPUResetLevel_t& out, const std::string& name) {
                           out = nubix::VEPUResetLevel_t{};
                           out.number = index++;
                           nubix::copyToField(out.name, name);
                       });
    });
}

VEPUReturn_t DovVEPUImpl::VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                  const char* parameters) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUExecLoadApplication(%s, %s, %s, %s)",
                    hx::quoteCString(filename != nullptr ? filename : "").c_str(), loadData ? "true" : "false",
                    verbose ? "true" : "false", hx::quoteCString(parameters != nullptr ? parameters : "").c_str());
    return marshal("VEPUExecLoadApplication", [&](const ModelInterfaces& ifs) {
        return t.execLoadApplication(ifs, filename, loadData, verbose, parameters);
    });
}

VEPUReturn_t DovVEPUImpl::VEPUExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                        uint32_t* actualNumberOfApplications, char* filenamesOut,
                                                        uint32_t filenameLength, char* parametersOut,
                                                        uint32_t parametersLength) {
    return direct("VEPUExecGetLoadedApplications", [&] {
        DOV_DEBUG_TRACE(
            t.reports(), kTargetId, kTargetFile, "VEPUExecGetLoadedApplications(%u, %u, %p, %p, %u, %p, %u)",
            startIndex, desiredNumberOfApplications, static_cast<void*>(actualNumberOfApplications),
            static_cast<void*>(filenamesOut), filenameLength, static_cast<void*>(parametersOut), parametersLength);
        if (actualNumberOfApplications == nullptr || filenamesOut == nullptr || parametersOut == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        *actualNumberOfApplications = 0;
        // No applications are listed. Once the pointers are checked, the count is 0 and only the
        // status varies: IllegalArgument for a filenameLength of 0, ArgNotSupported for any other.
        return filenameLength != 0 ? nubix::VEPU_STATUS_ArgNotSupported : nubix::VEPU_STATUS_IllegalArgument;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUGetInstructionCount(uint64_t& instructionCount) {
    return marshal("VEPUGetInstructionCount", [&](const ModelInterfaces& ifs) {
        if (ifs.control == nullptr) {
            return nubix::VEPU_STATUS_CmdNotSupported;
        }
        // A model that declines gets the same status as one without a control interface. The
        // output is filled by the model alone, so the caller can use it only when the status is
        // OK.
        return ifs.control->get_instruction_count(instructionCount) ? nubix::VEPU_STATUS_OK
                                                                    : nubix::VEPU_STATUS_CmdNotSupported;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUGetCycleCount(uint64_t& cycleCount, bool systemCycles) {
    // Follows VEPUGetInstructionCount; the choice between system cycles and the other count is
    // left to the model.
    return marshal("VEPUGetCycleCount", [&](const ModelInterfaces& ifs) {
        if (ifs.control == nullptr) {
            return nubix::VEPU_STATUS_CmdNotSupported;
        }
        return ifs.control->get_cycle_count(cycleCount, systemCycles) ? nubix::VEPU_STATUS_OK
                                                                      : nubix::VEPU_STATUS_CmdNotSupported;
    });
}

// ---- registers ----

VEPUReturn_t DovVEPUImpl::VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                           uint32_t* actualNumOfRegGroups, nubix::VEPURegGroup_t* regGroups) {
    return direct("VEPURegGetGroups", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegGetGroups(%u, %u, %p, %p)", groupIndex,
                        desiredNumOfRegGroups, static_cast<void*>(actualNumOfRegGroups), static_cast<void*>(regGroups));
        return listOut(t.m_groups, groupIndex, desiredNumOfRegGroups, actualNumOfRegGroups, regGroups,
                       [](auto& out, const auto& in) { out = in; });
    });
}

VEPUReturn_t DovVEPUImpl::VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                        uint32_t* actualNumOfRegisters, nubix::VEPURegInfo_t* registers) {
    return direct("VEPURegGetMap", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegGetMap(%u, %u, %u, %p, %p)", groupID,
                        startRegisterIndex, desiredNumOfRegisters, static_cast<void*>(actualNumOfRegisters),
                        static_cast<void*>(registers));
        if (actualNumOfRegisters == nullptr || registers == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        *actualNumOfRegisters = 0;
        if (startRegisterIndex >= t.m_registers.size()) {
            return nubix::VEPU_STATUS_OK;
        }
        // A retired target's symbol texts may be gone with its model.
        DovVEPUTargetImpl::ModelCall call(t);
        const bool live = call.live();
        // Takes a register number, so it serves both paths below: the loop passes the index
        // itself, and listOut passes the entries of m_group_members. For a target without a live
        // model the symbol list is emptied, which keeps the caller from following pointers into
        // it.
        auto copy = [&](nubix::VEPURegInfo_t& out, uint32_t number) {
            out = t.m_registers[number].info;
            if (!live) {
                out.numSymbols = 0;
                out.symbols = nullptr;
            }
        };
        if (groupID == nubix::VEPU_REG_ALLGROUPS) {
            // Adding in size_t keeps a huge request from wrapping where size_t has 64 bits. With 8
            // registers, start 5 and desired 4294967295, end is 8 and three registers are copied;
            // a 32-bit sum would be 4, below the start.
            const size_t end =
                std::min<size_t>(t.m_registers.size(), size_t{startRegisterIndex} + desiredNumOfRegisters);
            for (size_t i = startRegisterIndex; i < end; ++i) {
                copy(registers[i - startRegisterIndex], static_cast<uint32_t>(i));
            }
            *actualNumOfRegisters = static_cast<uint32_t>(end - startRegisterIndex);
            return nubix::VEPU_STATUS_OK;
        }
        // An unknown group is reported as an empty one, with OK and a count of 0.
        if (groupID >= t.m_group_members.size()) {
            return nubix::VEPU_STATUS_OK;
        }
        return listOut(t.m_group_members[groupID], startRegisterIndex, desiredNumOfRegisters, actualNumOfRegisters,
                       registers, copy);
    });
}

VEPUReturn_t DovVEPUImpl::VEPURegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                             uint32_t* actualNumOfComponents, uint32_t* components) {
    return direct("VEPURegGetCompound", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegGetCompound(%u, %u, %u, %p, %p)", reg,
                        componentIndex, desiredNumOfComponents, static_cast<void*>(actualNumOfComponents),
                        static_cast<void*>(components));
        static const std::vector<uint32_t> none;
        // An unknown register and one without bit fields give the same answer: OK and no
        // components.
        const auto* found = t.findRegister(reg);
        return listOut(found != nullptr ? found->bitfields : none, componentIndex, desiredNumOfComponents,
                       actualNumOfComponents, components, [](uint32_t& out, uint32_t in) { out = in; });
    });
}

// Climbs from a bit field to the register that contains it, adding up the offsets on the way. A
// field 4 bits wide at offset 2 of a field at offset 8 of the top register gets position 10 and
// covers bits 10 to 13. The number indexes m_registers unchecked, so callers must have looked it
// up with findRegister.
bool DovVEPUImpl::locate(uint32_t reg, uint32_t& top, uint32_t& position, uint32_t& width) const {
    uint64_t sum = 0;
    uint32_t current = reg;
    width = t.m_registers[reg].info.bitsWide;
    while (t.m_registers[current].parent != DovVEPUTargetImpl::Register::kNoParent) {
        sum += t.m_registers[current].info.lsbOffset;
        current = t.m_registers[current].parent;
    }
    top = current;
    // The sum has 64 bits so that nested offsets do not wrap. The position is capped to fit its
    // type, while the test below uses the full sum.
    position = static_cast<uint32_t>(std::min<uint64_t>(sum, kValueBits));
    // A top-level register passes whatever its width, because its value is handed over whole and
    // no bits are picked out by position.
    return top == reg || (width <= kValueBits && sum + width <= kValueBits);
}

VEPUReturn_t DovVEPUImpl::VEPURegRead(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numRegsRead, uint8_t) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegRead(%u, %p, %p)", regCount, static_cast<void*>(reg),
                    static_cast<void*>(numRegsRead));
    if (reg == nullptr || numRegsRead == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *numRegsRead = 0;
    return marshal("VEPURegRead", [&](const ModelInterfaces& ifs) { return regRead(ifs, regCount, reg, numRegsRead); });
}

// Fills the records in order and stops at the first failure, with done holding the index of the
// record that failed. Several kinds of register are answered before the model's read_register is
// reached, and the order of these cases matters: some must come before the test of offset128.
VEPUReturn_t DovVEPUImpl::regRead(const ModelInterfaces& ifs, uint32_t count, nubix::VEPUReg_t* regs, uint32_t* done) {
    if (ifs.registers == nullptr) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    for (uint32_t i = 0; i < count; ++i) {
        nubix::VEPUReg_t& record = regs[i];
        *done = i;
        const uint32_t number = record.regNumber;
        const auto* found = t.findRegister(number);
        if (found == nullptr) {
            record.isUndefined = 1;
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        // Cleared first because the cases below may fill only part of the value: four bytes for a
        // number, the rest of a text, or the bits of a field.
        std::fill(std::begin(record.bytes), std::end(record.bytes), uint8_t{0});
        record.isUndefined = 0;
        // Reads as zero and counts as read, so a write-only register in a batch does not stop the
        // registers after it.
        if (found->info.attribute == nubix::VEPU_REG_WRITE_ONLY) {
            continue;
        }
        // Answered with the number last stored by a write to this register; the model is not
        // asked.
        if (t.m_has_halt_core_reg && number == t.m_halt_core_reg) {
            storeU32(record.bytes, t.m_halt_state.load());
            continue;
        }
        if (number == t.m_extended_features_reg) {
            const std::string& text = t.m_extended_features;
            const size_t offset = size_t{record.offset128} * kChunkBytes;
            // The text is read in pieces of 16 bytes chosen by offset128. A text of 20 characters
            // gives 16 for offset 0, the last 4 followed by zeros for offset 1, and only zeros for
            // offset 2. The comparison also keeps the subtraction from wrapping.
            if (text.size() >= offset) {
                const size_t length = std::min(kChunkBytes, text.size() - offset);
                DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegRead(): ExtendedTargetFeatures=\"%.*s\"",
                                static_cast<int>(kChunkBytes), text.c_str() + offset);
                std::memcpy(record.bytes, text.data() + offset, length);
            }
            continue;
        }
        // Placed after the text register, the one case that makes use of an offset. For the
        // registers handled from here on, an offset other than 0 is an error.
        if (record.offset128 != 0) {
            record.isUndefined = 1;
            t.setError("VEPURegRead", "register %u: string type not supported", number);
            return nubix::VEPU_STATUS_ArgNotSupported;
        }
        // Asked from the model at each read, unlike the halt state, which is kept in the target.
        if (t.m_has_pc_memspace_reg && number == t.m_pc_memspace_reg) {
            if (ifs.control == nullptr) {
                record.isUndefined = 1;
                t.setError("VEPURegRead", "register %u: internal error", number);
                return nubix::VEPU_STATUS_GeneralError;
            }
            const uint32_t space = ifs.control->get_pc_memory_space();
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegRead(): PC_MEMSPACE=%u", space);
            storeU32(record.bytes, space);
            continue;
        }
        uint32_t top = 0;
        uint32_t position = 0;
        uint32_t width = 0;
        uint8_t value[nubix::VEPU_REGISTER_VALUE_SIZE]{};
        bool ok = locate(number, top, position, width);
        // The model is called only if the field lies within the register value; a field that does
        // not fit is reported as a read error like a refusal by the model.
        if (ok) {
            std::lock_guard lock(t.m_register_mutex);
            ok = ifs.registers->read_register(top, value);
        }
        if (!ok) {
            record.isUndefined = 1;
            t.setError("VEPURegRead", "register %u: read error", number);
            return nubix::VEPU_STATUS_GeneralError;
        }
        if (top == number) {
            std::memcpy(record.bytes, value, sizeof value);
        } else {
            // Moves the field down to bit 0: with position 10 and width 4, bits 10 to 13 of the
            // top register become bits 0 to 3 of the record, and the bits above stay zero.
            for (uint32_t bit = 0; bit < width; ++bit) {
                setBit(record.bytes, bit, getBit(value, position + bit));
            }
        }
    }
    *done = count;
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUImpl::VEPURegWrite(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numOfRegsWritten, uint8_t) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPURegWrite(%u, %p, %p)", regCount, static_cast<void*>(reg),
                    static_cast<void*>(numOfRegsWritten));
    if (reg == nullptr || numOfRegsWritten == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *numOfRegsWritten = 0;
    return marshal("VEPURegWrite",
                   [&](const ModelInterfaces& ifs) { return regWrite(ifs, regCount, reg, numOfRegsWritten); });
}

// Writes the records in order up to the first failure. Records already written stay written, and
// their number, which is also the index of the failed record, goes to done.
VEPUReturn_t DovVEPUImpl::regWrite(const ModelInterfaces& ifs, uint32_t count, nubix::VEPUReg_t* regs, uint32_t* done) {
    if (ifs.registers == nullptr) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    VEPUReturn_t status = nubix::VEPU_STATUS_OK;
    uint32_t written = 0;
    for (; written < count; ++written) {
        nubix::VEPUReg_t& record = regs[written];
        const uint32_t number = record.regNumber;
        const auto* found = t.findRegister(number);
        if (found == nullptr) {
            record.isUndefined = 1;
            status = nubix::VEPU_STATUS_IllegalArgument;
            break;
        }
        // Handled before the debug point test, so this register can also be written while the
        // target is not at a debug point, when other writes are refused.
        if (t.m_has_halt_core_reg && number == t.m_halt_core_reg) {
            const uint32_t state = loadU32(record.bytes);
            t.m_halt_state.store(state);
            if (ifs.control == nullptr) {
                record.isUndefined = 1;
                t.setError("VEPURegWrite", "register %u: internal error", number);
                status = nubix::VEPU_STATUS_GeneralError;
                break;
            }
            DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile,
                            "VEPURegWrite(HALT_CORE): dov_debug_control_if::set_execution_state(%d)",
                            static_cast<int>(state));
            // The model only learns whether the number is zero, while the full number is kept for
            // reading: after writing 2 it gets true, and regRead returns 2.
            ifs.control->set_execution_state(state != 0);
            continue;
        }
        // Tested again for each record, since the target's state can change between two writes.
        // Without a control interface there is nothing to ask and the write goes ahead.
        if (ifs.control != nullptr && !ifs.control->is_debuggable()) {
            record.isUndefined = 1;
            t.setError("VEPURegWrite", "target %s not at debug point", hx::quoteCString(t.m_instanceName).c_str());
            status = nubix::VEPU_STATUS_GeneralError;
            break;
        }
        if (record.offset128 != 0) {
            record.isUndefined = 1;
            t.setError("VEPURegWrite", "register %u: string type not supported", number);
            status = nubix::VEPU_STATUS_ArgNotSupported;
            break;
        }
        // Skipped without an error but counted as written, so a debugger can write back a whole
        // register set that contains read-only ones.
        if (found->info.attribute == nubix::VEPU_REG_READ_ONLY) {
            continue;
        }
        uint32_t top = 0;
        uint32_t position = 0;
        uint32_t width = 0;
        bool ok = locate(number, top, position, width);
        if (ok) {
            // Held over the read and the write of a field's register together. Otherwise another
            // write to the same register could fall between the two and be lost.
            std::lock_guard lock(t.m_register_mutex);
            if (top == number) {
                ok = ifs.registers->write_register(number, record.bytes);
            } else {
                // A field is written by reading its top register, replacing the field's bits and
                // writing the whole back: with position 10 and width 4, bits 10 to 13 change and
                // the others keep their values. A write-only field is not read first, so the
                // remaining bits go out as zero.
                uint8_t value[nubix::VEPU_REGISTER_VALUE_SIZE]{};
                if (found->info.attribute != nubix::VEPU_REG_WRITE_ONLY) {
                    ok = ifs.registers->read_register(top, value);
                }
                if (ok) {
                    for (uint32_t bit = 0; bit < width; ++bit) {
                        setBit(value, position + bit, getBit(record.bytes, bit));
                    }
                    ok = ifs.registers->write_register(top, value);
                }
            }
        }
        if (!ok) {
            record.isUndefined = 1;
            t.setError("VEPURegWrite", "register %u: write error", number);
            status = nubix::VEPU_STATUS_GeneralError;
            break;
        }
    }
    *done = written;
    // Sent even when a later record failed, because the earlier ones have gone through the loop
    // and the debugger's view of them may be out of date.
    if (written > 0) {
        t.notifyRefresh(nubix::VEPU_REFRESH_Registers);
    }
    return status;
}

uint64_t DovVEPUImpl::VEPUGetPC(bool* is_virtual) {
    try {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUGetPC(%p)", static_cast<void*>(is_virtual));
        if (is_virtual != nullptr) {
            *is_virtual = t.m_pc_is_virtual;
        }
    } catch (...) {
    }
    return VEPUGetPC();
}

uint64_t DovVEPUImpl::VEPUGetPC() {
    try {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUGetPC()");
        nubix::VEPUReg_t record;
        record.regNumber = t.m_features.nPCRegNum;
        uint32_t read = 0;
        // Goes through the public read, so the access is marshalled like any other. There is no
        // status to return: 0 stands for a failed read as well as for a program counter of 0, and
        // callers that need to tell them apart must read the register themselves.
        if (VEPURegRead(1, &record, &read, 0) != nubix::VEPU_STATUS_OK) {
            return 0;
        }
        uint64_t pc = 0;
        // Puts together the low 8 bytes, lowest first in memory, starting from the highest: the
        // bytes 00 10 followed by zeros give 0x1000.
        for (int i = 7; i >= 0; --i) {
            pc = (pc << 8) | record.bytes[i];
        }
        return pc;
    } catch (...) {
        return 0;
    }
}

// ---- memory ----

VEPUReturn_t DovVEPUImpl::VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                           uint32_t* actualNumOfMemSpaces, nubix::VEPUMemSpaceInfo_t* memSpaces) {
    return direct("VEPUMemGetSpaces", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUMemGetSpaces(%u, %u, %p, %p)", startMemSpaceIndex,
                        desiredNumOfMemSpaces, static_cast<void*>(actualNumOfMemSpaces), static_cast<void*>(memSpaces));
        // An entry of m_spaces also holds the target's own lookup table of blocks; only the
        // descriptive part goes out.
        return listOut(t.m_spaces, startMemSpaceIndex, desiredNumOfMemSpaces, actualNumOfMemSpaces, memSpaces,
                       [](auto& out, const auto& in) { out = in.info; });
    });
}

VEPUReturn_t DovVEPUImpl::VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                           uint32_t* actualNumOfMemBlocks, nubix::VEPUMemBlockInfo_t* memBlocks) {
    return direct("VEPUMemGetBlocks", [&] {
        DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUMemGetBlocks(%u, %u, %u, %p, %p)", memorySpace,
                        memBlockIndex, desiredNumOfMemBlocks, static_cast<void*>(actualNumOfMemBlocks),
                        static_cast<void*>(memBlocks));
        const auto* space = t.findSpace(memorySpace);
        if (space == nullptr || actualNumOfMemBlocks == nullptr || memBlocks == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        *actualNumOfMemBlocks = 0;
        // Block indices count in the order of this map, not of m_blocks; the map's values are
        // positions in m_blocks. A caller that pages through the blocks gets a consistent sequence
        // because each call walks the map from its beginning.
        const auto& blocks = space->blocksByEnd;
        if (memBlockIndex >= blocks.size()) {
            return nubix::VEPU_STATUS_OK;
        }
        auto it = std::next(blocks.begin(), memBlockIndex);
        uint32_t copied = 0;
        for (; it != blocks.end() && copied < desiredNumOfMemBlocks; ++it, ++copied) {
            memBlocks[copied] = t.m_blocks[it->second];
        }
        *actualNumOfMemBlocks = copied;
        return nubix::VEPU_STATUS_OK;
    });
}

VEPUReturn_t DovVEPUImpl::VEPUMemWrite(nubix::VEPUAddress_t startAddress, uint32_t unitsToWrite,
                                       uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                       uint8_t) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUMemWrite({%u, 0x%llx}, %u, %u, %p, %p)",
                    startAddress.location.spaceId, static_cast<unsigned long long>(startAddress.location.address),
                    unitsToWrite, unitSizeInBytes, static_cast<const void*>(data),
                    static_cast<void*>(actualNumOfUnitsWritten));
    if (data == nullptr || actualNumOfUnitsWritten == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actualNumOfUnitsWritten = 0;
    return marshal("VEPUMemWrite", [&](const ModelInterfaces& ifs) {
        // memAccess has one data pointer for both directions. With write set it only passes the
        // bytes to write_memory, so dropping const here changes nothing in the caller's buffer.
        return memAccess(ifs, true, startAddress, unitsToWrite, unitSizeInBytes, const_cast<uint8_t*>(data),
                         actualNumOfUnitsWritten);
    });
}

VEPUReturn_t DovVEPUImpl::VEPUMemRead(nubix::VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                      uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t) {
    DOV_DEBUG_TRACE(t.reports(), kTargetId, kTargetFile, "VEPUMemRead({%u, 0x%llx}, %u, %u, %p, %p)",
                    startAddress.location.spaceId, static_cast<unsigned long long>(startAddress.location.address),
                    unitsToRead, unitSizeInBytes, static_cast<void*>(data), static_cast<void*>(actualNumOfUnitsRead));
    if (data == nullptr || actualNumOfUnitsRead == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actualNumOfUnitsRead = 0;
    return marshal("VEPUMemRead", [&](const ModelInterfaces& ifs) {
        return memAccess(ifs, false, startAddress, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead);
    });
}

// Serves reads and writes. All checks of the arguments come before the first call to the model's
// memory, so a refused request has transferred nothing and leaves the count at the 0 set by the
// caller. From then on units go one by one, and done tells how many succeeded.
VEPUReturn_t DovVEPUImpl::memAccess(const ModelInterfaces& ifs, bool write, nubix::VEPUAddress_t address,
                                    uint32_t units, uint32_t unitSize, uint8_t* data, uint32_t* done) {
    const char* operation = write ? "VEPUMemWrite" : "VEPUMemRead";
    if (address.overlay != 0) {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
    const uint32_t spaceId = address.location.spaceId;
    const auto* space = t.findSpace(spaceId);
    if (space == nullptr || unitSize == 0) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    if (ifs.memory == nullptr) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    // The bytes of one addressable unit, rounded up: 8 bits give 1, 12 bits give 2. A space with 0
    // bits gives 0, which must be refused before the remainder and the division below.
    const uint32_t mau = (space->info.bitsPerMau + 7) / 8;
    if (mau == 0 || unitSize < mau || unitSize % mau != 0) {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
    // The block that holds the start address decides the permission and the unit sizes for the
    // whole request.
    const nubix::VEPUMemBlockInfo_t* block = t.findBlock(*space, address.location.address);
    if (block == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // Only writes are refused at this point; a read goes ahead and is judged at the end.
    if (write && ifs.control != nullptr && !ifs.control->is_debuggable()) {
        t.setError(operation, "target '%s' not at debug point", t.m_instanceName.c_str());
        return nubix::VEPU_STATUS_GeneralError;
    }
    // A single addressable unit is accepted in any block; larger sizes must be listed by it. With
    // 2-byte units and a unitSize of 8 the multiple is 4, which has to appear in
    // supportedMultiplesOfMAU.
    const uint32_t multiple = unitSize / mau;
    if (multiple != 1 && std::find(std::begin(block->supportedMultiplesOfMAU), std::end(block->supportedMultiplesOfMAU),
                                   multiple) == std::end(block->supportedMultiplesOfMAU)) {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
    const bool allowed = block->readWrite == nubix::VEPU_MEM_ReadWrite ||
                         block->readWrite == (write ? nubix::VEPU_MEM_WriteOnly : nubix::VEPU_MEM_ReadOnly);
    if (!allowed) {
        return nubix::VEPU_STATUS_PermissionDenied;
    }
    uint32_t unit = 0;
    uint64_t at = address.location.address;
    bool failed = false;
    {
        // Held for the whole transfer, so another transfer to this target through this interface
        // cannot come between two units.
        std::lock_guard lock(t.m_memory_mutex);
        bool pastEnd = false;  // the previous unit ended at the last address: nothing follows it
        for (; unit < units; ++unit) {
            uint8_t* bytes = data + size_t{unit} * unitSize;
            // A unit that would reach past the last address is not accessed.
            const bool wraps = pastEnd || uint64_t{unitSize} - 1 > UINT64_MAX - at;
            const bool ok = !wraps && (write ? ifs.memory->write_memory(spaceId, at, unitSize, bytes)
                                             : ifs.memory->read_memory(spaceId, at, unitSize, bytes));
            if (!ok) {
                failed = true;
                break;
            }
            // Computed before the addition, which wraps to a low address after a unit that ends at
            // the last one. Without the flag the next unit would be accessed there.
            pastEnd = at > UINT64_MAX - unitSize;
            at += unitSize;
        }
    }
    *done = unit;
    // The address is advanced only after a success, so the text gives the place where the transfer
    // stopped.
    if (failed) {
        t.setError(operation, write ? "memory {%u, 0x%llx}: write error" : "memory {%u, 0x%llx}: read error", spaceId,
                   static_cast<unsigned long long>(at));
    }
    // Units written before a failure have changed the memory, so the debugger is told in that case
    // too.
    if (write && unit > 0) {
        t.notifyRefresh(nubix::VEPU_REFRESH_Memory);
    }
    if (failed) {
        return nubix::VEPU_STATUS_GeneralError;
    }
    // The data and the full count have been delivered, but the status is GeneralError and no error
    // text is set: the values were read while the target was not at a debug point.
    if (!write && ifs.control != nullptr && !ifs.control->is_debuggable()) {
        return nubix::VEPU_STATUS_GeneralError;
    }
    return nubix::VEPU_STATUS_OK;
}

}  // namespace dov
