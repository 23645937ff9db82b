#include "support/util/Environment.h"

#include <atomic>
#include <new>
#include <stdexcept>

#include "os/Environment.h"
#include "support/util/ProcessSingletonRegistry.h"

namespace hx {
namespace {

// The name under which the process's one EnvMutex is registered.
constexpr const char* kEnvMutexName = "hx::EnvMutex";

// This module's pointer to the process's mutex. A plain variable, not a function-local static: creating the
// registry block publishes it through setEnVar, which comes back here before the first lookup has finished. The
// mutex is never destroyed, so the pointer stays good after this module's exit handlers ran.
constinit std::atomic<EnvMutex*> cachedMutex{nullptr};

// Holds this module's reference from load to unload. Constructed early and so destroyed late; the mutex itself
// stays for whoever still needs it.
struct EnvMutexReference {
    EnvMutexReference() noexcept { getEnvMutex(); }  // a failure ends the process while the library loads
    ~EnvMutexReference() { processSingletonRelease(kEnvMutexName); }
};

__attribute__((init_priority(102))) EnvMutexReference envMutexReference;

template <class Read>
auto lockedRead(Read read) {
    std::lock_guard<EnvMutex> guard(getEnvMutex());
    return read();
}

}  // namespace

EnvMutex& getEnvMutex() {
    if (EnvMutex* mutex = cachedMutex.load(std::memory_order_acquire)) {
        return *mutex;
    }
    getProcessSingletonRegistry();
    if (EnvMutex* mutex = cachedMutex.load(std::memory_order_acquire)) {
        return *mutex;  // found while the block was published
    }
    auto* mutex = static_cast<EnvMutex*>(processSingletonGetOrRegister(kEnvMutexName, [] { return new EnvMutex; }));
    EnvMutex* expected = nullptr;
    if (!cachedMutex.compare_exchange_strong(expected, mutex)) {
        processSingletonRelease(kEnvMutexName);  // another thread of this module got there first
        return *expected;
    }
    return *mutex;
}

std::string getEnVar(const char* name) {
    auto value = lockedRead([&] { return os::getEnvironment(name); });
    if (!value) {
        throw EnVarNotPresent();
    }
    return std::move(*value);
}

bool getEnVarIfSet(const char* name, std::string& value, bool lock) {
    auto found = lock ? lockedRead([&] { return os::getEnvironment(name); }) : os::getEnvironment(name);
    if (found) {
        value = std::move(*found);
    }
    return found.has_value();
}

bool isEnVarSet(const char* name) {
    return lockedRead([&] { return os::getEnvironment(name).has_value(); });
}

bool isEnVarSetNoThrow(const char* name) noexcept {
    try {
        return isEnVarSet(name);
    } catch (const std::exception&) {
        return false;
    }
}

bool setEnVar(const char* name, const char* value) {
    std::lock_guard<EnvMutex> guard(getEnvMutex());
    return os::setEnvironment(name, value);
}

}  // namespace hx
