#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>

#include "support/util/OsSync.h"

// One small block per process through which every module that carries a copy of this code finds the objects that
// must exist once: the environment mutex and the shared null port among them. Modules find the block through the
// environment variable CV_SINGLETON_REGISTRY_<process id>, whose value is the block's address.
namespace hx {

struct ProcessSingletonEntry {
    void* object = nullptr;
    const void* owner = nullptr;  // unique to the module that registered the name
    uint64_t references = 0;
};

// The block's layout is shared by separately built modules: its size and field offsets are fixed.
struct ProcessSingletonRegistry {
    using NameMap = std::unordered_map<std::string, ProcessSingletonEntry>;

    static constexpr uint64_t kSize = 104;
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kTag = 1929;

    uint64_t size;
    uint32_t version;
    uint32_t tag;
    uint64_t useCount;
    uint8_t closed;
    uint8_t reserved[7];
    alignas(8) unsigned char nameStorage[64];  // holds a NameMap
    OsMutexHolder lock;

    NameMap& names() { return *std::launder(reinterpret_cast<NameMap*>(nameStorage)); }
};
static_assert(sizeof(ProcessSingletonRegistry) == ProcessSingletonRegistry::kSize);
static_assert(offsetof(ProcessSingletonRegistry, nameStorage) == 32);
static_assert(offsetof(ProcessSingletonRegistry, lock) == 96);
static_assert(sizeof(ProcessSingletonRegistry::NameMap) <= 64);

// The name of the variable that publishes the block of the calling process.
std::string processSingletonRegistryVariable();

// The process's block, found through the variable or created and published. A malformed variable value ends the
// process with exit code 1; a readable-looking address whose header does not match is replaced.
ProcessSingletonRegistry* getProcessSingletonRegistry();

// The object registered under name, or null. With addReference, a found entry gains a reference.
void* processSingletonGet(const std::string& name, bool addReference);

// Registers object under name with one reference, owned by the calling module; overwrites an entry of that name.
void processSingletonRegister(const std::string& name, void* object);

// Looks name up with a reference taken, or registers the object that create returns; under one hold of the block's
// lock, so that two modules racing for the same name share one object. create must not use the block.
template <class Create>
void* processSingletonGetOrRegister(const std::string& name, Create create);

// Drops one reference. True when this release removed the entry and the calling module had registered it; absent
// names give false.
bool processSingletonRelease(const std::string& name);

namespace detail {

// Runs work with the block's lock held and the use count raised, as every block operation does.
class BlockOperation {
public:
    BlockOperation();
    ~BlockOperation();
    BlockOperation(const BlockOperation&) = delete;
    BlockOperation& operator=(const BlockOperation&) = delete;
    ProcessSingletonRegistry& block() { return *block_; }
    const void* moduleToken() const;

private:
    ProcessSingletonRegistry* block_;
};

}  // namespace detail

template <class Create>
void* processSingletonGetOrRegister(const std::string& name, Create create) {
    detail::BlockOperation operation;
    auto& names = operation.block().names();
    auto found = names.find(name);
    if (found != names.end()) {
        ++found->second.references;
        return found->second.object;
    }
    void* object = create();
    ++operation.block().useCount;
    names[name] = ProcessSingletonEntry{object, operation.moduleToken(), 1};
    return object;
}

}  // namespace hx
