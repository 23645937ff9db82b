#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/sim/ComponentRegistry.h"

namespace nubix::test {

class FakeSimulation;

// A small processor: 64 KiB of memory, 16 registers of which 15 is the program counter, program breakpoints, and
// an ELF loader that only takes the entry point. Execution runs on the simulation thread of its FakeSimulation,
// one 4-byte instruction at a time; modeChange reports each stop to every callback object.
class FakeCore final : public UnsupportedVEPU {
public:
    static constexpr uint32_t kPcRegister = 15;
    static constexpr size_t kMemorySize = 0x10000;

    explicit FakeCore(std::string name) : name(std::move(name)) {}

    RQInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    VEPUReturn_t VEPUXfaceAddCallback(VEPUCallbackObj* callback, const uint8_t* enableFlags) override;
    VEPUReturn_t VEPUXfaceRemoveCallback(VEPUCallbackObj* callback) override;
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t startAddress, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUMemRead(VEPUAddress_t startAddress, uint32_t units, uint32_t unitSize, uint8_t* data,
                             uint32_t* read, uint8_t doSideEffects) override;
    VEPUReturn_t VEPURegWrite(uint32_t count, VEPUReg_t* regs, uint32_t* written, uint8_t doSideEffects) override;
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t doSideEffects) override;
    VEPUReturn_t VEPUBptSet(const VEPUBptRequest_t* request, uint32_t* breakpointNumber) override;
    VEPUReturn_t VEPUBptClear(uint32_t breakpointId) override;
    VEPUReturn_t VEPUExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override;
    VEPUReturn_t VEPUExecContinue() override;
    VEPUReturn_t VEPUExecStop() override;
    VEPUReturn_t VEPUExecSingleStep(uint32_t instructionCount, bool stepCycle, bool stepOver) override;
    VEPUReturn_t VEPUExecGetMode(uint32_t* execMode) override;
    // The descriptive calls answer records whose every byte is 'a' (texts without NUL), two per list, apart from
    // a few fields that select optional parts of the encoding; breakpoints are listed with their real number and
    // address.
    VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) override;
    VEPUReturn_t VEPUGetTargetInfo(VEPUTargetInfo_t* info) override;
    VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   VEPUParameterInfo_t* params) override;
    VEPUReturn_t VEPUGetParameterInfo(const char* name, VEPUParameterInfo_t* param) override;
    VEPUReturn_t VEPUGetParameterValues(uint32_t count, uint32_t* actual, VEPUParameterValue_t* values) override;
    VEPUReturn_t VEPUExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, VEPUExecMode_t* modes) override;
    VEPUReturn_t VEPUExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                        VEPUResetLevel_t* levels) override;
    VEPUReturn_t VEPUExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual,
                                       VEPUException_t* exceptions) override;
    VEPUReturn_t VEPUExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual,
                                       VEPUPipeStage_t* stages) override;
    VEPUReturn_t VEPUExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                            VEPUPipeStageField_t* fields) override;
    VEPUReturn_t VEPURegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, VEPURegGroup_t* groups) override;
    VEPUReturn_t VEPURegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               VEPURegInfo_t* registers) override;
    VEPUReturn_t VEPUMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  VEPUMemSpaceInfo_t* spaces) override;
    VEPUReturn_t VEPUMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                  VEPUMemBlockInfo_t* blocks) override;
    VEPUReturn_t VEPUBptGetList(uint32_t start, uint32_t desired, uint32_t* actual, VEPUBptInfo_t* list) override;
    VEPUReturn_t VEPUBptRead(uint32_t id, VEPUBptRequest_t* request) override;
    VEPUReturn_t VEPUGetCacheInfo(uint32_t space, VEPUCacheInfo_t* info) override;

    // On the simulation thread: runs until a breakpoint or a stop; false when there was nothing to do.
    bool execute();
    std::vector<VEPUCallbackObj*> callbacks() const;
    // Every registration seen, removed or not.
    size_t callbacksAdded() const;

    const std::string name;
    FakeSimulation* simulation = nullptr;  // woken when the core has work

private:
    void stopped(uint32_t mode, uint32_t breakpoint);

    mutable std::mutex mutex_;  // guards everything below
    std::vector<VEPUCallbackObj*> callbacks_;
    size_t callbacksAdded_ = 0;
    std::array<uint8_t, kMemorySize> memory_{};
    std::array<uint32_t, 16> registers_{};
    std::map<uint32_t, uint32_t> breakpoints_;  // address to number
    uint32_t nextBreakpoint_ = 1;
    uint32_t pendingSteps_ = 0;
    bool running_ = false;
    uint32_t mode_ = 0;
};

// The simulation, its broker and its component registry in one: "vepuSimulation" answers both the simulation and
// the broker; GetTarget answers the cores by their index. run() is the simulation thread's loop; it ends when a
// debugger releases the simulation with shutdown.
class FakeSimulation final : public VEPUSimulation, public VEPUBroker, public hx::ComponentRegistry {
public:
    // With failingTarget, one more target "failing" follows the cores: it supports nothing and writes no out value.
    explicit FakeSimulation(size_t cores, bool failingTarget = false);

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    // VEPUSimulation
    void Release(bool shutdown) override;
    void AddCallbackObject(VEPUSimulationCallback* callback) override;
    void RemoveCallbackObject(VEPUSimulationCallback* callback) override;
    VEPUReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desired, VEPUTargetInfo_t* infos,
                                uint32_t* actual) override;
    RQInterface* GetTarget(uint32_t targetID) override;
    // VEPUBroker
    void Release() override {}
    VEPUReturn_t GetSimulationFactories(uint32_t, uint32_t, VEPUSimulationFactory**, uint32_t* actual) override;
    VEPUReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desired, VEPUSimulationInfo_t* infos,
                                    uint32_t* actual) override;
    VEPUSimulation* SelectSimulation(uint32_t id, VEPUErrorCallback* errorCallback,
                                     VEPUSimulationCallback* simulationCallback, const uint8_t* enables) override;
    // hx::ComponentRegistry: only "vepuSimulation".
    RQInterface* findComponent(const char* name) override;
    void registerComponent(const char*, RQInterface*) override {}
    void unregisterComponent(const char*) override {}
    void visitComponents(Visitor*) override {}
    void disableComponent(const char*) override {}
    uint32_t addToComponentCount(const char*, uint32_t) override { return 0; }

    // The registry a plug-in is handed: it answers "hx.ComponentRegistry".
    RQInterface* pluginRegistry() { return static_cast<hx::ComponentRegistry*>(this); }
    FakeCore& core(size_t index) { return *cores_[index]; }
    // The simulation no longer lists the core; it stays in memory, and calls to it are counted.
    void dropTarget(size_t index);
    void runUntilShutdown();
    void wake();
    // Sends an engine error to the selected debuggers' error callbacks.
    void reportError(const char* message);
    int releases() const;
    bool shutdownRequested() const;

private:
    std::vector<std::unique_ptr<FakeCore>> cores_;
    std::unique_ptr<UnsupportedVEPU> failing_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable work_;
    std::set<size_t> dropped_;
    std::vector<VEPUErrorCallback*> errorCallbacks_;
    std::vector<VEPUSimulationCallback*> simulationCallbacks_;
    int releases_ = 0;
    bool shutdown_ = false;
    bool woken_ = false;
};

}  // namespace nubix::test
