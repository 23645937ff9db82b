#include "plugins/builtin/instprefetch/InstPrefetchHandler.h"

#include <limits>

namespace {

// How an instruction set aligns its instructions and how far a sequential fetch moves.
struct CodeGeometry {
    uint64_t addressMask;
    uint64_t step;
};

constexpr CodeGeometry geometryOf(uint32_t code) {
    switch (code) {
    case 0:
    case 4:
        return {~uint64_t{3}, 4};
    case 1:
    case 3:
    case 5:
        return {~uint64_t{1}, 2};
    case 2:
        return {~uint64_t{0}, 1};
    default:
        // Not an instruction set: keep only the upper half of the address, and stay where we are.
        return {0xFFFFFFFF00000000u, 0};
    }
}

constexpr uint64_t kTopAddress = std::numeric_limits<uint64_t>::max();

}  // namespace

InstPrefetchHandler::InstPrefetchHandler(InstCacheInterface& cache, uint32_t lines, uint32_t attributes,
                                         uint32_t lineSize)
    : cache_(cache), lines_(lines), attributes_(attributes), lineSize_(lineSize) {}

void InstPrefetchHandler::release() {
    delete this;
}

void InstPrefetchHandler::notifyFetch(uint64_t currentAddress, uint32_t currentCode, uint64_t targetAddress,
                                      uint32_t targetCode, bool taken, bool, uint32_t) {
    const CodeGeometry current = geometryOf(currentCode);
    const uint64_t alignedCurrent = currentAddress & current.addressMask;
    const uint64_t alignedTarget = targetAddress & geometryOf(targetCode).addressMask;

    // The very first fetch has nothing to walk from.
    if (lastAddress_ != 0 || nextAddress_ != 0) {
        walk(nextAddress_, alignedCurrent);
    }
    lastAddress_ = alignedCurrent;
    nextAddress_ = taken ? alignedTarget : alignedCurrent + current.step;
    if (!cache_.isPresent(nextAddress_, attributes_)) {
        prefetchRun(nextAddress_);
    }
}

std::optional<uint64_t> InstPrefetchHandler::prefetchRun(uint64_t start) {
    cache_.prefetch(start, attributes_);
    // The run's extent is a 32-bit product, as the cache models expect; it ends at the top of the address space.
    const uint32_t extent = lines_ * lineSize_;
    const uint64_t last = start > kTopAddress - extent ? kTopAddress : start + extent;
    uint64_t address = start;
    while (last - address >= lineSize_) {
        address += lineSize_;
        if (!cache_.isPresent(address, attributes_)) {
            cache_.prefetch(address, attributes_);
        }
    }
    if (address > kTopAddress - lineSize_) {
        return std::nullopt;
    }
    return address + lineSize_;
}

void InstPrefetchHandler::walk(uint64_t from, uint64_t to) {
    // A jump backwards, or far forwards (an exception, a debugger moving the PC), passes over nothing.
    if (from > to || (to - from) / lineSize_ > kMaxWalkLines) {
        return;
    }
    uint64_t address = from;
    while (address <= to) {
        if (!cache_.isPresent(address, attributes_)) {
            const std::optional<uint64_t> end = prefetchRun(address);
            if (!end) {
                return;
            }
            // The line at the run's end is left for the next step, which skips it.
            address = *end;
        }
        if (address > kTopAddress - lineSize_) {
            return;
        }
        address += lineSize_;
    }
}
