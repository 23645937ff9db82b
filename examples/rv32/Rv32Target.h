#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Rv32Checkpoint.h"
#include "Rv32Core.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "support/process/AsyncEvent.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace rv32 {

inline constexpr uint32_t kDefaultRamSize = 64u << 20;
inline constexpr uint64_t kDefaultClockHz = 100'000'000;
// One cycle per picosecond, the kernel's default time resolution: a faster clock would run cycles that take no time.
// A real bound also lets the platform refuse a clock outside it before anything runs, which a maximum of INT64_MAX,
// read as no bound at all, would not.
inline constexpr uint64_t kMaxClockHz = 1'000'000'000'000;

// The debug face of one Rv32Core: its registers x0 to x31 and pc, its memory space 0, program breakpoints and
// instruction count, and its trace sources "INST" and "ArchMsg.Error.exit_code". Operations it does not list
// answer VEPU_STATUS_CmdNotSupported.
//
// The target borrows the core, which must outlive it. Thread: the simulation thread; a caller on another thread
// goes through the simulation's queue first.
class Rv32Target : public nubix::UnsupportedVEPU {
public:
    static constexpr uint32_t kPcRegister = 32;
    static constexpr uint32_t kGeneralGroup = 0;
    static constexpr uint32_t kMemorySpace = 0;
    static constexpr uint32_t kRamSizeParameterId = 0;
    static constexpr uint32_t kClockParameterId = 1;

    // The core's parameters by id: "ram_size" (init-time, ramSize as the current value) and "clock_hz" (run-time).
    static std::vector<nubix::VEPUParameterInfo_t> parameterInfos(uint32_t ramSize);

    Rv32Target(Rv32Core& core, std::string instanceName);
    ~Rv32Target() override;

    // Answers "nubix.VEPU2", the trace interface and the checkpoint interface; everything else is null.
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;

