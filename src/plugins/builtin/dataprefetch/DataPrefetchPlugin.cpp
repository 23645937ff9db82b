/*
 * Carries the parameter values given at instantiation through to the prefetcher. The factory
 * instance folds the value array into a map by id, create() copies that map into a new plug-in
 * object, and that object answers the binding test and makes handlers that read their settings
 * through getParameter(). The table near the end is what the factory publishes about the
 * parameters. What an absent value means is decided where it is read: 0 in the binding test, the
 * Settings initialisers in the prefetcher.
 */
#include "plugins/builtin/dataprefetch/DataPrefetchPlugin.h"

#include <new>
#include <utility>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "plugins/builtin/dataprefetch/ExampleDataPrefetcher.h"
#include "support/plugin/GenericPluginFactory.h"

DataPrefetchPlugin::DataPrefetchPlugin(std::string name, DataPrefetchValues values)
    : name_(std::move(name)), values_(std::move(values)) {}

// An absent parameter stays distinct from one given as 0, so each reader can apply its own
// default. A value of -1 comes back as 4294967295.
std::optional<uint32_t> DataPrefetchPlugin::getParameter(uint32_t id) const {
    auto found = values_.find(id);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(found->second.intValue);
}

bool DataPrefetchPlugin::isBoundTo(uint32_t cluster, uint32_t subcluster, uint32_t core) {
    auto found = values_.find(kParamCores);
    // Read from the map directly, since getParameter() would cut the mask to 32 bits and lose
    // cores 32 to 63.
    const uint64_t cores = found == values_.end() ? 0 : static_cast<uint64_t>(found->second.intValue);
    // With "cores" 5 (binary 101), cores 0 and 2 are bound, and so are 64 and 66. The modulo also
    // keeps the shift below the width of the mask.
    return getParameter(kParamCluster).value_or(0) == cluster &&
           getParameter(kParamSubcluster).value_or(0) == subcluster && ((cores >> (core % 64)) & 1) != 0;
}

// The handler copies its name and settings but keeps a reference to the cache, so the cache must
// outlive it.
DataPrefetchHandlerInterface* DataPrefetchPlugin::createHandler(DataCacheInterface* cache) {
    if (cache == nullptr) {
        return nullptr;
    }
    // A nothrow new would not be enough here: the constructor also allocates the tables, and those
    // allocations throw.
    try {
        return new ExampleDataPrefetcher(*this, *cache);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DataPrefetchFactoryPlugin::DataPrefetchFactoryPlugin(const char* name, uint32_t count,
                                                     const nubix::VEPUParameterValue_t* values)
    : FactoryPlugin(name) {
    for (uint32_t i = 0; values != nullptr && i < count; ++i) {
        values_[values[i].parameterID] = values[i];
    }
}

DataPrefetchPluginInterface* DataPrefetchFactoryPlugin::create() {
    try {
        return new DataPrefetchPlugin(GetName(), values_);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// The ranges are passed on as information and not enforced here; the prefetcher itself bounds its
// table sizes, to 1..65536.
std::vector<nubix::VEPUParameterInfo_t> dataPrefetchParameters() {
    struct Row {
        uint32_t id;
        const char* name;
        nubix::VEPUParameterType_t type;
        int64_t minimum;
        int64_t maximum;
        int64_t published;
        const char* description;
    };
    // The published default of pf_tracker_count differs from the value used without one (64): both are kept, as
    // configurations are written against either.
    static constexpr Row kRows[] = {
        {kParamHistoryLength, "history_length", nubix::VEPU_PARAM_INT, 1, 63, 12, "Length of history to maintain"},
        {kParamHistoryThreshold, "history_threshold", nubix::VEPU_PARAM_INT, 1, 63, 3,
         "Number of historic misses before issuing pf"},
        {kParamLfbEntries, "lfb_entries", nubix::VEPU_PARAM_INT, 1, 1024, 8, "Number of access streams to track"},
        {kParamPfCount, "pf_count", nubix::VEPU_PARAM_INT, 1, 1024, 4, "Number of prefetch streams available"},
        {kParamPfTrackerCount, "pf_tracker_count", nubix::VEPU_PARAM_INT, 1, 1024, 100,
         "Number of prefetches tracked for utility measurement"},
        {kParamPfInitialNumber, "pf_initial_number", nubix::VEPU_PARAM_INT, 1, 1024, 4,
         "Initial number of prefetches to issue for new stream"},
        {kParamMbsExpire, "mbs_expire", nubix::VEPU_PARAM_INT, 1, 1024, 256,
         "Lifetime for unused potential stride detection"},
        {kParamPrefetchAllLevels, "prefetch_all_levels", nubix::VEPU_PARAM_BOOL, 1, 0, 0,
         "Prefetch to all cache levels"},
        {kParamCluster, "cluster", nubix::VEPU_PARAM_INT, 0, 7, 0, "Cluster number to bind to"},
        {kParamSubcluster, "subcluster", nubix::VEPU_PARAM_INT, 0, 7, 0, "Subcluster number to bind to"},
        {kParamCores, "cores", nubix::VEPU_PARAM_INT, 0, 65535, 65535, "Bitmap of cores to bind to"},
    };
    std::vector<nubix::VEPUParameterInfo_t> infos;
    for (const Row& row : kRows) {
        infos.emplace_back(row.id, row.name, row.type, row.description, 0, row.minimum, row.maximum, row.published, "");
    }
    return infos;
}

}  // namespace

namespace dov::builtin {

nubix::RQInterface* DataPrefetch() {
    // Built on the first call and shared by later ones; being static, it is not the caller's to
    // delete.
    static hx::GenericPluginFactory<DataPrefetchFactoryPlugin> factory(dataPrefetchParameters());
    return &factory;
}

}  // namespace dov::builtin
