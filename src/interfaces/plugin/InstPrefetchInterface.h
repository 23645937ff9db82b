#pragma once

#include <cstdint>

// The interfaces between an instruction-cache model and the instruction prefetcher. The cache obtains the prefetcher
// through the component registry entry named InstPrefetchPluginInterface::kInterfaceName (see
// hx::FactoryPluginInterface) and makes one handler per cache. Everything runs on the simulation thread.

// What the cache model offers the prefetcher. Borrowed by the handler for its whole life.
class InstCacheInterface {
public:
    virtual ~InstCacheInterface() = default;
    // Whether the line holding address is in the cache (or already on its way).
    virtual bool isPresent(uint64_t address, uint32_t attributes) = 0;
    // Asks the cache to fetch the line holding address.
    virtual void prefetch(uint64_t address, uint32_t attributes) = 0;
};

// One prefetcher serving one cache. Made by InstPrefetchPluginInterface::createHandler and ended by release().
class InstPrefetchHandlerInterface {
public:
    // Deletes the handler.
    virtual void release() = 0;
    // One instruction fetch at currentAddress in instruction set currentCode. targetAddress and targetCode name
    // where execution goes next when taken is set; the second flag and the word are kept but decide nothing.
    virtual void notifyFetch(uint64_t currentAddress, uint32_t currentCode, uint64_t targetAddress, uint32_t targetCode,
                             bool taken, bool secondFlag, uint32_t word) = 0;

protected:
    virtual ~InstPrefetchHandlerInterface() = default;
};

class InstPrefetchPluginInterface {
public:
    static constexpr const char* kInterfaceName = "InstPrefetchPluginInterface";

    virtual ~InstPrefetchPluginInterface() = default;
    // A new handler that prefetches lines more lines after each missing one, passing attributes to every callback;
    // owned by the caller until its release(). Null when cache is null, lineSize is 0 or memory runs out.
    virtual InstPrefetchHandlerInterface* createHandler(InstCacheInterface* cache, uint32_t lines, uint32_t attributes,
                                                        uint32_t lineSize) = 0;
};
