#pragma once

#include <cstdint>
#include <string>

#include "os/SystemFailure.h"

// A lock shared by all processes of the user, found by name. It is released when its holder ends, so a holder that
// dies never blocks the others.
namespace os {

// Opens the lock called name followed by the user's login name and "_lk", and waits for it without time limit.
// Returns a handle that is never 0, or 0 with failure filled in. An object of that name owned by another user is
// refused.
uint64_t acquireNamedLock(const std::string& name, SystemFailure& failure);

// Releases the lock and closes the handle. False with failure filled in when the platform refuses.
bool releaseNamedLock(uint64_t handle, SystemFailure& failure);

}  // namespace os
