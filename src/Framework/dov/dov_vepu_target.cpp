/*
 * Makes a simulation model visible to debuggers as a target. A dov_vepu_target owns one
 * DovVEPUTargetImpl and forwards the model's calls to it; the implementation keeps the records,
 * the register tables and the borrowed callback pointers. Construction has two steps, first
 * building the implementation and then publish(), which shows it to the target manager and the
 * simulation control. Destruction runs the other way: retire() withdraws it and cuts it off from
 * the model, then the debug layer takes ownership, so that a late debugger call still meets a live
 * object. If the layer is already gone, only the host callback is removed.
 */
#include "Framework/dov/dov_vepu_target.h"

#include <cstdarg>
#include <cstdio>

#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DebugTargetController.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/TargetReport.h"
#include "Framework/dov/VEPUDisassembler.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/util/Environment.h"

namespace dov {

namespace {

// Size of the buffer including the terminator, so a longer message is cut to 1023 characters.
constexpr size_t kMessageSize = 1024;

// Consumes the argument list but does not end it: each caller pairs its own va_start and va_end
// around this call. The result is a copy, so it outlives the stack buffer.
std::string formatMessage(const char* format, va_list arguments) {
    char buffer[kMessageSize];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    return buffer;
}

}  // namespace

// ---- the interface base ----

dov_debug_target_if::dov_debug_target_if() = default;
dov_debug_target_if::dov_debug_target_if(const dov_debug_target_if&) = default;
dov_debug_target_if& dov_debug_target_if::operator=(const dov_debug_target_if&) = default;
dov_debug_target_if::~dov_debug_target_if() = default;
// These three have empty bodies instead of being pure, so a class derived from the interface may
// leave them out.
void dov_debug_target_if::stop_acknowledge(bool) {}
void dov_debug_target_if::step_acknowledge(bool) {}
void dov_debug_target_if::reset_done() {}

// ---- construction, publication and retirement of the implementation ----

DovVEPUTargetImpl::DovVEPUTargetImpl(DebugLayer& layer, const std::string& targetName, const std::string& instanceName,
                                     const std::string& componentType, const std::string& version)
    : m_layer(&layer),
      m_simcontrol(layer.services().simControl()),
      m_reports(layer.services().reportHandler()),
      m_vepu(makeTargetVEPU(*this)),
      m_instanceName(instanceName),
      m_ifs_registry(instanceName + "::m_ifs_registry") {
    // The names go into two records. publish() hands m_target_info to the target manager, while
    // targetName() and version() read their text back from m_features, so both have to be filled
    // before the target is published.
    nubix::copyToField(m_target_info.targetName, targetName);
    nubix::copyToField(m_target_info.instanceName, instanceName);
    nubix::copyToField(m_target_info.version, version);
    nubix::copyToField(m_target_info.componentType, componentType);
    nubix::copyToField(m_features.targetName, targetName);
    nubix::copyToField(m_features.targetVersion, version);
    // Marks that no register has been named as the program counter yet.
    m_features.nPCRegNum = nubix::VEPU_NO_PC_REGISTER;

    // nrResetLevels has to agree with the number of names in m_reset_levels, here one.
    m_reset_levels = {"Hard"};
    m_features.nrResetLevels = 1;
    m_exec_modes.resize(2);
    m_exec_modes[0].number = nubix::VEPU_EXECMODE_Run;
    nubix::copyToField(m_exec_modes[0].name, "Run");
    m_exec_modes[1].number = nubix::VEPU_EXECMODE_Stop;
    nubix::copyToField(m_exec_modes[1].name, "Stop");

    // One object answers under both names. The registry is filled during construction, so both
    // lookups work by the time publish() shows the target.
    m_ifs_registry.RegisterInterface(nubix::RQInterface::kInterfaceName, 0, m_vepu.get());
    m_ifs_registry.RegisterInterface(nubix::VEPU::kInterfaceName, 0, m_vepu.get());

    // Group 0 is set up before the first pseudo register is made. m_group_members gets an entry in
    // the same step, so a group's number indexes both vectors.
    nubix::VEPURegGroup_t& pseudo = m_groups.emplace_back();
    pseudo.groupID = 0;
    nubix::copyToField(pseudo.name, "Group of registers not for display");
    nubix::copyToField(pseudo.description, "Pseudo registers");
    pseudo.isPseudo = 1;
    m_group_members.emplace_back();
    // The returned number indexes m_registers. The register has a width of 0 because its value is
    // a text, which the string display type set below tells the debugger. The feature record then
    // carries the number together with a flag that says it is valid.
    m_extended_features_reg =
        makePseudoRegister("ExtendedTargetFeatures", "Extended target features register", 0, nubix::VEPU_REG_READ_ONLY);
    m_registers[m_extended_features_reg].info.display = nubix::VEPU_REGTYPE_STRING;
    m_features.nExtendedTargetFeaturesRegNumValid = 1;
    m_features.nExtendedTargetFeaturesRegNum = m_extended_features_reg;

    // Asynchronous run control is on unless the environment variable is set. It is read once per
    // target, so a later change of the environment has no effect on this one; setControlIf() uses
    // the result to decide whether to create HALT_CORE.
    m_async_debug = !hx::isEnVarSetNoThrow("RB_DOV_ASYNC_DEBUG_DISABLED");
}

DovVEPUTargetImpl::~DovVEPUTargetImpl() = default;

// Kept apart from the constructor so that the target manager and the simulation control receive a
// fully built object. The two flags record what was achieved, and leaveHost() and retire() undo
// only that: a registration that returned false is not unregistered later.
void DovVEPUTargetImpl::publish() {
    m_registered = m_layer->targetManager().registerModelTarget(m_target_info, m_vepu.get());
    m_simcontrol.add_callback(this);
    m_onHost = true;
}

// May be called repeatedly; the flag makes a second call do nothing, so the callback is removed
// once.
void DovVEPUTargetImpl::leaveHost() {
    if (m_onHost) {
        m_simcontrol.remove_callback(this);
        m_onHost = false;
    }
}

// Needs a live debug layer, which the caller has to check through layer() first. The order
// matters: the target is withdrawn from the host, the controller and the target manager, then the
// gate is closed, and only then are the model's pointers dropped. The object itself stays usable
// for debuggers that kept its interface.
void DovVEPUTargetImpl::retire() {
    leaveHost();
    if (dov_debug_control_if* control = m_control_if.load()) {
        m_layer->controller().unregisterControlTarget(control);
    }
    if (m_registered) {
        m_layer->targetManager().unregisterTarget(m_instanceName);
        m_registered = false;
    }
    // From here on a ModelCall that is not admitted picks up no callback pointers, so the clearing
    // below comes after this step.
    m_gate.close();
    VEPUDisassembler* disassembler = nullptr;
    {
        // The lock covers only fetching the pointer and dropping pending work. detach() and the
        // registry call run after it is released, so they do not execute under m_state_mutex. The
        // disassembler is not freed here: m_disassembler keeps owning it.
        std::lock_guard lock(m_state_mutex);
        disassembler = m_disassembler.get();
        m_pending_apps.clear();
        m_load_pending = false;
    }
    if (disassembler != nullptr) {
        disassembler->detach();
        m_ifs_registry.UnregisterInterface(nubix::VEPUDisassembler::kInterfaceName);
    }
    // These interfaces belong to the model, which may go away once its target is destroyed, so the
    // registry must not hand them out any longer.
    for (const std::string& name : m_model_interfaces) {
        m_ifs_registry.UnregisterInterface(name.c_str());
    }
    m_callbacks.clear();
    // The callback objects are borrowed, never deleted here. Storing null leaves the retired
    // implementation without a pointer into the model.
    m_registers_if.store(nullptr);
    m_memory_if.store(nullptr);
    m_params_if.store(nullptr);
    m_control_if.store(nullptr);
    m_disass_if.store(nullptr);
}

// Compares addresses without dereferencing m_layer, which may point to a layer that no longer
// exists. Callers must test the result for null before they use it, as the destructor and
// setControlIf() do.
DebugLayer* DovVEPUTargetImpl::layer() const {
    return DebugLayer::current() == m_layer ? m_layer : nullptr;
}

// Enters the gate first and then takes a snapshot of the five callback pointers, which serves for
// the whole call even if a setter replaces one meanwhile. Each load is atomic on its own, but the
// five are not read as one unit.
DovVEPUTargetImpl::ModelCall::ModelCall(DovVEPUTargetImpl& target) : m_call(target.m_gate) {
    if (m_call.admitted()) {
        m_ifs.registers = target.m_registers_if.load();
        m_ifs.memory = target.m_memory_if.load();
        m_ifs.params = target.m_params_if.load();
        m_ifs.control = target.m_control_if.load();
        m_ifs.disass = target.m_disass_if.load();
    }
}

// ---- reporting ----

void DovVEPUTargetImpl::warning(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    const std::string message = formatMessage(format, arguments);
    va_end(arguments);
    m_reports.report_warning(m_instanceName.c_str(), kTargetFile, __LINE__, "%s", message.c_str());
}

void DovVEPUTargetImpl::error(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    const std::string message = formatMessage(format, arguments);
    va_end(arguments);
    m_reports.report_error(m_instanceName.c_str(), kTargetFile, __LINE__, "%s", message.c_str());
}

// Keeps only the latest failure: each call overwrites m_last_error. The operation name goes to the
// trace but not into the stored text. The trace is written before the lock is taken, so reporting
// does not run under m_state_mutex.
void DovVEPUTargetImpl::setError(const char* operation, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = formatMessage(format, arguments);
    va_end(arguments);
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "%s(): %s", operation, message.c_str());
    std::lock_guard lock(m_state_mutex);
    m_last_error = std::move(message);
}

