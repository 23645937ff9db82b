#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "kova/codec/KovaMessage.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replacement below pairs its own new and delete; GCC cannot see that and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Counts the allocations of the calling code while a test enables it; everything else allocates as usual.
namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace kova::r0main {
namespace {

constexpr KovaU64JsonStringConstant kMethod("instance_getProperties");
constexpr KovaU64JsonStringConstant kAddress("address");
constexpr KovaU64JsonStringConstant kCount("count");
constexpr KovaU64JsonStringConstant kMissing("missing");

TEST(KovaHotPaths, SmallRequestsNeedNoAllocationInReusedBuffers) {
    KovaU64JsonWriter writer;
    writer.reserve(64);
    uint64_t sum = 0;
    counting = true;
    for (int round = 0; round < 100; ++round) {
        writer.clear();
        {
            KovaRequestWriter request(writer, kMethod, 5);
            request.params().member(kAddress).putU64(0x80001000);
            request.params().member(kCount).putU64(16);
            request.setRequestId(0x300000011);
        }
        KovaReceivedRequest received(writer.data(), writer.size());
        uint64_t address = 0;
        uint64_t count = 0;
        received.getArg(kAddress, address);
        received.getArg(kCount, count);
        received.getOptionalArg(kMissing, count);
        sum += address + count + received.method().size();
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(sum, uint64_t{100} * (0x80001000 + 16 + 22));
}

}  // namespace
}  // namespace kova::r0main
