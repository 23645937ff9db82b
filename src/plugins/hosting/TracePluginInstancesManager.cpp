#include "plugins/hosting/TracePluginInstancesManager.h"

#include <cstdio>
#include <map>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "plugins/hosting/ReleasableParameterAdapter.h"
#include "support/util/Environment.h"
#include "trace/HXTraceManager.h"

namespace hx {

namespace {

constexpr const char* kRegistryName = "TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry";
constexpr const char* kGlobalRegistryText = "(global interface registry)";
constexpr const char* kTqxRegistry = "tqxRegistry";

const char* statusName(uint32_t status) {
    static constexpr const char* kNames[] = {"OK",
                                             "GeneralError",
                                             "UnknownCommand",
                                             "IllegalArgument",
                                             "CmdNotSupported",
                                             "ArgNotSupported",
                                             "InsufficientResources",
                                             "TargetNotResponding",
                                             "TargetBusy",
                                             "BufferSize",
                                             "SecurityViolation",
                                             "PermissionDenied"};
    return status < std::size(kNames) ? kNames[status] : "(unknown)";
}

void interfaceNotFound(const char* name, const char* component) {
    std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): interface '%s' not found (in component %s)\n",
                 name, component);
}

// What plug-ins find when the simulation offers no component registry: a registry without components.
class EmptyComponentRegistry final : public ComponentRegistry {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        const bool mine = name != nullptr && (std::string_view(name) == kInterfaceName ||
                                              std::string_view(name) == nubix::RQInterface::kInterfaceName);
        if (!mine || minRevision > 0) {
            return nullptr;
        }
        if (revisionFound != nullptr) {
            *revisionFound = 0;
        }
        return this;
    }
    nubix::RQInterface* findComponent(const char*) override { return nullptr; }
    void registerComponent(const char*, nubix::RQInterface*) override {}
    void unregisterComponent(const char*) override {}
    void visitComponents(Visitor*) override {}
    void disableComponent(const char*) override {}
    uint32_t addToComponentCount(const char*, uint32_t) override { return 0; }
};

}  // namespace

// The fall-backs that keep plug-ins requested in every run working in a model without them.
struct TracePluginInstancesManager::Fallbacks {
    EmptyComponentRegistry components;
    HXTraceManager trace{std::map<std::string, nubix::RQInterface*>{}};
};

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<TQX::v1::PluginInstance*> instances)
    : instances_(std::move(instances)),
      verbose_(isEnVarSet("CV_TRACE_PLUGINS_VERBOSE") || isEnVarSet("CV_PLUGINS_VERBOSE")) {}

TracePluginInstancesManager::~TracePluginInstancesManager() {
    for (auto& adapter : adapters_) {
        adapter->cutOff();
    }
    pluginRegistry_.reset();
}

const std::vector<std::pair<std::string, ParameterIFtoVEPU2Adapter*>>&
TracePluginInstancesManager::GetParameterInterfaces() {
    // Asked once; released instances are not asked at all.
    if (parametersQueried_ || released_) {
        return parameterInterfaces_;
    }
    parametersQueried_ = true;
    for (TQX::v1::PluginInstance* instance : instances_) {
        auto* parameters =
            static_cast<ParameterInterface*>(instance->ObtainInterface(ParameterInterface::kInterfaceName, 0, nullptr));
        if (parameters == nullptr) {
            continue;
        }
        const char* name = instance->GetName();
        adapters_.push_back(std::make_unique<ReleasableParameterAdapter>(parameters));
        parameterInterfaces_.emplace_back(name != nullptr ? name : "", adapters_.back().get());
        if (verbose_) {
            std::printf("Adding VEPU interface for plugin %s\n", parameterInterfaces_.back().first.c_str());
        }
    }
    return parameterInterfaces_;
}

bool TracePluginInstancesManager::RegisterInstances(nubix::RQInterface* globalRegistry) {
    return RegisterInstances(globalRegistry, TQX::kPhaseRegisterInstances);
}

