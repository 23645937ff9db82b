#include "os/Environment.h"

#include <cstdlib>

namespace os {

std::optional<std::string> getEnvironment(const char* name) {
    if (name == nullptr) {
        return std::nullopt;
    }
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): callers serialise
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool setEnvironment(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || value == nullptr) {
        return false;
    }
    return ::setenv(name, value, 1) == 0;  // NOLINT(concurrency-mt-unsafe): callers serialise
}

bool unsetEnvironment(const char* name) {
    if (name == nullptr || *name == '\0') {
        return false;
    }
    return ::unsetenv(name) == 0;  // NOLINT(concurrency-mt-unsafe): callers serialise
}

}  // namespace os
