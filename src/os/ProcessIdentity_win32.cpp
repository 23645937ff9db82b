#include "os/ProcessIdentity.h"

#include <windows.h>

namespace os {

bool processHasEnded(uint64_t processId) {
    if (processId == 0 || processId > MAXDWORD) {
        return true;
    }
    const auto id = static_cast<DWORD>(processId);
    // The process's own signal is the sure answer; an exit code of 259 could also be a real one.
    if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id)) {
        const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        CloseHandle(process);
        return ended;
    }
    // Without the right to wait, the exit code still tells a running process.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) {
        return true;
    }
    DWORD exitCode = 0;
    const bool ended = GetExitCodeProcess(process, &exitCode) != 0 && exitCode != STILL_ACTIVE;
    CloseHandle(process);
    return ended;
}

uint64_t processCreationTime(SystemFailure& failure) {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user) == 0) {
        failure = {"GetProcessTimes", static_cast<int>(GetLastError())};
        return 0;
    }
    // 100-nanosecond units since 1601, which no process started at.
    const uint64_t time = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    return time == 0 ? 1 : time;
}

}  // namespace os
