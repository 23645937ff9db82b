#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Framework/dov/CallGate.h"
#include "Framework/dov/CallbackList.h"
#include "Framework/dov/dov_vepu_target.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUTargetRecords.h"

namespace nubix {
class VEPU;
class VEPUCallbackObj;
}  // namespace nubix

namespace dov {

class DebugLayer;
class VEPUDisassembler;
class dov_report_handler_if;
class dov_simcontrol_if;

using TargetCallbackFlags = std::array<uint8_t, 16>;
using TargetCallbackList = CallbackList<nubix::VEPUCallbackObj, TargetCallbackFlags>;

// The model's callback interfaces, as one call sees them: all null once the target is retired.
struct ModelInterfaces {
    dov_debug_registers_if* registers = nullptr;
    dov_debug_memory_if* memory = nullptr;
    dov_debug_params_if* params = nullptr;
    dov_debug_control_if* control = nullptr;
    dov_debug_disass_if* disass = nullptr;
};

// The implementation behind one dov_vepu_target: the description of the model, its VEPU interface, breakpoints, run
// control and application loading. The description tables are written on the simulation thread before debuggers
// attach, and only read afterwards.
//
// When the dov_vepu_target goes while the debug layer lives, retire() detaches the model and the layer keeps this
// object until it ends, so that debugger servers that still hold the VEPU interface reach a target without model.
class DovVEPUTargetImpl : public dov_simcallback_if {
public:
    DovVEPUTargetImpl(DebugLayer& layer, const std::string& targetName, const std::string& instanceName,
                      const std::string& componentType, const std::string& version);
    ~DovVEPUTargetImpl() override;
    DovVEPUTargetImpl(const DovVEPUTargetImpl&) = delete;
    DovVEPUTargetImpl& operator=(const DovVEPUTargetImpl&) = delete;

    // Construction step that makes the target visible: registration with the manager and the host. Last.
    void publish();
    // Unregisters, waits for the calls in progress and drops every model interface and callback.
    void retire();
    // Stops the host's run and stop notifications.
    void leaveHost();
    // The layer this target was made in, while it still exists.
    DebugLayer* layer() const;

    // dov_simcallback_if.
    void notify_running() override;
    void notify_stopped() override;
    void notify_idle() override {}

    // Identity.
    std::string targetName() const;
    std::string instanceName() const { return m_instanceName; }
    std::string componentType() const;
    std::string version() const;
    nubix::VEPU* vepu() const { return m_vepu.get(); }
    void registerInterface(const char* name, uint32_t revision, nubix::RQInterface* iface);

    // Model interfaces.
    void setRegistersIf(dov_debug_registers_if* registers);
    void setMemoryIf(dov_debug_memory_if* memory);
    void setParamsIf(dov_debug_params_if* params);
    void setControlIf(dov_debug_control_if* control);
    void setDisassIf(dov_debug_disass_if* disass);

    // Description.
    uint32_t addGroup(const std::string& name, const std::string& description);
    uint32_t currentGroup() const;
    uint32_t addRegister(const std::string& name, const std::string& description, uint32_t bitsWide,
                         dov_debug_access_type access);
    uint32_t currentRegister() const;
    void registerIsCompound(uint32_t reg);
    uint32_t addBitfield(uint32_t parent, const std::string& name, const std::string& description, uint32_t lsbOffset,
                         uint32_t bitsWide);
    void registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols);
    void registerIsPc(uint32_t reg);
    void addToExtendedTargetFeatures(uint32_t reg, const char* key);
    void registerIsInGroup(uint32_t reg, uint32_t group);
    uint32_t addSpace(const std::string& name, const std::string& description, uint32_t bitsPerMau, uint64_t maxAddress,
                      uint64_t minAddress, bool isProgramMemory, bool isVirtualMemory, unsigned char endianness);
    uint32_t addBlock(const std::string& name, const std::string& description, uint64_t start, uint64_t end,
                      dov_debug_access_type access);
    uint32_t addParam(const std::string& name, const std::string& description, dov_debug_param_value_type type,
                      bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                      const char* defaultText);
    void addMode(uint32_t mode, const std::string& name);

    // Breakpoint checks of the model.
    bool programBptCheck(uint32_t space, uint64_t address);
    bool memoryBptCheck(uint32_t space, uint64_t address, bool isRead);
    bool registerBptCheck(uint32_t reg, bool isRead);
    bool hasProgramBpt(uint32_t space, uint64_t address);
    bool hasMemoryBpt(uint32_t space, uint64_t address);
    bool hasRegisterBpt(uint32_t reg);

