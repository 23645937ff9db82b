#pragma once

#include <exception>
#include <mutex>
#include <string>

// Guarded access to the process environment. Every reader and writer in the library serialises on one process-wide
// mutex, shared by all modules of the process that carry a copy of this code, so that a read never races a write.
namespace hx {

// The mutex that serialises all environment access. Ordinary, not recursive; never held while another lock is taken.
class EnvMutex {
public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// The process's one EnvMutex. It is never destroyed, so lines logged during exit can still read the environment.
EnvMutex& getEnvMutex();

// Thrown by getEnVar for a variable that is not set.
class EnVarNotPresent : public std::exception {
public:
    const char* what() const noexcept override { return "environment variable not present"; }
};

// The value of a variable; throws EnVarNotPresent when it is not set, std::system_error when the lock fails.
std::string getEnVar(const char* name);

// When the variable is set, replaces value with it and returns true; otherwise leaves value as it was. Takes the
// lock only when lock is true: the unlocked form is reserved for building the singleton registry itself.
bool getEnVarIfSet(const char* name, std::string& value, bool lock = true);

// Whether the variable is set (an empty value counts as set).
bool isEnVarSet(const char* name);

// As isEnVarSet, but a failure of the lock gives false instead of an exception.
bool isEnVarSetNoThrow(const char* name) noexcept;

// Sets the variable in the process environment; false when the platform refuses.
bool setEnVar(const char* name, const char* value);

}  // namespace hx
