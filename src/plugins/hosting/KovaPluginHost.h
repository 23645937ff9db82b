#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::r0main {
class KovaInstance;
struct ResourceInfo;
class KovaValue;
}  // namespace kova::r0main

namespace nubix {
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
}  // namespace nubix

namespace hx {

class TracePluginLibrary;

// Drives the plug-ins that speak only Kova, through the engine's Kova instance: loads their library through the
// global instance ("plugin_load"), keeps the instances that offer "plugin_instantiate", turns their instantiation
// parameters into ordinary parameter descriptions and sends each instance name with its own values. Every request
// blocks the simulation thread until its answer; a failed or malformed answer fails its step and throws nothing.
// All tables are keyed by the library record's path.
class KovaPluginHost {
public:
    explicit KovaPluginHost(kova::r0main::KovaInstance& instance);
    ~KovaPluginHost();
    KovaPluginHost(const KovaPluginHost&) = delete;
    KovaPluginHost& operator=(const KovaPluginHost&) = delete;

    // Loads the library on its first specification and appends the instance's parameter descriptions (and each
    // one's own name) to the manager's; false, after its report, when the load failed.
    bool load(TracePluginLibrary& library, const std::string& specificationPath, const std::string& instanceName,
              std::vector<nubix::VEPUParameterInfo_t>& infos, std::vector<std::string>& ownNames);
    // Converts one collected value of the instance for the resource of that name.
    void addValue(TracePluginLibrary& library, const std::string& instanceName, const std::string& name,
                  const nubix::VEPUParameterValue_t& value);
    // Sends "plugin_instantiate" with the instance's values to every kept instance of the library.
    bool instantiate(TracePluginLibrary& library, const std::string& instanceName);

private:
    struct Library;

    bool loadLibrary(Library& library, const std::string& loadPath);

    kova::r0main::KovaInstance& instance_;
    std::map<std::string, std::unique_ptr<Library>> libraries_;
};

}  // namespace hx
