#pragma once

#include <string_view>

namespace dov::runtime {

// Writes text to standard error and ends the process with the code, through the ordinary exit path (exit handlers
// and static destructors run). For failures during start-up, before the simulation runs.
[[noreturn]] void exitWithMessage(std::string_view text, int code);

}  // namespace dov::runtime
