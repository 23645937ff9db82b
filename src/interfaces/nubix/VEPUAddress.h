#pragma once

#include <cstdint>

namespace nubix {

// A place in one memory space of a target. The disassembler addresses instructions by location alone.
struct VEPULocation_t {
    uint32_t spaceId = 0;  // the memory space's memSpaceId
    uint64_t address = 0;
};

// A complete address: the overlay and the location. Passed by value.
struct VEPUAddress_t {
    uint32_t overlay = 0;
    VEPULocation_t location;
};

}  // namespace nubix
