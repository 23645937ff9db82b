#pragma once

#include <cstdint>
#include <string>

#include "os/SystemFailure.h"

// The back end shared by the named lock and the named shared memory. Not for use outside src/os.
namespace os::detail {

// POSIX: opens, creating when absent, the user's object called name, the login name and suffix, refusing one that
// another user owns. Returns a descriptor, or -1 with failure filled in (call names the failing call).
int openUserObject(const std::string& name, const char* suffix, const char* call, SystemFailure& failure);

// Windows: the kernel object name of the user's object called name, the login name and suffix.
std::string userObjectName(const std::string& name, const char* suffix);

// Windows: whether the kernel object behind handle belongs to the user the process runs as (it was created under
// this user's token), so that an object that another user made first under our name is refused. An object for which
// the system keeps no owner counts as the user's.
bool isOwnedByThisUser(void* handle);

// POSIX: handles are descriptors plus one, so that 0 means none even for descriptor 0.
inline uint64_t handleOf(int fd) {
    return static_cast<uint64_t>(fd) + 1;
}
inline int descriptorOf(uint64_t handle) {
    return static_cast<int>(handle - 1);
}

}  // namespace os::detail
