#include "support/util/ProcessSingletonRegistry.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/Memory.h"
#include "os/Process.h"
#include "support/util/Environment.h"

namespace hx {
namespace {

constexpr size_t kInitialBuckets = 8;

// The block this module uses; null until the first need and again after the use count fell to zero. Never
// destroyed, so exit-time code can still reach the block.
constinit std::atomic<ProcessSingletonRegistry*> cachedBlock{nullptr};

// The block this module created, if any. Never cleared: the block lives until the process ends, even while no
// module caches it.
constinit ProcessSingletonRegistry* createdBlock = nullptr;

// Its address identifies this module in the entries it registers.
constinit const char kModuleToken = 0;

struct BlockHeader {
    uint64_t size;
    uint32_t version;
    uint32_t tag;
};

// Copies the header through the checked read: after exec the variable survives with an address that means nothing
// in the new program.
bool headerMatches(const ProcessSingletonRegistry* block) {
    BlockHeader header{};
    if (!os::checkedRead(block, &header, sizeof header)) {
        return false;
    }
    return header.size == ProcessSingletonRegistry::kSize && header.version == ProcessSingletonRegistry::kVersion &&
           header.tag == ProcessSingletonRegistry::kTag;
}

// The block named by the variable's value, or null when the value names none that is usable. A value that is no
// pointer ends the process.
ProcessSingletonRegistry* attach(const std::string& variable, const std::string& value) {
    void* address = nullptr;
    int consumed = 0;
    if (std::sscanf(value.c_str(), "%p%n", &address, &consumed) != 1 || static_cast<size_t>(consumed) != value.size() ||
        address == nullptr) {
        std::fprintf(stderr, "ERROR: Invalid environment var %s value: %s", variable.c_str(), value.c_str());
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
    }
    auto* block = static_cast<ProcessSingletonRegistry*>(address);
    if (!headerMatches(block)) {
        return nullptr;
    }
    OsMutexGuard guard(block->lock);
    ++block->useCount;
    return block;
}

ProcessSingletonRegistry* create() {
    auto* block = new ProcessSingletonRegistry;
    block->size = ProcessSingletonRegistry::kSize;
    block->version = ProcessSingletonRegistry::kVersion;
    block->tag = ProcessSingletonRegistry::kTag;
    block->useCount = 1;
    block->closed = 0;
    std::memset(block->reserved, 0, sizeof block->reserved);
    auto* names = new (block->nameStorage) ProcessSingletonRegistry::NameMap(kInitialBuckets);
    names->max_load_factor(1.0F);
    osMutexCreate(block->lock);
    return block;
}

void publish(const std::string& variable, const ProcessSingletonRegistry* block) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(block));
    setEnVar(variable.c_str(), text);
}

// Leaves a block operation: the use count drops, and at zero this module forgets the block.
void leave(ProcessSingletonRegistry* block) {
    if (--block->useCount == 0) {
        ProcessSingletonRegistry* expected = block;
        cachedBlock.compare_exchange_strong(expected, nullptr);
    }
    osMutexUnlock(block->lock);
}

// Attaches this module at load; at unload the first module to exit drops its attachment. A failure to attach ends the
// process while the library loads.
struct ModuleAttachment {
    ModuleAttachment() noexcept { getProcessSingletonRegistry(); }
    ~ModuleAttachment() {
        ProcessSingletonRegistry* block = cachedBlock.load();
        if (block == nullptr) {
            return;
        }
        osMutexLock(block->lock);
        if (block->closed != 0) {
            osMutexUnlock(block->lock);
            return;
        }
        block->closed = 1;
        leave(block);  // drops this module's attachment
    }
};

__attribute__((init_priority(101))) ModuleAttachment moduleAttachment;

}  // namespace

std::string processSingletonRegistryVariable() {
    return "CV_SINGLETON_REGISTRY_" + std::to_string(os::processId());
}

ProcessSingletonRegistry* getProcessSingletonRegistry() {
    if (ProcessSingletonRegistry* block = cachedBlock.load()) {
        return block;
    }
    // Read without the environment lock: that lock is itself kept in this registry.
    const std::string variable = processSingletonRegistryVariable();
    std::string value;
    if (getEnVarIfSet(variable.c_str(), value, false)) {
        if (ProcessSingletonRegistry* block = attach(variable, value)) {
            cachedBlock.store(block);
            return block;
        }
    }
    ProcessSingletonRegistry* block = create();
    createdBlock = block;
    cachedBlock.store(block);
    publish(variable, block);  // takes the environment lock, which is found through the block just made
    return block;
}

namespace detail {

BlockOperation::BlockOperation() : block_(getProcessSingletonRegistry()) {
    osMutexLock(block_->lock);
    ++block_->useCount;
}

BlockOperation::~BlockOperation() {
    leave(block_);
}

const void* BlockOperation::moduleToken() const {
    return &kModuleToken;
}

}  // namespace detail

void* processSingletonGet(const std::string& name, bool addReference) {
    detail::BlockOperation operation;
    auto& names = operation.block().names();
    auto found = names.find(name);
    if (found == names.end()) {
        return nullptr;
    }
    if (addReference) {
        ++found->second.references;
    }
    return found->second.object;
}

void processSingletonRegister(const std::string& name, void* object) {
    detail::BlockOperation operation;
    ++operation.block().useCount;  // stays raised while the entry exists
    operation.block().names()[name] = ProcessSingletonEntry{object, operation.moduleToken(), 1};
}

bool processSingletonRelease(const std::string& name) {
    detail::BlockOperation operation;
    auto& names = operation.block().names();
    auto found = names.find(name);
    if (found == names.end()) {
        return false;
    }
    if (found->second.references-- != 1) {
        return false;
    }
    const bool registeredHere = found->second.owner == operation.moduleToken();
    names.erase(found);
    --operation.block().useCount;
    return registeredHere;
}

}  // namespace hx
