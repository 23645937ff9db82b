#include "os/NamedMutex.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "os/NamedObject.h"

namespace os {

using detail::descriptorOf;
using detail::handleOf;
using detail::openUserObject;

uint64_t acquireNamedLock(const std::string& name, SystemFailure& failure) {
    const int fd = openUserObject(name, "_lk", "shm_open", failure);
    if (fd < 0) {
        return 0;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            failure = {"flock", errno};
            ::close(fd);
            return 0;
        }
    }
    return handleOf(fd);
}

bool releaseNamedLock(uint64_t handle, SystemFailure& failure) {
    const int fd = descriptorOf(handle);
    // Unlocked explicitly: a forked child shares the descriptor, and closing ours alone would not release it.
    if (::flock(fd, LOCK_UN) != 0) {
        failure = {"flock", errno};
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        failure = {"close", errno};
        return false;
    }
    return true;
}

}  // namespace os
