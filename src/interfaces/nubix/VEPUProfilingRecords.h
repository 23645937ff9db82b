#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"

// Records that the profiling interface of a target exchanges. Their meaning is the target's; this library only
// carries them, field by field in this order. Trivially copyable; a default record holds zeros and empty texts.

namespace nubix {

struct VEPUProfileSetup_t {
    uint32_t kind = 0;
    uint32_t spaceId = 0;
    uint32_t flags = 0;
    uint64_t start = 0;
    uint64_t end = 0;
};

struct VEPUProfileRegAccess_t {
    uint32_t regNumber = 0;
    uint64_t readCount = 0;
    uint64_t writeCount = 0;
};

struct VEPUProfileMemAccess_t {
    uint64_t address = 0;
    uint64_t readCount = 0;
    uint64_t writeCount = 0;
};

// kind 0 carries a location, kind 1 a value; other kinds carry nothing else.
struct VEPUProfileTraceEntry_t {
    uint32_t kind = 0;
    VEPULocation_t location;
    uint32_t value = 0;
};

struct VEPUInstructionResult_t {
    uint32_t id = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
    char description[VEPU_TEXT_FIELD_SIZE]{};
    uint64_t count = 0;
};

inline constexpr size_t VEPU_REGISTER_HAZARD_SIZE = 2064;

// A register hazard, as VEPUProfilingCallbacks::profileRegisterHazard reports it: opaque bytes, passed on whole.
struct VEPURegisterHazard_t {
    uint8_t bytes[VEPU_REGISTER_HAZARD_SIZE]{};
};

}  // namespace nubix
