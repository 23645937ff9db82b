#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nubix {
class RQInterface;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
}  // namespace nubix

namespace kova::r0main {
class KovaInstance;
}

namespace TQX::v1 {
class PluginInstance;
}

namespace hx {

// A plug-in compiled into the library: specifications name it as "<<internal><name>>". The accessor returns the
// plug-in's factory interface exactly as a library's GetRQInterface does.
struct BuiltinPlugin {
    const char* name;
    nubix::RQInterface* (*accessor)();
};

// Turns the plug-in specifications of CV_TRACE_PLUGINS and CV_PLUGINS, and the default platform plug-in, into
// loaded libraries, their parameter descriptions and finally plug-in instances.
//
// The engine drives it on the simulation thread, in this order: setKovaInstance, loadPlugins, getParameterInfos
// (again before instantiation), instantiatePlugins. The instances are then handed to a TracePluginInstancesManager,
// which registers and releases them. Libraries stay loaded until the manager is destroyed, which must happen only
// after the instances were released; when the process exits without a release, the manager must be left alive.
// Reports go to standard error and never stop the run.
class TracePluginManager {
public:
    // A new, empty manager that knows the given built-in plug-ins (the table is borrowed and must outlive it).
    static std::unique_ptr<TracePluginManager> create(std::span<const BuiltinPlugin> builtins);

    virtual ~TracePluginManager() = default;
    // Loads every specification of both variables, then the default platform plug-in; always true.
    virtual bool loadPlugins() = 0;
    // A copy of every loaded instance's parameter descriptions, ids renumbered 0 to n-1 in load order.
    virtual void getParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos) = 0;
    // Makes every recorded instance. values holds one value per parameter of getParameterInfos, with its ids.
    // instances is cleared and receives the revision-1 interface of each instance made (wrapped when the plug-in
    // offers only revision 0); the caller hands them to a TracePluginInstancesManager.
    virtual void instantiatePlugins(std::vector<TQX::v1::PluginInstance*>& instances,
                                    const std::vector<nubix::VEPUParameterValue_t>& values) = 0;
    // The engine's Kova instance, borrowed; needed only for plug-ins that speak Kova.
    virtual void setKovaInstance(kova::r0main::KovaInstance* instance) = 0;
};

}  // namespace hx