    // Run control of the model.
    void stopAcknowledge(bool atDebugPoint);
    void stepAcknowledge(bool atDebugPoint);
    void resetDone();

private:
    friend class DovVEPUImpl;

    struct Register {
        nubix::VEPURegInfo_t info;
        static constexpr uint32_t kNoParent = 0xFFFFFFFF;
        uint32_t parent = kNoParent;
        std::vector<uint32_t> bitfields;
    };

    struct Space {
        nubix::VEPUMemSpaceInfo_t info;
        std::map<uint64_t, uint32_t> blocksByEnd;  // end address to block number
    };

    struct LocationHash {
        size_t operator()(const std::pair<uint32_t, uint64_t>& key) const {
            return std::hash<uint64_t>()(key.second * 0x9E3779B97F4A7C15ull ^ key.first);
        }
    };
    using BptList = std::vector<nubix::VEPUBptInfo_t*>;
    using LocationBpts = std::unordered_map<std::pair<uint32_t, uint64_t>, BptList, LocationHash>;

    // The model interfaces for one call; null when the target is retired.
    class ModelCall {
    public:
        explicit ModelCall(DovVEPUTargetImpl& target);
        const ModelInterfaces& ifs() const { return m_ifs; }
        bool live() const { return m_call.admitted(); }

    private:
        GatedCall m_call;
        ModelInterfaces m_ifs;
    };

    // Reporting.
    dov_report_handler_if& reports() const { return m_reports; }
    void warning(const char* format, ...) const DOV_REPORT_FORMAT(2, 3);
    void error(const char* format, ...) const DOV_REPORT_FORMAT(2, 3);
    // Stores the message as the last error and traces it with the operation's name.
    void setError(const char* operation, const char* format, ...) DOV_REPORT_FORMAT(3, 4);

    // Description helpers.
    nubix::VEPURegInfo_t& makeRegister(const std::string& name, const std::string& description, uint32_t bitsWide);
    void addToGroup(uint32_t group, uint32_t reg);
    const Register* findRegister(uint32_t reg) const;
    const Space* findSpace(uint32_t space) const;
    // The block that holds address, or null.
    const nubix::VEPUMemBlockInfo_t* findBlock(const Space& space, uint64_t address) const;
    uint32_t makePseudoRegister(const char* name, const char* description, uint32_t bitsWide, uint32_t attribute);

    // Notifications to the attached debuggers.
    void notifyRefresh(uint32_t reason);
    void notifyModeChange(uint32_t mode, uint32_t bptNumber);
    void notifyReset(uint32_t level);

    // Breakpoints (the VEPU operations).
    nubix::VEPUReturn_t bptSet(const ModelInterfaces& ifs, const nubix::VEPUBptRequest_t* request, uint32_t* number);
    nubix::VEPUReturn_t bptClear(const ModelInterfaces& ifs, uint32_t number);
    nubix::VEPUReturn_t bptGetList(uint32_t start, uint32_t desired, uint32_t* actual, nubix::VEPUBptInfo_t* out);
    nubix::VEPUReturn_t bptRead(uint32_t number, nubix::VEPUBptRequest_t* out);
    nubix::VEPUReturn_t bptConfigure(uint32_t number, uint32_t configuration);
    void removeBreakpoint(const ModelInterfaces& ifs, nubix::VEPUBptInfo_t* bpt);
    // Counts the hits of list (null: none) under lock, which it releases, then reports them and stops the run when
    // one asks to; whether the model should stop.
    bool checkBreakpoints(std::unique_lock<std::mutex>& lock, BptList* list, bool isRead);
    static bool anyEnabled(const BptList* list);
    // Reports a halt at a breakpoint or acknowledgement to the controller and asks it to stop the run.
    void halted(bool atDebugPoint);

    // Run control (the VEPU operations).
    nubix::VEPUReturn_t execContinue();
    nubix::VEPUReturn_t execStop();
    nubix::VEPUReturn_t execSetMode(uint32_t mode);
    nubix::VEPUReturn_t execGetMode(uint32_t* mode);
    nubix::VEPUReturn_t execSingleStep(uint32_t count, bool stepCycle, bool stepOver);
    nubix::VEPUReturn_t execReset(uint32_t level);
    nubix::VEPUReturn_t execLoadApplication(const ModelInterfaces& ifs, const char* file, bool loadData, bool verbose,
                                            const char* parameters);
    nubix::VEPUReturn_t execUnloadApplication(const char* file);
    // Loads the pending applications once the model was reset; the files that failed, each with the reason.
    std::vector<std::pair<std::string, std::string>> loadPendingApplications(dov_debug_control_if* control);
    bool simulationRunning() const;

