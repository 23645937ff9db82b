#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kova::impl {

// Received bytes not yet consumed. Consuming moves an offset; the bytes are moved to the front only when the
// consumed part outweighs the rest, so frames are never erased one by one.
class KovaReceiveBuffer {
public:
    std::string_view view() const { return {data_.data() + begin_, end_ - begin_}; }
    size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }

    // Room for at least n more bytes at the end; commit says how many were written there.
    char* prepare(size_t n);
    void commit(size_t n) { end_ += n; }
    void append(std::string_view bytes);
    void consume(size_t n);
    void clear() { begin_ = end_ = 0; }

private:
    std::vector<char> data_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace kova::impl
