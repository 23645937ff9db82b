#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Process, memory and named-object services in the form the framework uses. The named-object calls treat a
// platform failure as fatal: they print "FATAL ERROR: call to <call>() failed [<code> - <message>]" and end the
// process with exit code 1.
namespace hx {

// Protection codes: 1 read-only, 2 read-write, 3 execute, 4 execute and read, 5 execute, read and write, any other
// value no access.
void* osAllocPages(size_t size, int protection);

// True when the whole region from osAllocPages was released. Pages may be freed by another module.
bool osFreePages(void* address);

uint64_t osGetProcessId();

// Tells this process's current program image apart from any earlier process or image with the same id. Fatal on
// failure.
uint64_t osGetProcessCreationTime();

// The user's login name, or the numeric user id where the user has none.
std::string osGetUserName();

// User and kernel CPU time of the process, in microseconds.
struct OsProcessCpuTimes {
    uint64_t userMicroseconds = 0;
    uint64_t kernelMicroseconds = 0;
};

// 0, or the system error code with times untouched.
int osGetProcessCpuTimes(OsProcessCpuTimes& times);

// Always 0; microseconds since 1601-01-01 UTC.
int osGetSystemTimeUs(uint64_t& microseconds);

// The most memory the process has held resident at once, in bytes; 0 when it cannot be read.
uint64_t osGetPeakWorkingSet();

// True when the process has ended or cannot be queried.
bool osProcessHasEnded(uint64_t processId);

// The per-user lock called name (the login name and "_lk" are appended), already owned by the caller.
uint64_t osCreateNamedLock(const std::string& name);
void osReleaseNamedLock(uint64_t handle);

// A read-write view of the per-user shared memory called name (the login name is appended), at least size bytes,
// zero-filled when new. mappingHandle receives the handle that osUnmapNamedSegment closes.
void* osMapNamedSegment(const std::string& name, size_t size, uint64_t& mappingHandle);
void osUnmapNamedSegment(void* view, size_t size, uint64_t mappingHandle);

// Prints the fatal report for a failed platform call and ends the process with exit code 1.
[[noreturn]] void fatalCallFailure(const char* call, int code);

}  // namespace hx