    DebugLayer* const m_layer;
    dov_simcontrol_if& m_simcontrol;   // the host's, valid for the rest of the process
    dov_report_handler_if& m_reports;  // likewise
    std::unique_ptr<nubix::VEPU> m_vepu;
    const std::string m_instanceName;
    nubix::VEPUTargetInfo_t m_target_info;
    nubix::VEPUTargetFeatures_t m_features;
    nubix::RQInterfaceRegistry m_ifs_registry;
    TargetCallbackList m_callbacks;
    std::vector<std::string> m_reset_levels;

    // Model interfaces; a call reads them through ModelCall, which the gate closes at retirement.
    CallGate m_gate;
    std::atomic<dov_debug_registers_if*> m_registers_if{nullptr};
    std::atomic<dov_debug_params_if*> m_params_if{nullptr};
    std::atomic<dov_debug_memory_if*> m_memory_if{nullptr};
    std::atomic<dov_debug_control_if*> m_control_if{nullptr};
    std::atomic<dov_debug_disass_if*> m_disass_if{nullptr};
    std::vector<std::string> m_model_interfaces;  // names entered by register_interface

    // Guards what debugger threads and the simulation thread both change; never held around a call out.
    mutable std::mutex m_state_mutex;
    std::vector<nubix::VEPUExecMode_t> m_exec_modes;   // guarded by m_state_mutex
    std::string m_last_error;                          // guarded by m_state_mutex
    std::vector<std::string> m_pending_apps;           // guarded by m_state_mutex
    std::vector<std::string> m_loaded_apps;            // guarded by m_state_mutex
    bool m_load_pending = false;                       // guarded by m_state_mutex
    bool m_reset_done = false;                         // guarded by m_state_mutex
    std::unique_ptr<VEPUDisassembler> m_disassembler;  // guarded by m_state_mutex; kept once made

    // Register description.
    std::vector<nubix::VEPURegGroup_t> m_groups;
    std::vector<std::vector<uint32_t>> m_group_members;
    bool m_has_curr_group = false;
    uint32_t m_curr_group = 0;
    std::vector<Register> m_registers;
    bool m_has_curr_register = false;
    uint32_t m_curr_register = 0;
    bool m_pc_is_virtual = false;
    uint32_t m_extended_features_reg = 0;
    bool m_has_pc_memspace_reg = false;
    uint32_t m_pc_memspace_reg = 0;
    bool m_has_halt_core_reg = false;
    uint32_t m_halt_core_reg = 0;
    std::atomic<uint32_t> m_halt_state{0};
    bool m_async_debug = true;
    std::string m_extended_features;
    std::mutex m_register_mutex;  // held around every call of the model's register interface

    // Memory description.
    std::vector<Space> m_spaces;
    bool m_has_curr_space = false;
    uint32_t m_curr_space = 0;
    std::vector<nubix::VEPUMemBlockInfo_t> m_blocks;
    std::mutex m_memory_mutex;  // held around the model's memory reads and writes

    // Breakpoints; the counts let a check that cannot hit return without the lock.
    mutable std::mutex m_bpt_mutex;  // guards the tables below
    uint32_t m_bpt_counter = 0;
    std::vector<std::unique_ptr<nubix::VEPUBptInfo_t>> m_bpts;
    std::unordered_map<uint32_t, nubix::VEPUBptInfo_t*> m_bpt_by_id;
    LocationBpts m_program_bpts;
    LocationBpts m_memory_bpts;
    std::unordered_map<uint32_t, BptList> m_register_bpts;
    std::atomic<uint32_t> m_program_bpt_count{0};
    std::atomic<uint32_t> m_memory_bpt_count{0};
    std::atomic<uint32_t> m_register_bpt_count{0};

    // Parameters.
    std::vector<nubix::VEPUParameterInfo_t> m_params;
    std::unordered_map<std::string, uint32_t> m_param_by_name;
    std::mutex m_params_mutex;  // held around the model's parameter calls

    std::vector<std::pair<uint32_t, std::string>> m_disass_modes;
    std::atomic<bool> m_registered{false};  // the manager took the target under this name
    bool m_onHost = false;                  // the host sends its run and stop notifications
};

// Makes the VEPU interface served for target.
std::unique_ptr<nubix::VEPU> makeTargetVEPU(DovVEPUTargetImpl& target);

}  // namespace dov
