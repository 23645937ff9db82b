#include "support/util/Environment.h"

#include <new>
#include <stdexcept>

#include "os/Environment.h"

namespace hx {

EnvMutex& getEnvMutex() {
    // Deliberately leaked: the environment is read by exit-time destructors.
    static EnvMutex* mutex = new EnvMutex;
    return *mutex;
}

std::string getEnVar(const char* name) {
    std::lock_guard<EnvMutex> guard(getEnvMutex());
    auto value = os::getEnvironment(name);
    if (!value) {
        throw EnVarNotPresent();
    }
    return std::move(*value);
}

bool getEnVarIfSet(const char* name, std::string& value, bool lock) {
    if (!lock) {
        auto found = os::getEnvironment(name);
        if (found) {
            value = std::move(*found);
        }
        return found.has_value();
    }
    std::lock_guard<EnvMutex> guard(getEnvMutex());
    auto found = os::getEnvironment(name);
    if (found) {
        value = std::move(*found);
    }
    return found.has_value();
}

bool isEnVarSet(const char* name) {
    std::lock_guard<EnvMutex> guard(getEnvMutex());
    return os::getEnvironment(name).has_value();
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
