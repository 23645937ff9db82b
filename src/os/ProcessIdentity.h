#pragma once

#include <cstdint>

#include "os/SystemFailure.h"

// What tells one process apart from another that later gets the same id.
namespace os {

// Whether the process with that id has ended (or cannot be queried). Id 0 counts as ended.
bool processHasEnded(uint64_t processId);

// A number that identifies the calling process's current program image: it differs between two processes that had
// the same id, and also after the process replaced its program. Never 0. On failure returns 0 and fills failure.
uint64_t processCreationTime(SystemFailure& failure);

}  // namespace os
