#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace hx {

// Parameters recorded per component for the parameter log: component name, then parameter name to value text.
using ParameterLog = std::map<std::string, std::map<std::string, std::string>>;

// The process-wide settings block, shared by every module of the process as the process singleton "GlobalData".
// Its layout is shared by separately built modules: 64 bytes, fields in this order.
struct GlobalData {
    static constexpr const char* kSingletonName = "GlobalData";

    // Also the platform flag that the plug-in manager sets to 1.
    uint32_t optimisationMode = 0;
    uint32_t optimisationLevel = 8;
    uint64_t codeCache3 = 32;
    uint64_t codeCache2 = 512;
    uint64_t codeCache1 = 10;
    uint64_t codeCache4 = 30;
    std::unique_ptr<ParameterLog> parameterLog = std::make_unique<ParameterLog>();
    uint8_t quiet = 0;
    uint8_t reserved[15] = {};
};
static_assert(sizeof(GlobalData) == 64);

// This module's view of the process's GlobalData, acquired on first use (thread-safe) and released when the module
// unloads. A call after that acquires again and keeps the reference, so exit-time code always gets a live block.
GlobalData& globalData();

}  // namespace hx
