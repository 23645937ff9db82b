#include "os/NamedObject.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/Process.h"

namespace os::detail {

int openUserObject(const std::string& name, const char* suffix, const char* call, SystemFailure& failure) {
    const std::string login = loginName();
    // A shared-memory name is one path component after its leading '/'.
    std::string objectName = "/";
    for (const char c : name + login + suffix) {
        objectName.push_back(c == '/' ? '_' : c);
    }
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        failure = {call, errno};
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failure = {"fstat", errno};
        ::close(fd);
        return -1;
    }
    if (status.st_uid != ::geteuid()) {
        failure = {call, EACCES};
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace os::detail
