#include "os/Memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace os {
namespace {

int protectionOf(PageAccess access) {
    switch (access) {
    case PageAccess::Read:
        return PROT_READ;
    case PageAccess::ReadWrite:
        return PROT_READ | PROT_WRITE;
    case PageAccess::Execute:
        return PROT_EXEC;
    case PageAccess::ExecuteRead:
        return PROT_EXEC | PROT_READ;
    case PageAccess::ExecuteReadWrite:
        return PROT_EXEC | PROT_READ | PROT_WRITE;
    case PageAccess::None:
        break;
    }
    return PROT_NONE;
}

// Each allocation starts with one page that records the mapping's length; the caller's pages follow it. The
// bookkeeping page keeps its own protection, so the length stays readable whatever the caller asked for.
struct AllocationHeader {
    size_t mappedLength;
};

}  // namespace

size_t pageSize() {
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* allocatePages(size_t size, PageAccess access) {
    const size_t page = pageSize();
    if (size == 0 || size > SIZE_MAX - 2 * page) {
        return nullptr;
    }
    const size_t length = page + (size + page - 1) / page * page;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    static_cast<AllocationHeader*>(base)->mappedLength = length;
    char* pages = static_cast<char*>(base) + page;
    if (::mprotect(pages, length - page, protectionOf(access)) != 0) {
        ::munmap(base, length);
        return nullptr;
    }
    return pages;
}

bool freePages(void* address) {
    if (address == nullptr) {
        return false;
    }
    char* base = static_cast<char*>(address) - pageSize();
    const size_t length = reinterpret_cast<AllocationHeader*>(base)->mappedLength;
    return ::munmap(base, length) == 0;
}

bool checkedRead(const void* address, void* buffer, size_t size) {
    if (size == 0) {
        return true;
    }
    if (address == nullptr || size > pageSize()) {
        return false;
    }
    // The kernel copies from the source on our behalf and reports EFAULT for an unmapped one, where a plain load
    // would fault. A pipe holds at least a page, so the write never blocks.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    bool ok = false;
    const ssize_t written = ::syscall(SYS_write, ends[1], address, size);
    if (written == static_cast<ssize_t>(size)) {
        ok = ::read(ends[0], buffer, size) == static_cast<ssize_t>(size);
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return ok;
}

}  // namespace os
