#include "os/Memory.h"

#include <windows.h>

namespace os {
namespace {

DWORD protectionOf(PageAccess access) {
    switch (access) {
    case PageAccess::Read:
        return PAGE_READONLY;
    case PageAccess::ReadWrite:
        return PAGE_READWRITE;
    case PageAccess::Execute:
        return PAGE_EXECUTE;
    case PageAccess::ExecuteRead:
        return PAGE_EXECUTE_READ;
    case PageAccess::ExecuteReadWrite:
        return PAGE_EXECUTE_READWRITE;
    case PageAccess::None:
        break;
    }
    return PAGE_NOACCESS;
}

// Whether every page of the range is committed and may be read. Asked first because a read of the process's own
// memory is not refused everywhere (Wine copies from pages that are freed or without access).
bool isReadable(const void* address, size_t size) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const auto* at = static_cast<const char*>(address);
    const char* const end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
            (region.Protect & kReadable) == 0 || (region.Protect & PAGE_GUARD) != 0) {
            return false;
        }
        at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

}  // namespace

size_t pageSize() {
    static const size_t size = [] {
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}

void* allocatePages(size_t size, PageAccess access) {
    if (size == 0) {
        return nullptr;
    }
    // The system keeps the size of the region, so any module can free it by its address alone.
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, protectionOf(access));
}

bool freePages(void* address) {
    if (address == nullptr) {
        return false;
    }
    return VirtualFree(address, 0, MEM_RELEASE) != 0;
}

bool checkedRead(const void* address, void* buffer, size_t size) {
    if (size == 0) {
        return true;
    }
    if (address == nullptr || size > pageSize() || !isReadable(address, size)) {
        return false;
    }
    // The system copies on our behalf and fails for an unreadable source, where a plain load would fault.
    SIZE_T copied = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, buffer, size, &copied) != 0 && copied == size;
}

}  // namespace os
