#include "AllocationLimit.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace nubix::test {
namespace {

std::atomic<std::size_t> gFailFrom{SIZE_MAX};

}  // namespace

AllocationLimit::AllocationLimit(std::size_t bytes) {
    gFailFrom.store(bytes);
}

AllocationLimit::~AllocationLimit() {
    gFailFrom.store(SIZE_MAX);
}

}  // namespace nubix::test

// The program's allocator, so that a test can make large allocations fail. The array and nothrow forms call these.
void* operator new(std::size_t size) {
    if (size >= nubix::test::gFailFrom.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
