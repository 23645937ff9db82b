#pragma once

#include <optional>
#include <string>

// The process's own environment, not a runtime's private copy. These calls take no lock: every reader outside
// src/os goes through the guarded accessors of support/util/Environment.h, which serialise them.
namespace os {

// The value of a variable, or nothing when it is not set. An empty value counts as set.
std::optional<std::string> getEnvironment(const char* name);

// Sets a variable, replacing an earlier value. False when the platform refuses (an invalid name, no memory).
bool setEnvironment(const char* name, const char* value);

// Removes a variable. False when the platform refuses.
bool unsetEnvironment(const char* name);

}  // namespace os
