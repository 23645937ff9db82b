#pragma once

#include <cstddef>
#include <new>
#include <optional>

// Objects that exist once per process although several modules each carry their own copy of this code. A pointer
// names the object and its size; acquiring returns the process's one instance, constructing it on first use, and
// releasing the last reference destroys it. The objects live in a table that every module finds either through an
// external registry library or through a small per-user shared-memory segment that maps process ids to tables.
namespace ProcessSingleton {

// The external registry library, loaded for one pointer. The library stays loaded until the process ends. When
// loading fails once, the module makes no further attempt.
class SingletonRegistryLibrary {
public:
    SingletonRegistryLibrary();  // reports a failure on standard error
    bool found() const { return entry_ != nullptr; }
    void* entryPoint() const { return entry_; }  // "zyn_getSingletonRegistry": no arguments, returns the table

private:
    void* entry_ = nullptr;
};

class PointerBase {
public:
    // Decides the back end: the external library unless KORRIN_USE_SINGLETON_REGISTRY says otherwise or the library
    // cannot be loaded (reported once per module on standard error).
    PointerBase();
    virtual ~PointerBase() = default;
    PointerBase(const PointerBase&) = delete;
    PointerBase& operator=(const PointerBase&) = delete;

    // Makes this pointer address the process's object called name, taking a reference. An existing object of
    // another size aborts the process with "type mismatch"; a full table with "registry full".
    void acquire(const char* name, size_t size);

    // Drops this pointer's reference; the last one destroys the object and frees it. The object field is cleared.
    void release(const char* name, size_t size);

    void* object() const { return object_; }

protected:
    // Builds the object in the storage that object() already addresses.
    virtual void construct() = 0;
    // Tears the object down before its storage is freed.
    virtual void destroy() = 0;

private:
    void* object_ = nullptr;
    std::optional<SingletonRegistryLibrary> library_;
};

// The typed pointer for T, which names itself with T::kSingletonName and uses T's size.
template <class T>
class Pointer : public PointerBase {
public:
    Pointer() = default;
    ~Pointer() override {
        if (object() != nullptr) {
            release(T::kSingletonName, sizeof(T));
        }
    }

    T* acquire() {
        PointerBase::acquire(T::kSingletonName, sizeof(T));
        return get();
    }
    T* get() const { return static_cast<T*>(object()); }

protected:
    void construct() override { new (object()) T(); }
    void destroy() override { get()->~T(); }
};

}  // namespace ProcessSingleton
