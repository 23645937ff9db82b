/*
 * Keeps the unread bytes between two offsets into one reused, growing vector.
 */
#include "kova/transport/KovaReceiveBuffer.h"

#include <cstring>

namespace kova::impl {

char* KovaReceiveBuffer::prepare(size_t n) {
    if (data_.size() - end_ < n) {
        // With 100 bytes of storage, begin_ 60, end_ 90 and n 20, the 30 unread bytes move to the
        // front and leave room for 70.
        if (begin_ > 0 && begin_ >= end_ - begin_) {
            std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (data_.size() - end_ < n) {
            // Growth may reallocate, so views and pointers taken earlier no longer hold.
            data_.resize(end_ + n > 2 * data_.size() ? end_ + n : 2 * data_.size());
        }
    }
    return data_.data() + end_;
}

void KovaReceiveBuffer::append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    std::memcpy(prepare(bytes.size()), bytes.data(), bytes.size());
    commit(bytes.size());
}

void KovaReceiveBuffer::consume(size_t n) {
    // Capped at the unread size, so begin_ cannot pass end_.
    begin_ += n < size() ? n : size();
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
}

}  // namespace kova::impl
