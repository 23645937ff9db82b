#include "os/Memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define DOV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DOV_LEAK_CHECKED 1
#endif
#endif
#if defined(DOV_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace os {
namespace {

// Pages may hold the only pointers to heap objects (a shared block's members); the leak checker must scan them.
void watchRegion([[maybe_unused]] const void* pages, [[maybe_unused]] size_t length) {
#if defined(DOV_LEAK_CHECKED)
    __lsan_register_root_region(pages, length);
#endif
}
void unwatchRegion([[maybe_unused]] const void* pages, [[maybe_unused]] size_t length) {
#if defined(DOV_LEAK_CHECKED)
    __lsan_unregister_root_region(pages, length);
#endif
}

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
    bool watched;  // registered with the leak checker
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
    auto* header = static_cast<AllocationHeader*>(base);
    header->watched = access == PageAccess::ReadWrite || access == PageAccess::ExecuteReadWrite;
    if (header->watched) {
        watchRegion(pages, length - page);
    }
    return pages;
}

bool freePages(void* address) {
    if (address == nullptr) {
        return false;
    }
    char* base = static_cast<char*>(address) - pageSize();
    const auto* header = reinterpret_cast<const AllocationHeader*>(base);
    const size_t length = header->mappedLength;
    if (header->watched) {
        unwatchRegion(address, length - pageSize());
    }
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
