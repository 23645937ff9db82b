#include "support/process/OsWrappers.h"

#include <cstdio>
#include <cstdlib>

#include "os/DynamicLibrary.h"
#include "os/ErrorText.h"
#include "os/Memory.h"
#include "os/NamedMutex.h"
#include "os/Process.h"
#include "os/ProcessIdentity.h"
#include "os/SharedMemory.h"

namespace hx {
namespace {

os::PageAccess accessOf(int protection) {
    switch (protection) {
    case 1:
        return os::PageAccess::Read;
    case 2:
        return os::PageAccess::ReadWrite;
    case 3:
        return os::PageAccess::Execute;
    case 4:
        return os::PageAccess::ExecuteRead;
    case 5:
        return os::PageAccess::ExecuteReadWrite;
    default:
        return os::PageAccess::None;
    }
}

[[noreturn]] void fatal(const os::SystemFailure& failure) {
    fatalCallFailure(failure.call != nullptr ? failure.call : "unknown", failure.code);
}

}  // namespace

void fatalCallFailure(const char* call, int code) {
    const std::string message = os::systemMessage(code);
    std::fprintf(stderr, "FATAL ERROR: call to %s() failed", call);
    if (message.empty()) {
        std::fprintf(stderr, "[%u]\n", static_cast<unsigned>(code));
    } else {
        std::fprintf(stderr, " [%u - %s]\n", static_cast<unsigned>(code), message.c_str());
    }
    std::fflush(stderr);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
}

void* osAllocPages(size_t size, int protection) {
    return os::allocatePages(size, accessOf(protection));
}

bool osFreePages(void* address) {
    return os::freePages(address);
}

uint64_t osGetProcessId() {
    return os::processId();
}

uint64_t osGetProcessCreationTime() {
    os::SystemFailure failure;
    const uint64_t time = os::processCreationTime(failure);
    if (time == 0) {
        fatal(failure);
    }
    return time;
}

std::string osGetUserName() {
    return os::loginName();
}

int osGetProcessCpuTimes(OsProcessCpuTimes& times) {
    const auto measured = os::processCpuTimes();
    if (!measured) {
        const int error = os::lastErrorCode();
        return error != 0 ? error : 1;
    }
    times.userMicroseconds = measured->userMicroseconds;
    times.kernelMicroseconds = measured->kernelMicroseconds;
    return 0;
}

int osGetSystemTimeUs(uint64_t& microseconds) {
    microseconds = os::systemTimeMicroseconds();
    return 0;
}

uint64_t osGetPeakWorkingSet() {
    return os::peakMemoryBytes();
}

bool osProcessHasEnded(uint64_t processId) {
    return os::processHasEnded(processId);
}

uint64_t osCreateNamedLock(const std::string& name) {
    os::SystemFailure failure;
    const uint64_t handle = os::acquireNamedLock(name, failure);
    if (handle == 0) {
        fatal(failure);
    }
    return handle;
}

void osReleaseNamedLock(uint64_t handle) {
    os::SystemFailure failure;
    if (!os::releaseNamedLock(handle, failure)) {
        fatal(failure);
    }
}

void* osMapNamedSegment(const std::string& name, size_t size, uint64_t& mappingHandle) {
    os::SystemFailure failure;
    os::SharedMapping mapping;
    if (!os::mapNamedSegment(name, size, mapping, failure)) {
        fatal(failure);
    }
    mappingHandle = mapping.handle;
    return mapping.view;
}

void osUnmapNamedSegment(void* view, size_t size, uint64_t mappingHandle) {
    const size_t page = os::pageSize();
    os::SharedMapping mapping{view, (size + page - 1) / page * page, mappingHandle};
    os::SystemFailure failure;
    if (!os::unmapNamedSegment(mapping, failure)) {
        fatal(failure);
    }
}

}  // namespace hx
