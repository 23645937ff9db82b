/*
 * Copies bytes in and out of a sparse RAM by cutting each range at page borders, and zeroes ranges
 * by dropping or clearing pages. Reads and writes share a one-entry cache of the last page found,
 * and zeroing records a page-free gap that lets later zero fills return early. Both shortcuts must
 * be reset whenever the page map changes under them.
 */
#include "SparseMemory.h"

#include <algorithm>
#include <cstring>

namespace rv32 {

bool SparseMemory::read(uint32_t address, void* out, uint32_t length) const {
    if (!contains(address, length)) {
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(out);
    uint32_t offset = address - base_;
    while (length != 0) {
        const uint32_t pageOffset = offset & ~(kPageSize - 1);
        const uint32_t inPage = offset - pageOffset;
        // With offset 0x1FFE and length 4, inPage is 0xFFE, so this pass copies 2 bytes and the
        // next takes 2 from page 0x2000.
        const uint32_t chunk = std::min(length, kPageSize - inPage);
        const uint8_t* page = nullptr;
        if (pageOffset == lastOffset_) {
            page = lastPage_;
        } else if (auto it = pages_.find(pageOffset); it != pages_.end()) {
            page = it->second.get();
            // Only a page that exists is cached, because write uses lastPage_ on a hit without a
            // null check.
            lastOffset_ = pageOffset;
            lastPage_ = it->second.get();
        }
        if (page != nullptr) {
            std::memcpy(bytes, page + inPage, chunk);
        } else {
            std::memset(bytes, 0, chunk);
        }
        bytes += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

bool SparseMemory::write(uint32_t address, const void* data, uint32_t length) {
    if (!contains(address, length)) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t offset = address - base_;
    while (length != 0) {
        const uint32_t pageOffset = offset & ~(kPageSize - 1);
        const uint32_t inPage = offset - pageOffset;
        const uint32_t chunk = std::min(length, kPageSize - inPage);
        uint8_t* page = nullptr;
        if (pageOffset == lastOffset_) {
            page = lastPage_;
        } else {
            auto& slot = pages_[pageOffset];
            if (!slot) {
                slot = std::make_unique<uint8_t[]>(kPageSize);  // value-initialised: zeros
                // The new page may lie inside the recorded gap, where zero would otherwise skip it
                // and leave its data.
                forgetEmptyRange();
            }
            page = slot.get();
            lastOffset_ = pageOffset;
            lastPage_ = page;
        }
        std::memcpy(page + inPage, bytes, chunk);
        bytes += chunk;
        offset += chunk;
        length -= chunk;
    }
    return true;
}

void SparseMemory::zeroPages(uint64_t begin, uint64_t end) {
    // Rounding down includes a page that begin falls into the middle of.
    auto it = pages_.lower_bound(static_cast<uint32_t>(begin & ~uint64_t{kPageSize - 1}));
    // The pages before it hold nothing from the range's first page on, up to the next page or the end of the RAM.
    emptyBegin_ = begin & ~uint64_t{kPageSize - 1};
    emptyEnd_ = it != pages_.end() ? it->first : size_;
    while (it != pages_.end() && it->first < end) {
        const uint64_t pageBegin = it->first;
        const uint64_t from = std::max(begin, pageBegin);
        const uint64_t to = std::min(end, pageBegin + kPageSize);
        if (to - from == kPageSize) {
            // Erasing frees the page, so a cached pointer to it would dangle.
            if (it->second.get() == lastPage_) {
                forgetLastPage();
            }
            it = pages_.erase(it);
        } else {
            // Zeroing 0x1800 to 0x3000 clears the upper half of page 0x1000 here, while page
            // 0x2000 is erased.
            std::memset(it->second.get() + (from - pageBegin), 0, to - from);
            ++it;
        }
    }
}

}  // namespace rv32
