#include "support/process/GlobalData.h"

#include <atomic>
#include <mutex>

#include "support/process/ProcessSingleton.h"
#include "support/util/NeverDestroyed.h"

namespace hx {
namespace {

using GlobalDataPointer = ProcessSingleton::Pointer<GlobalData>;

// Guards the holder's pointer and the gone flag. Never destroyed.
std::mutex& holderMutex() {
    static hx::NeverDestroyed<std::mutex> mutex;
    return mutex.get();
}

// The block this module uses, read without the mutex; null until first use and after the holder released it.
constinit std::atomic<GlobalData*> cachedBlock{nullptr};
constinit bool holderGone = false;

// Owns this module's reference. It is constructed before the other statics of the module and so destroyed after
// them; its members are only ever zero-initialised, so a use before its constructor runs is safe.
struct Holder {
    Holder() noexcept {}  // NOLINT: must not reset what an earlier initialiser stored
    ~Holder() {
        std::lock_guard<std::mutex> guard(holderMutex());
        holderGone = true;
        cachedBlock.store(nullptr);
        delete pointer;
        pointer = nullptr;
    }
    GlobalDataPointer* pointer;
};

__attribute__((init_priority(103))) Holder holder;

}  // namespace

GlobalData& globalData() {
    if (GlobalData* block = cachedBlock.load(std::memory_order_acquire)) {
        return *block;
    }
    std::lock_guard<std::mutex> guard(holderMutex());
    if (GlobalData* block = cachedBlock.load(std::memory_order_acquire)) {
        return *block;
    }
    GlobalData* block = nullptr;
    if (!holderGone) {
        holder.pointer = new GlobalDataPointer;
        block = holder.pointer->acquire();
    } else {
        // Kept for ever, in this module's own storage: nothing is left to release it.
        static NeverDestroyed<GlobalDataPointer> late;
        block = late.get().acquire();
    }
    cachedBlock.store(block, std::memory_order_release);
    return *block;
}

}  // namespace hx
