#pragma once

#include <cstdint>
#include <string>

namespace dov {

// One program exit that a component reported through its trace source "ArchMsg.Error.exit_code".
struct dov_exitcode_entry {
    int32_t exit_code = 0;
    // The component's path, as the system trace interface names it.
    std::string component;
    std::string kind;
    // Empty when the source has no such field.
    std::string reason;
};

}  // namespace dov
