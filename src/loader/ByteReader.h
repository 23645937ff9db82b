#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

// A bounds-checked cursor over bytes from outside, in one byte order. Every field is decoded byte by byte; a read
// past the end throws ByteReader::Overrun and consumes nothing.
class ByteReader {
public:
    class Overrun : public std::runtime_error {
    public:
        Overrun() : std::runtime_error("read past the end of the data") {}
    };

    ByteReader(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(unsignedOf(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(unsignedOf(4)); }
    std::uint64_t u64() { return unsignedOf(8); }
    // An unsigned field of 1 to 8 bytes.
    std::uint64_t unsignedOf(std::size_t size) {
        std::string_view field = take(size);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            auto byte = static_cast<std::uint8_t>(field[bigEndian_ ? i : size - 1 - i]);
            value = (value << 8) | byte;
        }
        return value;
    }
    std::string_view bytes(std::size_t size) { return take(size); }
    void skip(std::size_t size) { take(size); }

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool bigEndian() const { return bigEndian_; }

private:
    std::string_view take(std::size_t size) {
        if (size > remaining()) {
            throw Overrun();
        }
        std::string_view field = bytes_.substr(offset_, size);
        offset_ += size;
        return field;
    }

    std::string_view bytes_;
    bool bigEndian_;
    std::size_t offset_ = 0;
};
