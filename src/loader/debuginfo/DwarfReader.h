#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A cursor over one DWARF section, unit or entry. Every read is bounded by the end given at construction: a read
// that does not fit consumes the rest, answers 0 (or the empty text) and marks the reader failed, so that a damaged
// section yields fewer records, never a read outside it.
class DwarfReader {
public:
    DwarfReader() = default;
    DwarfReader(const std::uint8_t* begin, const std::uint8_t* end, bool bigEndian)
        : begin_(begin), cursor_(begin), end_(end), bigEndian_(bigEndian) {}
    DwarfReader(std::string_view bytes, bool bigEndian)
        : DwarfReader(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                      reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size(), bigEndian) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(fixed(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
    std::uint64_t u64() { return fixed(8); }
    // An unsigned number of 1, 2, 4 or 8 bytes; any other size reads nothing and answers 0.
    std::uint64_t sized(std::size_t size);
    // Bits beyond the 64th are dropped.
    std::uint64_t uleb128();
    std::int64_t sleb128();
    // Up to the NUL (consumed) or to the end.
    std::string_view cstring();
    void skip(std::uint64_t count);

    // A reader over the next count bytes, which this reader passes over; a short count is cut to what is left.
    DwarfReader sub(std::uint64_t count);

    bool failed() const { return failed_; }
    bool atEnd() const { return cursor_ >= end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - cursor_); }
    std::size_t offset() const { return static_cast<std::size_t>(cursor_ - begin_); }
    const std::uint8_t* cursor() const { return cursor_; }
    const std::uint8_t* end() const { return end_; }
    bool bigEndian() const { return bigEndian_; }
    // Moves to offset from the beginning; an offset past the end moves to the end and fails.
    void seek(std::uint64_t offset);

private:
    std::uint64_t fixed(std::size_t size);

    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* cursor_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    bool bigEndian_ = false;
    bool failed_ = false;
};

// The reading primitives over a cursor and an end; each advances the cursor past what it consumed and never
// beyond end. Sizes other than 1, 2, 4 and 8 read nothing.
std::uint16_t DWARFRead16(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian);
std::uint32_t DWARFRead32(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian);
std::uint64_t DWARFRead64(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian);
std::uint64_t DWARFReadN(const std::uint8_t*& cursor, const std::uint8_t* end, bool bigEndian, std::size_t size);
std::uint64_t DWARFReadULEB128Bounded(const std::uint8_t*& cursor, const std::uint8_t* end);
std::int64_t DWARFReadSLEB128Bounded(const std::uint8_t*& cursor, const std::uint8_t* end);
std::string_view DWARFReadString(const std::uint8_t*& cursor, const std::uint8_t* end);
