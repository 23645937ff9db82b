#include "os/Process.h"

#include <windows.h>
// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include <lmcons.h>

namespace os {
namespace {

constexpr uint64_t kHundredNanosecondsPerMicrosecond = 10;

uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

uint32_t processId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

uint32_t threadId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

std::optional<CpuTimes> processCpuTimes() {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user) == 0) {
        return std::nullopt;
    }
    return CpuTimes{ticksOf(user) / kHundredNanosecondsPerMicrosecond,
                    ticksOf(kernel) / kHundredNanosecondsPerMicrosecond};
}

uint64_t peakMemoryBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) {
        return 0;
    }
    return static_cast<uint64_t>(counters.PeakWorkingSetSize);
}

std::string loginName() {
    // UNLEN is the longest user name the system allows; the buffer takes it and its terminator.
    char buffer[UNLEN + 1] = {};
    DWORD length = sizeof buffer;
    if (GetUserNameA(buffer, &length) != 0 && buffer[0] != '\0') {
        std::string name(buffer);
        if (name.size() > maxLoginNameLength) {
            name.resize(maxLoginNameLength);
        }
        return name;
    }
    // Without a name the process still has a session of its own; its id stands in, as a user id does on POSIX.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return std::to_string(session);
}

uint64_t systemTimeMicroseconds() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return ticksOf(now) / kHundredNanosecondsPerMicrosecond;
}

const char* platformName() {
    return "Win32";
}

}  // namespace os

namespace os {

bool otherThreadsCanRun() {
    // The loader's own flag of process termination, set before library detach handlers run at process exit.
    using ShutdownQuery = BOOLEAN(WINAPI*)();
    static const ShutdownQuery query = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr ? reinterpret_cast<ShutdownQuery>(
                                      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")))
                                : nullptr;
    }();
    return query == nullptr || query() == FALSE;
}

}  // namespace os
