#include "remote/CommLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include "os/ErrorText.h"

namespace nubix::commlog {

namespace {

std::atomic<int> gLevel{0};

// Orders the lines of all threads. Never destroyed, so that lines written during exit are safe.
std::mutex& consoleLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

int level() {
    return gLevel.load(std::memory_order_relaxed);
}

void setLevel(int value) {
    gLevel.store(value, std::memory_order_relaxed);
}

namespace {

void errorLine(int systemError, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(consoleLock());
    std::fprintf(stderr, "server:VEPUComm: %s, GetLastError = %d\n", text, systemError);
}

}  // namespace

void error(const char* format, ...) {
    const int lastError = os::lastErrorCode();
    va_list args;
    va_start(args, format);
    errorLine(lastError, format, args);
    va_end(args);
}

void errorWithCode(int systemError, const char* format, ...) {
    va_list args;
    va_start(args, format);
    errorLine(systemError, format, args);
    va_end(args);
}

void progress(const char* format, ...) {
    if (level() < 2) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(consoleLock());
    std::fprintf(stdout, "server:VEPUComm: %s\n", text);
    std::fflush(stdout);
}

void print(const char* format, ...) {
    std::lock_guard lock(consoleLock());
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace nubix::commlog
