#pragma once

#include <cstdint>

// The interfaces between a data-cache model and the data prefetcher. The cache obtains the prefetcher through the
// component registry entry named DataPrefetchPluginInterface::kInterfaceName (see hx::FactoryPluginInterface), asks
// whether it serves its core, and makes one handler per cache. Everything runs on the simulation thread.

// What the cache model offers the prefetcher. Borrowed by the handler for its whole life; never deleted through it.
class DataCacheInterface {
public:
    // Level that stands for "the cache decides".
    static constexpr uint32_t kAnyLevel = 65535;

    virtual uint32_t getLevelCount() = 0;
    // Whether the line holding address is present at level.
    virtual bool isPresent(uint64_t address, uint64_t attributes, uint32_t level) = 0;
    // Asks the cache to fetch the line holding address into level.
    virtual void prefetch(uint64_t address, uint64_t attributes, uint32_t level) = 0;

protected:
    ~DataCacheInterface() = default;
};

// One prefetcher serving one cache, owned and deleted by the cache model.
class DataPrefetchHandlerInterface {
public:
    // Writes the prefetches issued and the hits on recent prefetches to standard output.
    virtual void printStatistics() = 0;
    // Forgets streams, learnt strides and recent prefetches; keeps the counters and the history.
    virtual void reset() = 0;
    // One data access at address; the first two words are not used.
    virtual void notifyAccess(uint64_t, uint64_t, uint64_t address, uint64_t attributes) = 0;
    virtual ~DataPrefetchHandlerInterface() = default;
};

class DataPrefetchPluginInterface {
public:
    static constexpr const char* kInterfaceName = "DataPrefetchPluginInterface";

    virtual ~DataPrefetchPluginInterface() = default;
    // Whether the plug-in was configured for this core of this subcluster of this cluster.
    virtual bool isBoundTo(uint32_t cluster, uint32_t subcluster, uint32_t core) = 0;
    // A new handler for cache, owned by the caller; null when cache is null or memory runs out.
    virtual DataPrefetchHandlerInterface* createHandler(DataCacheInterface* cache) = 0;
};
