#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "plugins/hosting/TracePluginManager.h"
#include "support/util/Params.h"

namespace TQX::v1 {
class PluginWrapper1;
}

namespace hx {

class KovaPluginHost;
class TracePluginLibrary;

// The plug-in manager. See TracePluginManager for the order of calls; everything runs on the simulation thread.
class TracePluginManagerImpl : public TracePluginManager {
public:
    explicit TracePluginManagerImpl(std::span<const BuiltinPlugin> builtins);
    // Frees the wrappers, then closes the libraries in load order.
    ~TracePluginManagerImpl() override;

    bool loadPlugins() override;
    void getParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos) override;
    void instantiatePlugins(std::vector<TQX::v1::PluginInstance*>& instances,
                            const std::vector<nubix::VEPUParameterValue_t>& values) override;
    void setKovaInstance(kova::r0main::KovaInstance* instance) override;

    // Loads or reuses the library of path and collects the instance's parameter descriptions.
    bool loadPlugin(const std::string& path, const std::string& instanceName, bool prefixWithInstanceName,
                    bool besideThisLibrary);
    // loadPlugin, recording which slice of the descriptions belongs to the instance.
    void loadAndRecordPlugin(const std::string& path, const std::string& instanceName, bool prefixWithInstanceName,
                             bool besideThisLibrary);
    // The values of the instance, with the plug-in's own ids, after its groups have overridden them.
    void collectParameterValues(TracePluginLibrary& library, const std::string& instanceName,
                                const std::vector<nubix::VEPUParameterValue_t>& values,
                                std::vector<nubix::VEPUParameterValue_t>& collected);

private:
    struct Range {
        uint32_t first = 0;
        uint32_t count = 0;
    };

    void loadList(const char* variable);
    void loadDefaultPlatformPlugin();
    std::string uniqueName(const std::string& name) const;
    TracePluginLibrary* findLibrary(const std::string& path);

    std::span<const BuiltinPlugin> builtins_;
    std::vector<nubix::VEPUParameterInfo_t> parameterInfos_;
    // The name each plug-in gave its parameter, parallel to parameterInfos_: groups match on it.
    std::vector<std::string> ownNames_;
    std::list<std::unique_ptr<TracePluginLibrary>> libraries_;
    std::map<std::string, Range> ranges_;
    std::map<std::string, Params> groups_;
    std::vector<std::unique_ptr<TQX::v1::PluginWrapper1>> wrappers_;
    std::unique_ptr<KovaPluginHost> kova_;
};

}  // namespace hx
