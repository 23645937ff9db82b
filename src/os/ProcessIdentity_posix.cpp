#include "os/ProcessIdentity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace os {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr size_t kRandomBytes = 16;  // the size of the kernel's AT_RANDOM block

uint64_t hashBytes(uint64_t hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * kFnvPrime;
    }
    return hash;
}

// The start time field of /proc/self/stat, in clock ticks since boot. The command name may hold blanks and
// parentheses, so the fields are counted from the last ')'.
bool readStartTime(std::string& startTime, SystemFailure& failure) {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = {"open", errno};
        return false;
    }
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    const int error = errno;
    ::close(fd);
    if (length <= 0) {
        failure = {"read", length < 0 ? error : EIO};
        return false;
    }
    const std::string stat(buffer, static_cast<size_t>(length));
    size_t position = stat.rfind(')');
    // After ')' come the fields from the third on; the start time is the 22nd.
    for (int field = 3; field < 22 && position != std::string::npos; ++field) {
        position = stat.find(' ', position + 1);
    }
    if (position == std::string::npos) {
        failure = {"read", EIO};
        return false;
    }
    const size_t end = stat.find(' ', position + 1);
    startTime = stat.substr(position + 1, end == std::string::npos ? std::string::npos : end - position - 1);
    return true;
}

}  // namespace

bool processHasEnded(uint64_t processId) {
    if (processId == 0 || processId > static_cast<uint64_t>(INT32_MAX)) {
        return true;
    }
    // A process that we may not signal counts as ended too: the segment holding these ids is private to one user.
    return ::kill(static_cast<pid_t>(processId), 0) != 0;
}

uint64_t processCreationTime(SystemFailure& failure) {
    // The start time tells apart processes that had the same id; exec keeps both, so the kernel's random bytes of
    // the current image join the hash.
    std::string startTime;
    if (!readStartTime(startTime, failure)) {
        return 0;
    }
    const pid_t id = ::getpid();
    uint64_t hash = hashBytes(kFnvOffset, &id, sizeof id);
    hash = hashBytes(hash, startTime.data(), startTime.size());
    const auto* random = reinterpret_cast<const void*>(::getauxval(AT_RANDOM));
    if (random != nullptr) {
        hash = hashBytes(hash, random, kRandomBytes);
    }
    return hash == 0 ? 1 : hash;
}

}  // namespace os
