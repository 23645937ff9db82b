#include "os/SharedMemory.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/Memory.h"
#include "os/NamedObject.h"

namespace os {

using detail::descriptorOf;
using detail::handleOf;
using detail::openUserObject;

bool mapNamedSegment(const std::string& name, size_t size, SharedMapping& mapping, SystemFailure& failure) {
    const size_t page = pageSize();
    const size_t length = (size + page - 1) / page * page;
    const int fd = openUserObject(name, "", "shm_open", failure);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failure = {"fstat", errno};
        ::close(fd);
        return false;
    }
    if (static_cast<size_t>(status.st_size) < length && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        failure = {"ftruncate", errno};
        ::close(fd);
        return false;
    }
    void* view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        failure = {"mmap", errno};
        ::close(fd);
        return false;
    }
    mapping = {view, length, handleOf(fd)};
    return true;
}

bool unmapNamedSegment(SharedMapping& mapping, SystemFailure& failure) {
    bool ok = true;
    if (mapping.view != nullptr && ::munmap(mapping.view, mapping.size) != 0) {
        failure = {"munmap", errno};
        ok = false;
    }
    if (mapping.handle != 0 && ::close(descriptorOf(mapping.handle)) != 0 && ok) {
        failure = {"close", errno};
        ok = false;
    }
    mapping = {};
    return ok;
}

}  // namespace os
