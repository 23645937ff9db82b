#pragma once

#include <optional>
#include <string>

#include "os/Environment.h"
#include "support/util/Environment.h"

namespace dov::test {

// Sets (or, with no value, removes) an environment variable for the life of a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : m_name(name) {
        std::string old;
        if (hx::getEnVarIfSet(name, old)) {
            m_old = old;
        }
        apply(value);
    }
    ~ScopedEnvironment() { apply(m_old); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        std::lock_guard lock(hx::getEnvMutex());
        if (value) {
            os::setEnvironment(m_name, value->c_str());
        } else {
            os::unsetEnvironment(m_name);
        }
    }

    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace dov::test