// ---- model interfaces ----

void DovVEPUTargetImpl::registerInterface(const char* name, uint32_t revision, nubix::RQInterface* iface) {
    m_ifs_registry.RegisterInterface(name, revision, iface);
    // Remembers the names that retire() has to unregister. An empty name or a null interface is
    // still passed to the registry above but is not recorded here.
    if (name != nullptr && *name != '\0' && iface != nullptr) {
        m_model_interfaces.emplace_back(name);
    }
}

// Takes effect for the next ModelCall; one already under way goes on with the pointer it loaded.
// Null withdraws the interface. The setters for memory, parameters and disassembly work the same
// way.
void DovVEPUTargetImpl::setRegistersIf(dov_debug_registers_if* registers) {
    m_registers_if.store(registers);
}

void DovVEPUTargetImpl::setMemoryIf(dov_debug_memory_if* memory) {
    m_memory_if.store(memory);
}

void DovVEPUTargetImpl::setParamsIf(dov_debug_params_if* params) {
    m_params_if.store(params);
}

void DovVEPUTargetImpl::setDisassIf(dov_debug_disass_if* disass) {
    m_disass_if.store(disass);
}

void DovVEPUTargetImpl::setControlIf(dov_debug_control_if* control) {
    // The exchange yields the old pointer in one atomic step. Setting A and then B registers A,
    // then unregisters A and registers B; setting A again skips the unregistering but still
    // registers it.
    dov_debug_control_if* previous = m_control_if.exchange(control);
    if (DebugLayer* live = layer()) {
        if (previous != nullptr && previous != control) {
            live->controller().unregisterControlTarget(previous);
        }
        live->controller().registerControlTarget(control, m_instanceName);
    }
    // The flag lets only the first call create HALT_CORE, so replacing the control interface later
    // reuses the same register number instead of adding a second register.
    if (m_async_debug && !m_has_halt_core_reg) {
        m_halt_core_reg = makePseudoRegister("HALT_CORE", "HALT_CORE register for asynchronous run control", 32,
                                             nubix::VEPU_REG_READ_WRITE);
        m_has_halt_core_reg = true;
        addToExtendedTargetFeatures(m_halt_core_reg, "HALT_CORE");
    }
}

