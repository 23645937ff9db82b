#include "os/Process.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace os {
namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1'000'000;
// Seconds from 1601-01-01 to 1970-01-01: 369 years, 89 of them leap years.
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::size_t kFallbackPasswdBufferSize = 16384;
constexpr std::size_t kLargestPasswdBufferSize = 1 << 20;

uint64_t microseconds(const timeval& time) {
    return static_cast<uint64_t>(time.tv_sec) * kMicrosecondsPerSecond + static_cast<uint64_t>(time.tv_usec);
}

}  // namespace

uint32_t processId() {
    return static_cast<uint32_t>(::getpid());
}

uint32_t threadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

std::optional<CpuTimes> processCpuTimes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return std::nullopt;
    }
    return CpuTimes{microseconds(usage.ru_utime), microseconds(usage.ru_stime)};
}

uint64_t peakMemoryBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0 || usage.ru_maxrss < 0) {
        return 0;
    }
    // Linux counts it in KiB.
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

std::string loginName() {
    const uid_t user = ::geteuid();
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : kFallbackPasswdBufferSize);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestPasswdBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == 0 && found != nullptr && found->pw_name != nullptr && *found->pw_name != '\0') {
            std::string name(found->pw_name);
            if (name.size() > maxLoginNameLength) {
                name.resize(maxLoginNameLength);
            }
            return name;
        }
        return std::to_string(user);
    }
}

uint64_t systemTimeMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t seconds = static_cast<int64_t>(now.tv_sec) + kSecondsFrom1601To1970;
    return static_cast<uint64_t>(seconds) * kMicrosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec / 1000);
}

const char* platformName() {
    return "Linux";
}

}  // namespace os

namespace os {

bool otherThreadsCanRun() {
    return true;
}

}  // namespace os
