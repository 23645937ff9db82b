/*
 * Passes calls both ways between the engine and one subsystem wrapper, mostly by plain forwarding.
 * Calls from the wrapper go to engine_, a reference fixed at construction; calls from the engine
 * go to subsystem_, which is null until registerSubsystem runs. The engine-driven methods
 * dereference that pointer without a test, so registration has to come before any of them. The few
 * methods that do more mark a message, drop a null record, reshape a target description or supply
 * a fixed answer.
 */
#include "Framework/Runtime/EngineBinding.h"

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/ExportedVirtualSubsystem.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"

namespace dov {

hx::SimulationContext* EngineSubsystemBinding::simulationContext() {
    return &engine_.context();
}

// The pointer is stored before the engine hears of the binding, so a call that the engine makes
// from inside its own registerSubsystem, getName for instance, already finds the wrapper. The
// engine is given the binding, not the wrapper.
void EngineSubsystemBinding::registerSubsystem(ExportedVirtualSubsystem& subsystem) {
    subsystem_ = &subsystem;
    engine_.registerSubsystem(this);
}

// The argument is not needed: the engine knows the subsystem by the address of this binding, the
// same one that registerSubsystem passed.
void EngineSubsystemBinding::unregisterSubsystem(ExportedVirtualSubsystem&) {
    engine_.unregisterSubsystem(this);
}

// Calls a static function of the engine class, so neither engine_ nor subsystem_ is used.
void EngineSubsystemBinding::destroyIfUnused() {
    SimulationEngine::destroyIfUnused();
}

bool EngineSubsystemBinding::stopRequested() {
    return engine_.isStopRequested();
}

void EngineSubsystemBinding::requestStop() {
    engine_.requestStop();
}

void EngineSubsystemBinding::message(const std::string& text, int kind) {
    // The engine chooses the verbosity of a network's info and debug messages by this marker.
    struct Marker {
        SimulationEngine& engine;
        explicit Marker(SimulationEngine& e) : engine(e) { engine.setControlPortMessage(true); }
        // Clearing the marker in a destructor also covers an exception thrown by engine_.message;
        // otherwise later messages from elsewhere would still count as control port messages.
        ~Marker() { engine.setControlPortMessage(false); }
    } marker(engine_);
    engine_.message(text, kind);
}

void EngineSubsystemBinding::processPendingWork() {
    engine_.process_pending_work();
}

void EngineSubsystemBinding::notifyIdle() {
    engine_.notify_idle();
}

void EngineSubsystemBinding::updateTargetInfo(const std::string& instanceName, const nubix::VEPUTargetInfo_t* info) {
    // The engine registered copies of the subsystem's records: a generator's change reaches the debug target only
    // through this copy.
    if (info != nullptr) {
        engine_.debugLayer().targetManager().updateTargetInfo(instanceName, *info);
    }
}

std::string EngineSubsystemBinding::getName() const {
    return subsystem_->subsystemName();
}

// From here to interrupt the phases are forwarded without any check of their order, which is left
// to the engine.
void EngineSubsystemBinding::instantiate() {
    subsystem_->instantiate();
}

void EngineSubsystemBinding::configure() {
    subsystem_->configure();
}

void EngineSubsystemBinding::init() {
    subsystem_->init();
}

void EngineSubsystemBinding::interconnect() {
    subsystem_->interconnect();
}

void EngineSubsystemBinding::populateVepuMap() {
    subsystem_->populateVepuMap();
}

void EngineSubsystemBinding::loadPendingApplicationsAndData() {
    subsystem_->loadPendingApplicationsAndData();
}

void EngineSubsystemBinding::reset() {
    subsystem_->reset();
}

void EngineSubsystemBinding::disconnect() {
    subsystem_->disconnect();
}

void EngineSubsystemBinding::terminate() {
    subsystem_->terminate();
}

void EngineSubsystemBinding::interrupt() {
    subsystem_->interrupt();
}

// The answer is the constant true and does not depend on what the wrapper's idle did.
bool EngineSubsystemBinding::idle() {
    subsystem_->idle();
    return true;
}

size_t EngineSubsystemBinding::getTargetInfoCount() const {
    return subsystem_->getTargetInfoCount();
}

// The wrapper takes a 32-bit index, hence the cast. Inside this class the bare name TargetInfo
// means the engine's nested type, so the wrapper's record needs the leading '::'. An index for
// which the wrapper answers null gives an empty description instead of a failure.
EngineSubsystem::TargetInfo EngineSubsystemBinding::getTargetInfoByIndex(size_t index) const {
    const ::TargetInfo* target = subsystem_->getTargetInfoByIndex(static_cast<uint32_t>(index));
    if (target == nullptr) {
        return {};
    }
    return {target->info, target->instancePath};
}

// Hands on a reference, not a copy: it must not be kept longer than the wrapper lives.
const std::map<std::string, nubix::RQInterface*>& EngineSubsystemBinding::getInstanceMap() const {
    return subsystem_->vepuMap();
}

void EngineSubsystemBinding::loadApplication(const std::string& instancePattern, const std::string& file) {
    subsystem_->loadApplication(instancePattern, file);
}

void EngineSubsystemBinding::loadData(const std::string& instancePattern, const std::string& file,
                                      const std::string& addressSpecification) {
    subsystem_->loadData(instancePattern, file, addressSpecification);
}

bool EngineSubsystemBinding::getParameter(const std::string& name, std::string& value) {
    return subsystem_->getParameter(name, value);
}

std::map<std::string, std::string> EngineSubsystemBinding::getParameterList() {
    return subsystem_->getParameterList();
}

bool EngineSubsystemBinding::setParameter(const std::string& name, const std::string& value,
                                          bool allowDependentPattern) {
    return subsystem_->setParameter(name, value, allowDependentPattern);
}

void EngineSubsystemBinding::queryParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos,
                                                 std::map<std::string, std::string>& staticValues, std::ostream& out) {
    // The wrapper takes the static values first and the descriptions second, the reverse of the
    // engine's order.
    subsystem_->queryParameterInfos(staticValues, infos, out);
}

bool EngineSubsystemBinding::updateDependentParameters() {
    return subsystem_->updateDependentParameters();
}

void EngineSubsystemBinding::updateDependentTargetInfos() {
    subsystem_->updateDependentTargetInfos();
}

}  // namespace dov
