#include "os/SharedMemory.h"

#include <windows.h>

#include "os/Memory.h"
#include "os/NamedObject.h"

namespace os {

// A mapping backed by the page file keeps the size it was made with: one that exists smaller than size cannot
// grow, and mapping the larger view fails.
bool mapNamedSegment(const std::string& name, size_t size, SharedMapping& mapping, SystemFailure& failure) {
    const size_t page = pageSize();
    const size_t length = (size + page - 1) / page * page;
    const std::string objectName = detail::userObjectName(name, "");
    HANDLE file = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, objectName.c_str());
    if (file == nullptr) {
        const auto wide = static_cast<unsigned long long>(length);
        file = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(wide >> 32),
                                  static_cast<DWORD>(wide & 0xFFFFFFFFu), objectName.c_str());
        if (file == nullptr) {
            failure = {"CreateFileMapping", static_cast<int>(GetLastError())};
            return false;
        }
    }
    if (!detail::isOwnedByThisUser(file)) {
        CloseHandle(file);
        failure = {"CreateFileMapping", ERROR_ACCESS_DENIED};
        return false;
    }
    void* view = MapViewOfFile(file, FILE_MAP_ALL_ACCESS, 0, 0, length);
    if (view == nullptr) {
        // The name of the call is spelt as the fatal report has always printed it.
        failure = {"MapViewOfFIle", static_cast<int>(GetLastError())};
        CloseHandle(file);
        return false;
    }
    mapping = {view, length, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file))};
    return true;
}

bool unmapNamedSegment(SharedMapping& mapping, SystemFailure& failure) {
    bool ok = true;
    if (mapping.view != nullptr && UnmapViewOfFile(mapping.view) == 0) {
        failure = {"UnmapViewOfFile", static_cast<int>(GetLastError())};
        ok = false;
    }
    if (mapping.handle != 0 && CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(mapping.handle))) == 0 &&
        ok) {
        failure = {"CloseHandle", static_cast<int>(GetLastError())};
        ok = false;
    }
    mapping = {};
    return ok;
}

}  // namespace os