std::string DovVEPUTargetImpl::targetName() const {
    return std::string(nubix::fieldText(m_features.targetName));
}

std::string DovVEPUTargetImpl::componentType() const {
    return std::string(nubix::fieldText(m_target_info.componentType));
}

std::string DovVEPUTargetImpl::version() const {
    return std::string(nubix::fieldText(m_features.targetVersion));
}

// ---- the exported target ----

dov_vepu_target::dov_vepu_target(const std::string& targetName, const std::string& instanceName,
                                 const std::string& componentType, const std::string& version)
    : m_impl(std::make_unique<DovVEPUTargetImpl>(DebugLayer::require(), targetName, instanceName, componentType,
                                                 version)) {
    // Runs only after the implementation is complete, because debuggers may find the target as
    // soon as this call registers it.
    m_impl->publish();
}

// Chooses the teardown by whether the layer that created the target is still the current one.
dov_vepu_target::~dov_vepu_target() {
    DebugLayer* layer = m_impl->layer();
    if (layer == nullptr) {
        // The engine is gone; the host, which outlives it, still calls this target until told otherwise.
        m_impl->leaveHost();
        // retire() is left out on this path because it works through m_layer. The implementation
        // is destroyed here together with m_impl.
        return;
    }
    // Has to come before the move, which leaves m_impl empty. The layer then owns the
    // implementation, so a VEPU pointer kept by a debugger server does not dangle when this object
    // ends.
    m_impl->retire();
    layer->retireTarget(std::move(m_impl));
}