    hx::ComponentTrace& trace() { return trace_; }
    // The clock at which instructions take their time; debuggers may change it while the core runs. Any thread.
    uint64_t clockHz() const { return clockHz_.load(); }
    // Refuses 0 and anything above kMaxClockHz.
    bool setClockHz(uint64_t hz);
    // Runs the core for a number of instructions and then stops it; installed by the owner, which runs the core.
    using StepHandler = std::function<nubix::VEPUReturn_t(uint64_t instructions)>;
    void setStepHandler(StepHandler handler) { stepHandler_ = std::move(handler); }
    // Calls from threads other than the constructing one go through proxy, which runs a runnable on the simulation
    // thread and returns when it has run (VEPU_STATUS_OK) or was refused.
    using Proxy = std::function<nubix::VEPUReturn_t(hx::Runnable&)>;
    // Resumes or halts the simulation that runs the core; installed by the owner.
    using RunControl = std::function<nubix::VEPUReturn_t()>;
    void setRunControl(RunControl resume, RunControl halt) {
        resume_ = std::move(resume);
        halt_ = std::move(halt);
    }
    // Records the core's new execution mode (a VEPUExecutionMode_t) and tells the debuggers that asked for mode
    // changes, when it is a change; breakpoint is the number hit for VEPU_EXECMODE_Bpt. A stop that follows a
    // breakpoint keeps the breakpoint mode. Any thread.
    void notifyMode(uint32_t mode, uint32_t breakpoint = 0);
    void setProxy(Proxy proxy) { proxy_ = std::move(proxy); }
    // Emits the exit-code event of a program that ended with status, kind and reason.
    void reportExit(int32_t status, const char* kind, const char* reason);
    // The breakpoint at the core's PC, or 0 when there is none.
    uint32_t breakpointAtPc() const;

    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override;
    nubix::VEPUReturn_t VEPUXfaceAddCallback(nubix::VEPUCallbackObj* callback, const uint8_t* enableFlags) override;
    nubix::VEPUReturn_t VEPUXfaceRemoveCallback(nubix::VEPUCallbackObj* callback) override;
    nubix::VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                          nubix::VEPUParameterInfo_t* params) override;
    nubix::VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) override;
    nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                               nubix::VEPUParameterValue_t* paramValuesOut) override;
    // Checks every value before it sets any; the RAM size, fixed when the core was built, accepts only itself.
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                          nubix::VEPUFactoryErrorMessage_t* error) override;
    nubix::VEPUReturn_t VEPUExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                         uint32_t* actualNumOfModes, nubix::VEPUExecMode_t* execModes) override;
    // Run resumes and stop halts the simulation; the other modes are only reported.
    nubix::VEPUReturn_t VEPUExecSetMode(uint32_t execMode) override;
    nubix::VEPUReturn_t VEPUExecGetMode(uint32_t* execMode) override;
    nubix::VEPUReturn_t VEPUExecContinue() override;
    nubix::VEPUReturn_t VEPUExecStop() override;
    nubix::VEPUReturn_t VEPUXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                          char* errorMessage) override;
    // "Korrin-Step64:N" steps N instructions, for counts from 2^32 on. "LoadApp:FILE" loads an ELF, S-record or Intel
    // hex image into RAM, in chunks unless OBJECT_LOADER_PARAMETERS holds "putPacketChunks=0", and sets the PC to its
    // entry (else to the start of RAM). Zero fill is written, so that RAM holds what the file says after each load.
    // Data or zero fill that reaches outside RAM fails the load; its part inside RAM and what was loaded stay, with
    // the PC at the entry when the image gave one. The response holds the error text of a failed load, which begins
    // with the file's name and names the first bytes outside RAM.
    nubix::VEPUReturn_t VEPUXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                        char* response) override;
    // Loads an image as "LoadApp:" does, for debuggers. The core must not be running, and the load takes no
    // parameters text; a failed load answers VEPU_STATUS_GeneralError with its reason in the error text.
    nubix::VEPUReturn_t VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                const char* parameters) override;
    nubix::VEPUReturn_t VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* targetInfo) override;
    // A cycle is an instruction, so both kinds of step run count instructions. Stepping over calls is not offered.
    nubix::VEPUReturn_t VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) override;
    nubix::VEPUReturn_t VEPUGetInstructionCount(uint64_t& instructionCount) override;
    nubix::VEPUReturn_t VEPURegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                         uint32_t* actualNumOfRegGroups, nubix::VEPURegGroup_t* regGroups) override;
    nubix::VEPUReturn_t VEPURegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                      uint32_t* actualNumOfRegisters, nubix::VEPURegInfo_t* registers) override;
    nubix::VEPUReturn_t VEPURegWrite(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                                     uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPURegRead(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numRegsRead,
                                    uint8_t doSideEffects) override;
    uint64_t VEPUGetPC(bool* is_virtual) override;
    uint64_t VEPUGetPC() override;
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                         uint32_t* actualNumOfMemSpaces, nubix::VEPUMemSpaceInfo_t* memSpaces) override;
    nubix::VEPUReturn_t VEPUMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                         uint32_t* actualNumOfMemBlocks, nubix::VEPUMemBlockInfo_t* memBlocks) override;
    // RAM takes units of 1, 2, 4 and 8 bytes, little-endian, each at an address aligned to its size; other units and
    // unaligned addresses answer VEPU_STATUS_ArgNotSupported. The units that lie in RAM from the start on are moved,
    // and a range that reaches outside it answers VEPU_STATUS_IllegalArgument with their count.
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                     const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                     uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                    uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) override;
    nubix::VEPUReturn_t VEPUBptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                       nubix::VEPUBptInfo_t* breakpoints) override;
    nubix::VEPUReturn_t VEPUBptRead(uint32_t breakpointId, nubix::VEPUBptRequest_t* requestOut) override;
    nubix::VEPUReturn_t VEPUBptSet(const nubix::VEPUBptRequest_t* request, uint32_t* breakpointNumber) override;
    nubix::VEPUReturn_t VEPUBptClear(uint32_t breakpointId) override;
    // Disables or enables a breakpoint; a disabled one keeps its number and stays listed.
    nubix::VEPUReturn_t VEPUBptConfigure(uint32_t breakpointId, uint32_t configuration) override;

