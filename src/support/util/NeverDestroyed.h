#pragma once

#include <new>
#include <utility>

namespace hx {

// Holds a T in place and never runs its destructor. For module-wide objects that exit-time code may still use, such
// as a module's mutex: it takes no heap memory, so nothing is left behind when the module is unloaded.
template <class T>
class NeverDestroyed {
public:
    template <class... Arguments>
    explicit NeverDestroyed(Arguments&&... arguments) {
        new (storage_) T(std::forward<Arguments>(arguments)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace hx
