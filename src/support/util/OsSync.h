#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Events and mutexes in the holder form that the framework's classes embed. Times are measured on a monotonic clock.
namespace hx {

class OsEventObject;

// One event. Empty until osEventCreate; osEventClose empties it again.
struct OsEventHolder {
    OsEventObject* handle = nullptr;
};

// An unnamed event: a manual-reset one stays signalled until reset; an auto-reset one releases one waiter and
// resets itself.
void osEventCreate(OsEventHolder& event, bool manualReset, bool initiallySignalled);
void osEventClose(OsEventHolder& event);

// 0, or an error code (an empty holder gives EINVAL).
int osEventSet(OsEventHolder& event);
int osEventReset(OsEventHolder& event);

// Waits at most timeoutMs milliseconds; true when the event was not signalled in time or the wait failed.
bool osEventWait(OsEventHolder& event, uint32_t timeoutMs);

// Waits without limit; true when the wait failed.
bool osEventWaitForever(OsEventHolder& event);

// One recursive mutex on the heap. Empty until osMutexCreate. Several modules may lock the same object.
struct OsMutexHolder {
    std::recursive_mutex* mutex = nullptr;
};

void osMutexCreate(OsMutexHolder& holder);
void osMutexDestroy(OsMutexHolder& holder);
void osMutexLock(OsMutexHolder& holder);
void osMutexUnlock(OsMutexHolder& holder);

// Holds a mutex for its own lifetime. The name is for diagnostics only.
class OsMutexGuard {
public:
    explicit OsMutexGuard(OsMutexHolder& holder, std::string name = {});
    ~OsMutexGuard();
    OsMutexGuard(const OsMutexGuard&) = delete;
    OsMutexGuard& operator=(const OsMutexGuard&) = delete;

private:
    std::string name_;
    OsMutexHolder& holder_;
};

}  // namespace hx
