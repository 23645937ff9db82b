#include "os/NamedMutex.h"

#include <windows.h>

#include "os/NamedObject.h"

namespace os {

uint64_t acquireNamedLock(const std::string& name, SystemFailure& failure) {
    const std::string objectName = detail::userObjectName(name, "_lk");
    HANDLE mutex = CreateMutexA(nullptr, FALSE, objectName.c_str());
    if (mutex == nullptr) {
        failure = {"CreateMutex", static_cast<int>(GetLastError())};
        return 0;
    }
    if (!detail::isOwnedByThisUser(mutex)) {
        CloseHandle(mutex);
        failure = {"CreateMutex", ERROR_ACCESS_DENIED};
        return 0;
    }
    // An abandoned mutex is owned all the same: its holder died, which is what the lock must survive.
    const DWORD result = WaitForSingleObject(mutex, INFINITE);
    if (result == WAIT_FAILED) {
        failure = {"WaitForSingleObject", static_cast<int>(GetLastError())};
        CloseHandle(mutex);
        return 0;
    }
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mutex));
}

bool releaseNamedLock(uint64_t handle, SystemFailure& failure) {
    const auto mutex = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
    if (ReleaseMutex(mutex) == 0) {
        failure = {"ReleaseMutex", static_cast<int>(GetLastError())};
        CloseHandle(mutex);
        return false;
    }
    if (CloseHandle(mutex) == 0) {
        failure = {"CloseHandle", static_cast<int>(GetLastError())};
        return false;
    }
    return true;
}

}  // namespace os
