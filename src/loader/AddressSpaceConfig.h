#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One address space of the target.
struct AddressSpaceInfo {
    std::uint32_t id = 0;                // memory-space id passed to the sink
    std::uint32_t mauBytes = 1;          // bytes per minimum addressable unit
    std::uint32_t addressIncrement = 1;  // address units per minimum addressable unit
    std::uint32_t addressBits = 64;      // width of an address
    std::string name;
    std::uint64_t reserved = 0;  // carried for the configuration's sake; the loader does not use it
};

// Sections whose name matches pattern (glob style) go to the space at addressSpaceIndex, or nowhere when ignore.
struct SectionRule {
    std::string pattern;
    std::uint32_t addressSpaceIndex = 0;
    std::uint8_t ignore = 0;
};

// The target's address spaces and section rules (the "memory.conf" of the messages).
struct AddressSpaceConfig {
    std::vector<AddressSpaceInfo> spaces;
    std::vector<SectionRule> rules;
    std::uint32_t defaultIndex = 0;
};
