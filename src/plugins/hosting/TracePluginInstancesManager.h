#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nubix {
class RQInterface;
class RQInterfaceRegistry;
}  // namespace nubix

namespace TQX::v1 {
class PluginInstance;
}

namespace hx {

class ParameterIFtoVEPU2Adapter;
class ReleasableParameterAdapter;

// Owns the plug-in instances of one run: introduces them to the simulation in registration phases, offers their
// parameter faces as debug targets, and releases them. Call order, all on the simulation thread: the constructor,
// GetParameterInterfaces, RegisterInstances for phases 0 and 1, phase 8 at the end of elaboration,
// ReleaseInstances at the end of simulation, then destruction. Reports go to standard error (verbose notes, from
// CV_TRACE_PLUGINS_VERBOSE or CV_PLUGINS_VERBOSE, to standard output).
class TracePluginInstancesManager {
public:
    // The instances are taken over: they end through their Release, in ReleaseInstances.
    explicit TracePluginInstancesManager(std::vector<TQX::v1::PluginInstance*> instances);
    // Cuts off the parameter adapters and frees them and the plug-in interface registry. It releases no instance.
    ~TracePluginInstancesManager();
    TracePluginInstancesManager(const TracePluginInstancesManager&) = delete;
    TracePluginInstancesManager& operator=(const TracePluginInstancesManager&) = delete;

    // The (instance name, debug target) pairs of the instances that offer "ParameterInterface0", made on the first
    // call (none after ReleaseInstances). The adapters are owned by this object; once ReleaseInstances has run they
    // answer CmdNotSupported, so a debugger that still holds one reaches no released plug-in.
    const std::vector<std::pair<std::string, ParameterIFtoVEPU2Adapter*>>& GetParameterInterfaces();

    // Runs one registration phase over every instance; globalRegistry (may be null) is the simulation's interface
    // registry. False after the whole phase when any instance reported an error.
    bool RegisterInstances(nubix::RQInterface* globalRegistry, uint32_t phase);
    bool RegisterInstances(nubix::RQInterface* globalRegistry);

    // Cuts the parameter adapters off, then releases every instance; later calls do nothing.
    void ReleaseInstances();

private:
    struct Fallbacks;

    // Enters the simulation's component registry and, in phase 8, its system trace interface in the plug-ins'
    // registry; what the simulation lacks is replaced by an empty one after its report.
    void offerFrameworkInterfaces(nubix::RQInterface* globalRegistry, uint32_t phase);

    std::vector<TQX::v1::PluginInstance*> instances_;
    std::vector<std::unique_ptr<ReleasableParameterAdapter>> adapters_;
    std::vector<std::pair<std::string, ParameterIFtoVEPU2Adapter*>> parameterInterfaces_;
    bool parametersQueried_ = false;
    bool released_ = false;
    bool verbose_ = false;
    std::unique_ptr<Fallbacks> fallbacks_;
    std::unique_ptr<nubix::RQInterfaceRegistry> pluginRegistry_;
};

}  // namespace hx
