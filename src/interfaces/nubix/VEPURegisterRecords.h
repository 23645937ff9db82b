#pragma once

#include <cstdint>

#include "interfaces/nubix/VEPUEnumerations.h"

// Records of register groups, register descriptions and register values. Trivially copyable; a default record
// holds zeros, null pointers and empty texts. The constructors with arguments copy texts cut to the field's size
// less one (a null text gives an empty field).

namespace nubix {

struct VEPURegGroup_t {
    uint32_t groupID = 0;
    char description[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t numRegsInGroup = 0;
    char name[VEPU_TEXT_FIELD_SIZE]{};
    uint8_t isPseudo = 0;  // the group holds pseudo registers

    VEPURegGroup_t() = default;
    VEPURegGroup_t(uint32_t groupID, const char* description, uint32_t numRegsInGroup, const char* name, bool isPseudo);
};

// The shape of a register.
struct VEPURegDetails_t {
    uint32_t type = 0;   // VEPURegType_t
    uint32_t count = 0;  // number of bit fields of a compound register
};

struct VEPURegInfo_t {
    char name[VEPU_TEXT_FIELD_SIZE]{};
    char description[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t regNumber = 0;
    uint32_t bitsWide = 0;
    uint32_t hasSideEffects = 0;
    VEPURegDetails_t details;
    uint32_t display = 0;  // VEPURegDisplay_t
    // The symbolic value names of a register shown as VEPU_REGTYPE_SYMBOL: numSymbols texts, borrowed from
    // whoever described the register.
    uint32_t numSymbols = 0;
    const char* const* symbols = nullptr;
    char fpFormat[VEPU_TEXT_FIELD_SIZE]{};
    uint32_t lsbOffset = 0;
    uint32_t dwarfIndex = 0;
    uint8_t isProfiled = 0;
    uint8_t isPipeStageField = 0;
    uint32_t threadID = 0;
    uint32_t attribute = 0;  // VEPURegAccess_t
    uint32_t canonicalRegisterNumber = 0;

    VEPURegInfo_t() = default;
    // details carries the register type in its low 32 bits and the bit-field count in its high 32 bits.
    VEPURegInfo_t(const char* name, const char* description, uint32_t regNumber, uint32_t bitsWide,
                  uint32_t hasSideEffects, uint64_t details, uint32_t display, const char* fpFormat,
                  uint32_t numSymbols, const char* const* symbols, uint32_t lsbOffset, uint32_t dwarfIndex,
                  bool isProfiled, bool isPipeStageField, uint32_t threadID, uint32_t attribute,
                  uint32_t canonicalRegisterNumber);
};

inline constexpr size_t VEPU_REGISTER_VALUE_SIZE = 16;

// The value of one register in VEPURegRead and VEPURegWrite.
struct VEPUReg_t {
    uint32_t regNumber = 0;
    uint8_t bytes[VEPU_REGISTER_VALUE_SIZE]{};  // least significant byte first
    uint16_t offset128 = 0;                     // which 128-bit chunk of a longer register
    uint8_t isUndefined = 0;                    // set by the target when the register could not be accessed
    uint32_t attribute = 0;                     // VEPURegAccess_t
};

}  // namespace nubix
