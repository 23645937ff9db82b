#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace os {

// The id of the calling process. Never cached, so a forked child sees its own.
uint32_t processId();

// The system's id of the calling thread (gettid on Linux, GetCurrentThreadId on Windows).
uint32_t threadId();

// CPU time that the whole process has used so far, all threads included.
struct CpuTimes {
    uint64_t userMicroseconds = 0;
    uint64_t kernelMicroseconds = 0;
};

// Nothing when the system cannot tell; lastErrorCode() then says why.
std::optional<CpuTimes> processCpuTimes();

// The most memory the process has held resident at once, in bytes; 0 when the system cannot tell.
uint64_t peakMemoryBytes();

// The login name of the user the process runs as, at most maxLoginNameLength characters. Where the user has no
// name (a container's bare id), it is the numeric user id in decimal. Never empty.
inline constexpr std::size_t maxLoginNameLength = 256;
std::string loginName();

// The wall-clock time in microseconds since 1601-01-01 00:00 UTC, the epoch of Windows file times.
uint64_t systemTimeMicroseconds();

// Whether threads other than the caller's can still run. Always true on POSIX, where exit handlers run while the
// other threads go on. False on Windows once the process is terminating (exit handlers of a library run from its
// detach at process exit, after the system has ended every other thread): a lock or flag that another thread
// would release is then never released, so nobody may wait for one.
bool otherThreadsCanRun();

// The platform's word in banners: "Linux" or "Win32".
const char* platformName();

}  // namespace os
