#include "os/Environment.h"

#include <windows.h>

#include <vector>

namespace os {

std::optional<std::string> getEnvironment(const char* name) {
    if (name == nullptr || *name == '\0') {
        return std::nullopt;
    }
    std::vector<char> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();  // set, and empty
        }
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(length);  // the length includes the terminator when the buffer was too small
    }
}

bool setEnvironment(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || value == nullptr) {
        return false;
    }
    return SetEnvironmentVariableA(name, value) != 0;
}

bool unsetEnvironment(const char* name) {
    if (name == nullptr || *name == '\0') {
        return false;
    }
    return SetEnvironmentVariableA(name, nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace os
