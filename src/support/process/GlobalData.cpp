#include "support/process/GlobalData.h"

#include <atomic>
#include <mutex>

#include "support/process/ProcessSingleton.h"

namespace hx {
namespace {

using GlobalDataPointer = ProcessSingleton::Pointer<GlobalData>;

// Guards the holder's pointer and the gone flag. Never destroyed.
std::mutex& holderMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The block this module uses, read without the mutex; null until first use and after the holder released it.
constinit std::atomic<GlobalData*> cachedBlock{nullptr};
constinit bool holderGone = false;

// Owns this module's reference. It is constructed before the other statics of the module and so destroyed after
// them; its members are only ever zero-initialised, so a use before its constructor runs is safe.
struct Holder {
    Holder() {}  // NOLINT: must not reset what an earlier initialiser stored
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
    auto* pointer = new GlobalDataPointer;
    GlobalData* block = pointer->acquire();
    if (!holderGone) {
        holder.pointer = pointer;
    }  // else kept for ever: nothing is left to release it
    cachedBlock.store(block, std::memory_order_release);
    return *block;
}

}  // namespace hx
