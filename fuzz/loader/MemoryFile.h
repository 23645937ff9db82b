/*
 * Serves seek, tell, read and eof from one string and one position, with the end-of-file behaviour
 * of C stdio. A seek may go beyond the end; the next read that asks for bytes there gets none and
 * raises the end flag, which a successful seek lowers again.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "loader/FileInterface.h"

// A file held in memory, for feeding bytes to the loader without a disk.
class MemoryFile : public FileInterface {
public:
    MemoryFile(std::string name, std::string bytes) : FileInterface(std::move(name)), bytes_(std::move(bytes)) {}

    int seek(std::int64_t offset, int origin) override {
        const std::int64_t base = origin == kSeekCur   ? position_
                                  : origin == kSeekEnd ? static_cast<std::int64_t>(bytes_.size())
                                                       : 0;
        // Tested before adding, because signed overflow is undefined. The base is never negative,
        // so a negative offset cannot overflow.
        if (offset > 0 && base > INT64_MAX - offset) {
            return -1;
        }
        if (base + offset < 0) {
            return -1;
        }
        position_ = base + offset;
        atEnd_ = false;
        return 0;
    }
    std::int64_t tell() override { return position_; }
    int eof() override { return atEnd_ ? 1 : 0; }
    std::size_t read(void* buffer, std::size_t count) override {
        const auto size = static_cast<std::int64_t>(bytes_.size());
        const std::size_t left = position_ < size ? static_cast<std::size_t>(size - position_) : 0;
        const std::size_t got = std::min(count, left);
        // With nothing to copy, position_ may lie beyond the string, so it must not be added to
        // the pointer.
        std::memcpy(buffer, bytes_.data() + (got != 0 ? position_ : 0), got);
        position_ += static_cast<std::int64_t>(got);
        // Reading exactly the last byte does not raise the flag; asking for one more does.
        atEnd_ = got < count;
        return got;
    }
    void rewind() override { seek(0, kSeekSet); }

private:
    std::string bytes_;
    std::int64_t position_ = 0;
    bool atEnd_ = false;
};