std::string dov_vepu_target::get_target_name() {
    return m_impl->targetName();
}
std::string dov_vepu_target::get_instance_name() {
    return m_impl->instanceName();
}
std::string dov_vepu_target::get_component_type() {
    return m_impl->componentType();
}
std::string dov_vepu_target::get_target_version() {
    return m_impl->version();
}
nubix::VEPU* dov_vepu_target::get_vepu() const {
    return m_impl->vepu();
}
void dov_vepu_target::register_interface(const char* name, uint32_t revision, nubix::RQInterface* iface) {
    m_impl->registerInterface(name, revision, iface);
}
void dov_vepu_target::set_registers_if(dov_debug_registers_if* registers) {
    m_impl->setRegistersIf(registers);
}
uint32_t dov_vepu_target::add_group(const std::string& name, const std::string& description) {
    return m_impl->addGroup(name, description);
}
uint32_t dov_vepu_target::get_curr_group_id() const {
    return m_impl->currentGroup();
}
uint32_t dov_vepu_target::add_register(const std::string& name, const std::string& description, uint32_t bitsWide,
                                       dov_debug_access_type access) {
    return m_impl->addRegister(name, description, bitsWide, access);
}
uint32_t dov_vepu_target::get_curr_register_number() const {
    return m_impl->currentRegister();
}
void dov_vepu_target::register_is_compound(uint32_t reg) {
    m_impl->registerIsCompound(reg);
}
uint32_t dov_vepu_target::add_bitfield(uint32_t parent, const std::string& name, const std::string& description,
                                       uint32_t lsbOffset, uint32_t bitsWide) {
    return m_impl->addBitfield(parent, name, description, lsbOffset, bitsWide);
}
void dov_vepu_target::register_has_symbols(uint32_t reg, uint32_t count, const char** symbols) {
    m_impl->registerHasSymbols(reg, count, symbols);
}
void dov_vepu_target::register_is_pc(uint32_t reg) {
    m_impl->registerIsPc(reg);
}
// Stack pointer, link register and status register are published as named entries of the extended
// target features, with the text as the key. The program counter differs and goes through
// registerIsPc().
void dov_vepu_target::register_is_sp(uint32_t reg) {
    m_impl->addToExtendedTargetFeatures(reg, "SP_REGNUM");
}
void dov_vepu_target::register_is_lr(uint32_t reg) {
    m_impl->addToExtendedTargetFeatures(reg, "LR_REGNUM");
}
void dov_vepu_target::register_is_status(uint32_t reg) {
    m_impl->addToExtendedTargetFeatures(reg, "STATUS_REGNUM");
}
void dov_vepu_target::register_is_in_group(uint32_t reg, uint32_t group) {
    m_impl->registerIsInGroup(reg, group);
}
bool dov_vepu_target::register_bpt_check(uint32_t reg, bool isRead) {
    return m_impl->registerBptCheck(reg, isRead);
}
bool dov_vepu_target::has_register_bpt(uint32_t reg) {
    return m_impl->hasRegisterBpt(reg);
}
void dov_vepu_target::set_memory_if(dov_debug_memory_if* memory) {
    m_impl->setMemoryIf(memory);
}
uint32_t dov_vepu_target::add_space(const std::string& name, const std::string& description, uint32_t bitsPerMau,
                                    const uint64_t& maxAddress, const uint64_t& minAddress, bool isProgramMemory,
                                    bool isVirtualMemory, unsigned char endianness) {
    return m_impl->addSpace(name, description, bitsPerMau, maxAddress, minAddress, isProgramMemory, isVirtualMemory,
                            endianness);
}
uint32_t dov_vepu_target::add_block(const std::string& name, const std::string& description, const uint64_t& start,
                                    const uint64_t& end, dov_debug_access_type access) {
    return m_impl->addBlock(name, description, start, end, access);
}
bool dov_vepu_target::memory_bpt_check(uint32_t space, const uint64_t& address, bool isRead) {
    return m_impl->memoryBptCheck(space, address, isRead);
}
bool dov_vepu_target::has_memory_bpt(uint32_t space, const uint64_t& address) {
    return m_impl->hasMemoryBpt(space, address);
}
void dov_vepu_target::set_params_if(dov_debug_params_if* params) {
    m_impl->setParamsIf(params);
}
uint32_t dov_vepu_target::add_param(const std::string& name, const std::string& description,
                                    dov_debug_param_value_type type, bool isRunTime, int64_t minValue, int64_t maxValue,
                                    int64_t defaultValue, const char* defaultText) {
    return m_impl->addParam(name, description, type, isRunTime, minValue, maxValue, defaultValue, defaultText);
}
void dov_vepu_target::set_control_if(dov_debug_control_if* control) {
    m_impl->setControlIf(control);
}
bool dov_vepu_target::program_bpt_check(uint32_t space, const uint64_t& address) {
    return m_impl->programBptCheck(space, address);
}
bool dov_vepu_target::has_program_bpt(uint32_t space, const uint64_t& address) {
    return m_impl->hasProgramBpt(space, address);
}
// Without these three overrides the empty versions of the base class would run, and the model's
// acknowledgements would be lost.
void dov_vepu_target::stop_acknowledge(bool atDebugPoint) {
    m_impl->stopAcknowledge(atDebugPoint);
}
void dov_vepu_target::step_acknowledge(bool atDebugPoint) {
    m_impl->stepAcknowledge(atDebugPoint);
}
void dov_vepu_target::reset_done() {
    m_impl->resetDone();
}
void dov_vepu_target::set_disass_if(dov_debug_disass_if* disass) {
    m_impl->setDisassIf(disass);
}
void dov_vepu_target::add_mode(uint32_t mode, const std::string& name) {
    m_impl->addMode(mode, name);
}

}  // namespace dov