private:
    // Runs body on the simulation thread: at once when called there or when no proxy is needed, else through the
    // simulation's queue, which answers VEPU_STATUS_TargetBusy when it cannot run it.
    template <class Body>
    nubix::VEPUReturn_t onSimulationThread(Body&& body);
    nubix::VEPUReturn_t VEPUXfaceBypassHere(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                            char* response);
    nubix::VEPUReturn_t VEPUExecLoadApplicationHere(const char* filename, const char* parameters);
    nubix::VEPUReturn_t VEPUGetInstructionCountHere(uint64_t& instructionCount);
    nubix::VEPUReturn_t VEPUExecSingleStepHere(uint32_t instructionCount, bool stepCycle, bool stepOver);
    nubix::VEPUReturn_t VEPURegWriteHere(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numOfRegsWritten,
                                         uint8_t doSideEffects);
    nubix::VEPUReturn_t VEPURegReadHere(uint32_t regCount, nubix::VEPUReg_t* reg, uint32_t* numRegsRead,
                                        uint8_t doSideEffects);
    nubix::VEPUReturn_t VEPUMemWriteHere(nubix::VEPUAddress_t startAddress, uint32_t unitsToWrite,
                                         uint32_t unitSizeInBytes, const uint8_t* data,
                                         uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects);
    nubix::VEPUReturn_t VEPUMemReadHere(nubix::VEPUAddress_t startAddress, uint32_t unitsToRead,
                                        uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                        uint8_t doSideEffects);
    nubix::VEPUReturn_t VEPUBptGetListHere(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                           nubix::VEPUBptInfo_t* breakpoints);
    nubix::VEPUReturn_t VEPUBptReadHere(uint32_t breakpointId, nubix::VEPUBptRequest_t* requestOut);
    nubix::VEPUReturn_t VEPUBptSetHere(const nubix::VEPUBptRequest_t* request, uint32_t* breakpointNumber);
    nubix::VEPUReturn_t VEPUBptClearHere(uint32_t breakpointId);
    nubix::VEPUReturn_t VEPUBptConfigureHere(uint32_t breakpointId, uint32_t configuration);
    // Gives the core a breakpoint at pc exactly when an enabled one is listed there.
    void syncCoreBreakpoint(uint64_t pc);
    nubix::VEPUReturn_t fail(nubix::VEPUReturn_t status, std::string text);
    nubix::VEPUReturn_t step(uint64_t count);
    // Loads the image; an empty result is success, else the error text.
    std::string loadApplication(const std::string& file);
    // Checks a memory request: space 0, and units of 1, 2, 4 or 8 bytes at an address aligned to the unit. Sets the
    // count done to 0.
    nubix::VEPUReturn_t checkMemoryRequest(nubix::VEPUAddress_t address, uint32_t units, uint32_t unitSize,
                                           const void* data, uint32_t* actual);

    Rv32Core& core_;
    std::string instanceName_;
    std::mutex errorMutex_;  // guards lastError_: the calls that need no simulation thread may fail on any thread
    std::string lastError_;
    StepHandler stepHandler_;
    Proxy proxy_;
    RunControl resume_;
    RunControl halt_;
    struct Listener {
        nubix::VEPUCallbackObj* callback;
        bool modeChanges;
    };
    std::vector<nubix::VEPUParameterInfo_t> parameters_;
    std::atomic<uint64_t> clockHz_{kDefaultClockHz};
    std::mutex listenersMutex_;  // guards listeners_ and mode_
    std::vector<Listener> listeners_;
    uint32_t mode_ = 0;  // VEPU_EXECMODE_Stop until the first run
    std::thread::id simulationThread_ = std::this_thread::get_id();
    std::map<uint32_t, nubix::VEPUBptRequest_t> breakpoints_;  // by number, from 1
    uint32_t nextBreakpoint_ = 1;
    hx::ComponentTrace trace_;
    hx::EventSource<uint32_t, uint32_t> instructionSource_;
    hx::EventSource<int32_t, const char*, const char*> exitSource_;
    std::unique_ptr<Rv32Checkpoint> checkpoint_;  // made last: it joins its trace sources to trace_
};

}  // namespace rv32
