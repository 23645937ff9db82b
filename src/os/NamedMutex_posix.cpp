#include "os/NamedMutex.h"

#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/NamedObject.h"

namespace os {

using detail::descriptorOf;
using detail::handleOf;
using detail::openUserObject;

std::string loginName(SystemFailure& failure) {
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == 0 && found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0') {
        return found->pw_name;
    }
    (void)failure;  // the numeric id is always available
    return std::to_string(uid);
}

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
