#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"

// Records of memory spaces, memory blocks and caches. Trivially copyable; a default record holds zeros and empty
// texts. The constructor with arguments copies texts cut to the field's size less one (a null text gives an empty
// field).

namespace nubix {

struct VEPUMemSpaceInfo_t {
    char memSpaceName[VEPU_TEXT_FIELD_SIZE]{};
    char description[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t memSpaceId = 0;
    uint32_t bitsPerMau = 0;  // bits per minimal addressable unit
    uint64_t maxAddress = 0;
    uint32_t nrMemBlocks = 0;
    uint32_t isProgramMemory = 0;
    uint64_t minAddress = 0;
    uint32_t isVirtualMemory = 0;
    uint32_t isCache = 0;
    uint8_t endianness = 0;
    uint8_t invariance = 0;
    uint32_t dwarfMemSpaceId = 0;  // VEPU_NO_DWARF_MEMSPACE when none
    uint32_t canonicalMemoryNumber = 0;
};

inline constexpr size_t VEPU_MAU_MULTIPLES_COUNT = 32;

struct VEPUMemBlockInfo_t {
    char name[VEPU_TEXT_FIELD_SIZE]{};
    char description[VEPU_TEXT_FIELD_SIZE]{};
    uint16_t id = 0;
    uint16_t parentID = 0;  // the memory space
    uint64_t startAddr = 0;
    uint64_t endAddr = 0;
    uint32_t cyclesToAccess = 0;
    uint32_t readWrite = 0;  // VEPUMemAccess_t
    uint32_t supportedMultiplesOfMAU[VEPU_MAU_MULTIPLES_COUNT]{};
    uint8_t endianness = 0;
    uint8_t invariance = 0;

    VEPUMemBlockInfo_t() = default;
    // supportedMultiplesOfMAU, when not null, points to VEPU_MAU_MULTIPLES_COUNT values; null gives zeros.
    VEPUMemBlockInfo_t(const char* name, const char* description, uint16_t id, uint16_t parentID, uint64_t startAddr,
                       uint64_t endAddr, uint32_t cyclesToAccess, uint32_t readWrite,
                       const uint32_t* supportedMultiplesOfMAU, uint8_t endianness, uint8_t invariance);
};

// The geometry of a cache memory space.
struct VEPUCacheInfo_t {
    uint16_t cacheLineSize = 0;
    uint16_t cacheTagBits = 0;
    uint16_t associativity = 0;
    uint8_t writeThrough = 0;
};

}  // namespace nubix