void TracePluginInstancesManager::offerFrameworkInterfaces(nubix::RQInterface* globalRegistry, uint32_t phase) {
    if (!fallbacks_) {
        fallbacks_ = std::make_unique<Fallbacks>();
        pluginRegistry_->RegisterInterface(ComponentRegistry::kInterfaceName, 0, &fallbacks_->components);
    }
    if (globalRegistry != nullptr) {
        uint32_t revision = 0;
        if (nubix::RQInterface* components =
                globalRegistry->ObtainInterface(ComponentRegistry::kInterfaceName, 0, &revision)) {
            pluginRegistry_->RegisterInterface(ComponentRegistry::kInterfaceName, revision, components);
        } else {
            interfaceNotFound(ComponentRegistry::kInterfaceName, kGlobalRegistryText);
        }
    }
    if (phase != TQX::kPhaseRegisterInstances) {
        return;
    }
    nubix::RQInterface* trace = nullptr;
    uint32_t traceRevision = 0;
    if (globalRegistry != nullptr) {
        auto* components = nubix::obtain<ComponentRegistry>(globalRegistry);
        if (components == nullptr) {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component registry not found in global "
                                 "interface registry\n");
        } else if (nubix::RQInterface* tqx = components->findComponent(kTqxRegistry)) {
            trace = tqx->ObtainInterface(TQX::v1::SystemTraceInterface::kInterfaceName, 0, &traceRevision);
            if (trace == nullptr) {
                interfaceNotFound(TQX::v1::SystemTraceInterface::kInterfaceName, kTqxRegistry);
            }
        } else {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component '%s' not found\n",
                         kTqxRegistry);
        }
    }
    if (trace == nullptr) {
        trace = &fallbacks_->trace;
    }
    pluginRegistry_->RegisterInterface(TQX::v1::SystemTraceInterface::kInterfaceName, traceRevision, trace);
}

bool TracePluginInstancesManager::RegisterInstances(nubix::RQInterface* globalRegistry, uint32_t phase) {
    if (!pluginRegistry_) {
        pluginRegistry_ = std::make_unique<nubix::RQInterfaceRegistry>(kRegistryName);
        pluginRegistry_->RegisterInterface(nubix::RQInterface::kInterfaceName, 0, pluginRegistry_.get());
    }
    offerFrameworkInterfaces(globalRegistry, phase);
    bool failed = false;
    for (TQX::v1::PluginInstance* instance : instances_) {
        uint32_t status = nubix::VEPU_STATUS_OK;
        if (phase == TQX::kPhaseInitialPluginLoadingComplete) {
            status =
                instance->SetRegistrationPhases({TQX::kPhaseInitialPluginLoadingComplete,
                                                 TQX::kPhasePluginsConnectToPlugins, TQX::kPhaseRegisterInstances});
        }
        if (status == nubix::VEPU_STATUS_OK) {
            if (instance->WantsRegistrationPhase(phase)) {
                status = instance->RegisterSimulationInPhase(pluginRegistry_.get(), phase);
            } else if (phase == TQX::kPhaseRegisterInstances) {
                status = instance->RegisterSimulation(pluginRegistry_.get());
            }
        }
        const char* name = instance->GetName();
        if (status != nubix::VEPU_STATUS_OK) {
            std::fprintf(stderr, "RegisterSimulation() call of plugin instance \"%s\" returned error VEPU_STATUS_%s.\n",
                         name != nullptr ? name : "", statusName(status));
            failed = true;
        } else if (verbose_) {
            std::printf("Successfully registered plugin \"%s\" with simulation.\n", name != nullptr ? name : "");
        }
    }
    if (failed) {
        std::fprintf(stderr, "Error in plugin detected, aborting.\n");
    }
    return !failed;
}

void TracePluginInstancesManager::ReleaseInstances() {
    if (released_) {
        return;
    }
    released_ = true;
    // Debuggers lose the parameter targets before the plug-ins go.
    for (auto& adapter : adapters_) {
        adapter->cutOff();
    }
    for (TQX::v1::PluginInstance* instance : instances_) {
        instance->Release();
    }
}

}  // namespace hx
