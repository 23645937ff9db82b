/*
 * Decodes fixed-size integers, LEB128 numbers and strings from a bounded byte range by moving one
 * cursor towards its end. The integer reads all go through fixed(), which checks the room before
 * it touches a byte. A read that runs out sets failed_, which nothing here clears, so a caller can
 * do several reads and test once. The free functions run the same code on a caller's own cursor
 * through a temporary reader.
 */
#include "loader/debuginfo/DwarfReader.h"

namespace {

constexpr unsigned kLebBits = 7;
constexpr std::uint8_t kLebMore = 0x80;
constexpr std::uint8_t kLebSign = 0x40;

}  // namespace

std::uint64_t DwarfReader::fixed(std::size_t size) {
    if (remaining() < size) {
        cursor_ = end_;
        failed_ = true;
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The most significant byte is taken first in either order: little-endian 34 12 is read
        // from its last byte and gives 0x1234.
        std::uint8_t byte = cursor_[bigEndian_ ? i : size - 1 - i];
        value = (value << 8) | byte;
    }
    cursor_ += size;
    return value;
}

std::uint64_t DwarfReader::sized(std::size_t size) {
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        return 0;
    }
    return fixed(size);
}

std::uint64_t DwarfReader::uleb128() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
        if (cursor_ >= end_) {
            failed_ = true;
            return value;
        }
        std::uint8_t byte = *cursor_++;
        // Shifting a 64-bit value by 64 or more is undefined, so later bytes are consumed but add
        // nothing.
        if (shift < 64) {
            value |= std::uint64_t{byte & 0x7Fu} << shift;
        }
        shift += kLebBits;
        if ((byte & kLebMore) == 0) {
            return value;
        }
    }
}

std::int64_t DwarfReader::sleb128() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t byte = 0;
    do {
        if (cursor_ >= end_) {
            failed_ = true;
            return static_cast<std::int64_t>(value);
        }
        byte = *cursor_++;
        if (shift < 64) {
            value |= std::uint64_t{byte & 0x7Fu} << shift;
        }
        shift += kLebBits;
    } while (byte & kLebMore);
    // The sign bit of the last byte fills all higher bits: the single byte 0x7F gives 0x7F with
    // shift 7, and the fill makes it -1.
    if (shift < 64 && (byte & kLebSign)) {
        value |= ~std::uint64_t{0} << shift;
    }
    return static_cast<std::int64_t>(value);
}

// The view points into the section bytes without copying them, so it must not outlive them.
std::string_view DwarfReader::cstring() {
    const std::uint8_t* start = cursor_;
    while (cursor_ < end_ && *cursor_ != 0) {
        ++cursor_;
    }
    std::string_view text(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cursor_ - start));
    if (cursor_ < end_) {
        ++cursor_;
    } else {
        failed_ = true;
    }
    return text;
}

void DwarfReader::skip(std::uint64_t count) {
    // Comparing counts before moving the cursor keeps a huge count from overflowing the pointer.
    if (count > remaining()) {
        cursor_ = end_;
        failed_ = true;
        return;
    }
    cursor_ += count;
}

// The part has its own beginning, so its offset() and seek() count from there. Its failures stay
// its own and do not mark this reader.
DwarfReader DwarfReader::sub(std::uint64_t count) {
    if (count > remaining()) {
        count = remaining();
        failed_ = true;
    }
    DwarfReader part(cursor_, cursor_ + count, bigEndian_);
    cursor_ += count;
    return part;
}

void DwarfReader::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(end_ - begin_)) {
        cursor_ = end_;
        failed_ = true;
        return;
    }
    cursor_ = begin_ + offset;
}

namespace {

template <class Read>
auto readAt(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian, Read read) {
    DwarfReader reader(cursor, end, bigEndian);
    // The flag dies with the local reader; callers see only the value and the moved cursor.
    auto value = read(reader);
    cursor = reader.cursor();
    return value;
}

}  // namespace

std::uint16_t DWARFRead16(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian) {
    return readAt(cursor, end, bigEndian, [](DwarfReader& r) { return r.u16(); });
}
std::uint32_t DWARFRead32(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian) {
    return readAt(cursor, end, bigEndian, [](DwarfReader& r) { return r.u32(); });
}
std::uint64_t DWARFRead64(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian) {
    return readAt(cursor, end, bigEndian, [](DwarfReader& r) { return r.u64(); });
}
std::uint64_t DWARFReadN(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian, std::size_t size) {
    return readAt(cursor, end, bigEndian, [size](DwarfReader& r) { return r.sized(size); });
}
std::uint64_t DWARFReadULEB128Bounded(const std::uint8_t*& cursor, const std::uint8_t* end) {
    return readAt(cursor, end, false, [](DwarfReader& r) { return r.uleb128(); });
}
std::int64_t DWARFReadSLEB128Bounded(const std::uint8_t*& cursor, const std::uint8_t* end) {
    return readAt(cursor, end, false, [](DwarfReader& r) { return r.sleb128(); });
}
std::string_view DWARFReadString(const std::uint8_t*& cursor, const std::uint8_t* end) {
    return readAt(cursor, end, false, [](DwarfReader& r) { return r.cstring(); });
}
