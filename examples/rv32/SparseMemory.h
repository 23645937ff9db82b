#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace rv32 {

// RAM of a fixed size at a base address whose pages are allocated on their first write: untouched pages read as
// zero and cost nothing. Thread: one at a time; the owner serialises access.
class SparseMemory {
public:
    static constexpr uint32_t kPageSize = 4096;

    SparseMemory(uint32_t base, uint32_t size) : base_(base), size_(size) {}

    uint32_t base() const { return base_; }
    uint32_t size() const { return size_; }
    // Whether [address, address + length) lies inside the RAM; no wrap-around past 2^32.
    bool contains(uint32_t address, uint32_t length) const {
        return address >= base_ && length <= size_ && address - base_ <= size_ - length;
    }

    // Both copy length bytes and return false, touching nothing, when the range is not inside the RAM.
    bool read(uint32_t address, void* out, uint32_t length) const;
    bool write(uint32_t address, const void* data, uint32_t length);
    // Makes [address, address + length) read as zero, as write does with zeros, but allocates no page: pages never
    // written stay unallocated, and pages that the range covers whole are handed back. Costs the pages written in
    // the range, not its length. Returns false, touching nothing, when the range is not inside the RAM.
    bool zero(uint32_t address, uint32_t length) {
        if (!contains(address, length)) {
            return false;
        }
        const uint64_t begin = address - base_;
        if (begin < emptyBegin_ || begin + length > emptyEnd_) {
            zeroPages(begin, begin + length);
        }
        return true;
    }

    // The pages written so far, by offset from the base, in order. Each holds kPageSize bytes.
    const std::map<uint32_t, std::unique_ptr<uint8_t[]>>& pages() const { return pages_; }
    // Forgets every page, so that all of the RAM reads as zero again.
    void clear() {
        pages_.clear();
        forgetLastPage();
        forgetEmptyRange();
    }

private:
    // Zeroes the offsets [begin, end) of the RAM, which lie inside it.
    void zeroPages(uint64_t begin, uint64_t end);
    void forgetLastPage() {
        lastOffset_ = UINT32_MAX;
        lastPage_ = nullptr;
    }
    void forgetEmptyRange() { emptyBegin_ = emptyEnd_ = 0; }

    uint32_t base_;
    uint32_t size_;
    std::map<uint32_t, std::unique_ptr<uint8_t[]>> pages_;
    // The last page looked up, which the next access usually hits again.
    mutable uint32_t lastOffset_ = UINT32_MAX;
    mutable uint8_t* lastPage_ = nullptr;
    // Offsets [emptyBegin_, emptyEnd_) that hold no page, as the last zero found them; a zero fill sent a unit at a
    // time falls into the same gap again and again. Allocating a page forgets it.
    uint64_t emptyBegin_ = 0;
    uint64_t emptyEnd_ = 0;
};

}  // namespace rv32
