#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/plugin/DataPrefetchInterface.h"
#include "support/plugin/GenericPlugin.h"

namespace nubix {
class RQInterface;
}

// The ids of the data prefetcher's parameters.
enum DataPrefetchParameter : uint32_t {
    kParamCluster = 0,
    kParamSubcluster = 1,
    kParamCores = 2,
    kParamHistoryLength = 9973,
    kParamLfbEntries = 9974,
    kParamPfCount = 9975,
    kParamHistoryThreshold = 9976,
    kParamMbsExpire = 9977,
    kParamPrefetchAllLevels = 9978,
    kParamPfTrackerCount = 9979,
    kParamPfInitialNumber = 9980,
};

// The instantiation values of a data prefetch plug-in by parameter id; a later value of an id replaces an earlier.
using DataPrefetchValues = std::map<uint32_t, nubix::VEPUParameterValue_t>;

// What one cache model gets from the factory: the binding test and the handler factory, configured by the values of
// the plug-in instance that made it.
class DataPrefetchPlugin final : public DataPrefetchPluginInterface {
public:
    DataPrefetchPlugin(std::string name, DataPrefetchValues values);

    // True when cluster and subcluster equal the parameters of those names and bit (core modulo 64) of "cores" is
    // set; a parameter that was not given counts as 0.
    bool isBoundTo(uint32_t cluster, uint32_t subcluster, uint32_t core) override;
    DataPrefetchHandlerInterface* createHandler(DataCacheInterface* cache) override;

    // The low 32 bits of the parameter's integer value; nothing when it was not given.
    std::optional<uint32_t> getParameter(uint32_t id) const;
    const std::string& name() const { return name_; }

private:
    std::string name_;
    DataPrefetchValues values_;
};

// The instance of the built-in plug-in "DataPrefetch": it offers data-cache models a DataPrefetchPlugin factory when
// the simulation has a component named "DataPrefetchPluginInterface", and does nothing otherwise.
class DataPrefetchFactoryPlugin final : public hx::FactoryPlugin<DataPrefetchPluginInterface> {
public:
    static constexpr const char* kPluginType = "DataPrefetch";

    DataPrefetchFactoryPlugin(const char* name, uint32_t count, const nubix::VEPUParameterValue_t* values);

    DataPrefetchPluginInterface* create() override;

private:
    DataPrefetchValues values_;
};

namespace dov::builtin {

// The process-wide factory of the built-in plug-in "DataPrefetch", as its RQInterface.
nubix::RQInterface* DataPrefetch();

}  // namespace dov::builtin
