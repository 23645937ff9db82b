#include "Framework/Runtime/ExportedVirtualSubsystem.h"

#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/HostReporting.h"
#include "Framework/Runtime/SubsystemHost.h"
#include "Framework/Runtime/TargetLoading.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "support/util/GlobStyleMatch.h"

namespace dov {
namespace {

constexpr const char* kCategory = "ExportedVirtualSubsystem";
constexpr const char* kControlPortName = "$control";

void trace(const std::string& text) {
    if (runtime::isTracing()) {
        runtime::currentReportHandler()->report_info_verbose(dov_trace_verbosity, kCategory, __FILE__, __LINE__, "%s",
                                                             text.c_str());
    }
}

void warn(const char* id, const std::string& text) {
    if (dov_report_handler_if* reports = runtime::currentReportHandler()) {
        reports->report_warning(id, __FILE__, __LINE__, "%s", text.c_str());
    }
}

void fatal(const char* id, const std::string& text) {
    if (dov_report_handler_if* reports = runtime::currentReportHandler()) {
        reports->report_fatal(id, __FILE__, __LINE__, "%s", text.c_str());
    }
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

const char* kindPrefix(int kind) {
    switch (kind) {
    case -2:
        return "FATAL ERROR: ";
    case -1:
        return "ERROR: ";
    case 0:
        return "WARNING: ";
    case 1:
        return "INFO: ";
    case 2:
        return "DEBUG: ";
    default:
        return "";
    }
}

}  // namespace

ExportedVirtualSubsystem::ExportedVirtualSubsystem(const std::string& name, hx::ComponentFactory* factory,
                                                   SubsystemHost& host)
    : hx::ComponentWithPorts(name),
      name_(name),
      prefix_(name + "."),
      host_(host),
      factory_(factory),
      parameters_(name, {[this](const std::string& key) -> nubix::RQInterface* {
                             auto found = vepuMap_.find(key);
                             return found != vepuMap_.end() ? found->second : nullptr;
                         },
                         warn, trace, fatal}) {
    trace("ExportedVirtualSubsystem(name='" + name_ + "')");
    if (factory_ == nullptr) {
        fatal(DOV_ID_INVALID_FACTORY, name_);
        return;
    }
    controlPort_.callSimEngine.addBinding(hx::bindMember<&ExportedVirtualSubsystem::controlPortCallSimEngine>(this));
    controlPort_.quit.addBinding(hx::bindMember<&ExportedVirtualSubsystem::controlPortQuit>(this));
    controlPort_.message.addBinding(hx::bindMember<&ExportedVirtualSubsystem::controlPortMessage>(this));
    controlPort_.idle.addBinding(hx::bindMember<&ExportedVirtualSubsystem::controlPortIdle>(this));
    publishPeerPort(kControlPortName, &controlPort_);
    for (uint32_t i = 0, count = factory_->getTargetInfoCount(); i < count; ++i) {
        parameters_.addTarget(*factory_->getTargetInfo(i));
    }
    host_.registerSubsystem(*this);
}

ExportedVirtualSubsystem::~ExportedVirtualSubsystem() {
    trace("~ExportedVirtualSubsystem('" + name_ + "')");
    if (factory_ == nullptr) {
        return;
    }
    host_.unregisterSubsystem(*this);
    if (isReset_ && !isTerminated_) {
        disconnect();
        terminate();
    }
    {
        std::lock_guard<std::mutex> guard(connectionMutex_);
        connected_ = false;
    }
    component_.reset();
    factory_->release();
    host_.destroyIfUnused();
}

std::string ExportedVirtualSubsystem::instanceKey(const std::string& path) const {
    return path.empty() ? name_ : prefix_ + path;
}

void ExportedVirtualSubsystem::instantiateFailed() {
    fatal(DOV_ID_INSTANTIATE_FAILED, name_);
    host_.requestStop();
}

void ExportedVirtualSubsystem::instantiate() {
    trace("instantiate('" + name_ + "')");
    if (factory_ == nullptr) {
        return;
    }
    if (!parameters_.updateDependentParameters()) {
        instantiateFailed();
        return;
    }
    component_.reset(factory_->instantiate(name_, host_.simulationContext(), parameters_.params()));
    if (!component_) {
        instantiateFailed();
        return;
    }
    hx::Port* port = component_->lookupPort(kControlPortName);
    if (port == nullptr) {
        instantiateFailed();
        return;
    }
    std::lock_guard<std::mutex> guard(connectionMutex_);
    controlPort_.connectPort(*port);
    connected_ = true;
}

void ExportedVirtualSubsystem::configure() {
    trace("configure('" + name_ + "')");
    if (!controlPort_.configure.isUnbound()) {
        controlPort_.configure(parameters_.params());
    }
    parameters_.markConfigured();
}

void ExportedVirtualSubsystem::init() {
    trace("init('" + name_ + "')");
    if (!controlPort_.init.isUnbound()) {
        controlPort_.init();
    }
}

void ExportedVirtualSubsystem::interconnect() {
    trace("interconnect('" + name_ + "')");
    if (!controlPort_.interconnect.isUnbound()) {
        controlPort_.interconnect();
    }
}

void ExportedVirtualSubsystem::populateVepuMap() {
    trace("populateVepuMap('" + name_ + "')");
    if (!controlPort_.populateVEPUMap.isUnbound()) {
        controlPort_.populateVEPUMap(vepuMap_, std::string());
    }
    if (runtime::isTracing()) {
        for (const auto& [instance, face] : vepuMap_) {
            char pointer[32];
            std::snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(face));
            trace("populateVepuMap('" + name_ + "'): '" + instance + "'=" + pointer);
        }
    }
}

void ExportedVirtualSubsystem::reset() {
    trace("reset('" + name_ + "')");
    if (!controlPort_.reset.isUnbound()) {
        controlPort_.reset(0);
    }
    isReset_ = true;
    parameters_.markReset();
}

void ExportedVirtualSubsystem::interrupt() {
    trace("interrupt('" + name_ + "')");
    // A break may arrive while instantiate connects the port, which binds lazily and without a lock of its own.
    std::lock_guard<std::mutex> guard(connectionMutex_);
    if (connected_ && !controlPort_.interrupt.isUnbound()) {
        controlPort_.interrupt();
    }
}

void ExportedVirtualSubsystem::idle() {
    if (!controlPort_.idle.isUnbound()) {
        controlPort_.idle();
    }
}

void ExportedVirtualSubsystem::disconnect() {
    trace("disconnect('" + name_ + "')");
    if (!controlPort_.disconnect.isUnbound()) {
        controlPort_.disconnect();
    }
}

void ExportedVirtualSubsystem::terminate() {
    trace("terminate('" + name_ + "')");
    isTerminated_ = true;
    if (!controlPort_.terminate.isUnbound()) {
        controlPort_.terminate();
    }
}

uint32_t ExportedVirtualSubsystem::getTargetInfoCount() const {
    return factory_ != nullptr ? factory_->getTargetInfoCount() : 0;
}

TargetInfo* ExportedVirtualSubsystem::getTargetInfoByIndex(uint32_t index) const {
    return factory_ != nullptr ? factory_->getTargetInfo(index) : nullptr;
}

std::list<std::string> ExportedVirtualSubsystem::getSmpInstances(const std::string& pattern) const {
    std::list<std::string> instances;
    if (pattern.find('*') == std::string::npos) {
        if (vepuMap_.count(instanceKey(pattern)) != 0) {
            instances.push_back(pattern);
        }
        return instances;
    }
    for (uint32_t i = 0, count = getTargetInfoCount(); i < count; ++i) {
        const TargetInfo* target = factory_->getTargetInfo(i);
        if (target == nullptr || target->info == nullptr || target->info->executesSoftware == 0) {
            continue;
        }
        trace("getSmpInstances('" + pattern + "'): examining '" + prefix_ + target->instancePath + "'...");
        bool matches = false;
        try {
            matches = hx::GlobStyleMatch(pattern, target->instancePath);
        } catch (const std::runtime_error&) {
            // A malformed pattern names no instance; the caller says the target was not found.
            return {};
        }
        if (matches && vepuMap_.count(instanceKey(target->instancePath)) != 0) {
            instances.push_back(target->instancePath);
        }
    }
    return instances;
}

nubix::VEPU* ExportedVirtualSubsystem::vepuOf(const std::string& instance) const {
    auto found = vepuMap_.find(instanceKey(instance));
    return found != vepuMap_.end() ? nubix::obtain<nubix::VEPU>(found->second) : nullptr;
}

void ExportedVirtualSubsystem::loadApplication(const std::string& pattern, const std::string& file) {
    const std::string request = "loadApplication('" + prefix_ + pattern + "', '" + file + "')";
    if (!isReset_) {
        trace(request + ": pending start of simulation...");
        pendingApplications_.push_back({pattern, file});
        return;
    }
    trace(request);
    std::list<std::string> instances = getSmpInstances(pattern);
    if (instances.empty()) {
        if (pattern == "*") {
            trace(request + ": no SMP instance found");
        } else {
            warn(DOV_ID_INSTANCE_NOT_FOUND, quoted(prefix_ + pattern) + " (application: " + quoted(file) + ")");
        }
        return;
    }
    std::vector<runtime::LoadTarget> targets;
    for (const std::string& instance : instances) {
        targets.push_back({prefix_ + instance, vepuOf(instance)});
    }
    runtime::LoadHooks hooks{[this] { return host_.stopRequested(); }, [this] { host_.notifyIdle(); }, warn, trace};
    runtime::loadApplicationIntoTargets(targets, file, prefix_ + pattern, hooks);
}

void ExportedVirtualSubsystem::loadData(const std::string& pattern, const std::string& file,
                                        const std::string& location) {
    if (!isReset_) {
        pendingData_.push_back({pattern, file, location});
        return;
    }
    trace("loadData('" + prefix_ + pattern + "', '" + file + "', '" + location + "')");
    std::list<std::string> instances = getSmpInstances(pattern);
    nubix::VEPU* vepu = instances.empty() ? nullptr : vepuOf(instances.front());
    if (vepu == nullptr) {
        if (!instances.empty() || pattern != "*") {
            warn(DOV_ID_INSTANCE_NOT_FOUND, quoted(prefix_ + pattern) + " (data: " + quoted(file) + ")");
        }
        return;
    }
    runtime::LoadHooks hooks{[this] { return host_.stopRequested(); }, [this] { host_.notifyIdle(); }, warn, trace};
    if (runtime::loadDataIntoTarget(*vepu, file, location, prefix_ + instances.front(), hooks)) {
        trace("loadData(): VEPUMemWrite on '" + prefix_ + pattern + "' done");
    }
}

void ExportedVirtualSubsystem::loadPendingApplicationsAndData() {
    if (!isReset_ || isTerminated_) {
        return;
    }
    trace("loadPendingApplicationsAndData('" + name_ + "')");
    std::vector<PendingApplication> applications = std::move(pendingApplications_);
    pendingApplications_.clear();
    for (const PendingApplication& application : applications) {
        if (host_.stopRequested()) {
            break;
        }
        loadApplication(application.pattern, application.file);
    }
    std::vector<PendingData> data = std::move(pendingData_);
    pendingData_.clear();
    for (const PendingData& load : data) {
        if (host_.stopRequested()) {
            break;
        }
        loadData(load.pattern, load.file, load.location);
    }
}

bool ExportedVirtualSubsystem::getParameter(const std::string& name, std::string& value) {
    return parameters_.getParameter(name, value);
}

bool ExportedVirtualSubsystem::setParameter(const std::string& name, const std::string& value, bool allowDependent) {
    return parameters_.setParameter(name, value, allowDependent);
}

std::map<std::string, std::string> ExportedVirtualSubsystem::getParameterList() {
    return parameters_.getParameterList();
}

void ExportedVirtualSubsystem::queryParameterInfos(const std::map<std::string, std::string>& staticValues,
                                                   std::vector<nubix::VEPUParameterInfo_t>& infos,
                                                   std::ostream& problems) const {
    parameters_.queryParameterInfos(staticValues, infos, problems);
}

bool ExportedVirtualSubsystem::updateDependentParameters() {
    return parameters_.updateDependentParameters();
}

void ExportedVirtualSubsystem::updateDependentTargetInfos() {
    if (targetInfosUpdated_) {
        return;
    }
    targetInfosUpdated_ = true;
    for (uint32_t i = 0, count = getTargetInfoCount(); i < count; ++i) {
        TargetInfo* target = factory_->getTargetInfo(i);
        if (target != nullptr && target->generator != nullptr && target->info != nullptr &&
            target->info->executesSoftware != 0 && target->generator->updateTargetInfo(*target, parameters_.params())) {
            host_.updateTargetInfo(instanceKey(target->instancePath), target->info);
        }
    }
}

void ExportedVirtualSubsystem::controlPortMessage(const std::string& text, int kind) {
    trace("controlPortMessage('" + name_ + "')");
    std::string line = text;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    try {
        host_.message(line, kind);
    } catch (...) {
        std::cout << kindPrefix(kind) << line << std::endl;
        if (kind == -2) {
            host_.requestStop();
        }
    }
}

void ExportedVirtualSubsystem::controlPortQuit() {
    trace("controlPortQuit('" + name_ + "')");
    host_.requestStop();
}

void ExportedVirtualSubsystem::controlPortIdle() {
    host_.processPendingWork();
}

std::string ExportedVirtualSubsystem::controlPortCallSimEngine(const std::string&) {
    return std::string();
}

}  // namespace dov
