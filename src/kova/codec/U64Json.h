#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/KovaStringConstant.h"

static_assert(std::endian::native == std::endian::little,
              "U64JSON packs bytes into words in memory order, which is the wire order only on little-endian hosts");

namespace kova::r0main {

class KovaValue;
class KovaResponseWriter;

// Tag words and kind bytes of the U64JSON encoding.
namespace u64json {
constexpr uint64_t kShortNumberLimit = 1ULL << 60;        // short NumberU64 below this
constexpr uint64_t kShortHighStart = 0xF000000000000000;  // and from this up
constexpr uint64_t kU64ArrayTag = 0x8000000000000000;
constexpr uint64_t kArrayTag = 0xA000000000000000;
constexpr uint64_t kObjectTag = 0xB000000000000000;
constexpr uint64_t kLongU64Tag = 0xC000000000000000;
constexpr uint64_t kLongS64Tag = 0xC100000000000000;
constexpr uint64_t kDoubleTag = 0xCA00000000000000;
constexpr uint64_t kByteArrayTag = 0xCB00000000000000;
constexpr uint64_t kLongStringTag = 0xCC00000000000000;
constexpr uint64_t kNull = 0xCD00000000000000;
constexpr uint64_t kFalse = 0xCE00000000000000;
constexpr uint64_t kTrue = 0xCF00000000000000;
constexpr uint64_t kPlaceholder = 0xC9FFFFFFFFFFFFFF;  // header of an object or array not yet closed
constexpr uint64_t kLow56 = 0x00FFFFFFFFFFFFFF;
constexpr uint64_t kLow48 = 0x0000FFFFFFFFFFFF;
constexpr uint64_t kMaxMessageWords = kLow48;
constexpr uint8_t kRequestKind = 0xE0;
constexpr uint8_t kNotificationKind = 0xE1;
constexpr uint8_t kResponseKind = 0xE2;
constexpr uint8_t kVersion = 0x20;
constexpr uint64_t kByteArrayName = 0x20006138755F5F05;  // "__u8a" as a short string

constexpr unsigned topNibble(uint64_t word) {
    return static_cast<unsigned>(word >> 60);
}
constexpr unsigned topByte(uint64_t word) {
    return static_cast<unsigned>(word >> 56);
}
constexpr unsigned versionByte(uint64_t word) {
    return static_cast<unsigned>((word >> 48) & 0xFF);
}
constexpr uint64_t messageHeader(uint8_t kind, uint64_t words) {
    return (static_cast<uint64_t>(kind) << 56) | (static_cast<uint64_t>(kVersion) << 48) | words;
}
}  // namespace u64json

// The number of words of the value that starts with firstWord, from that word alone. Throws
// KovaErrorU64JsonEncodingError for an invalid word ("Invalid MSB8/MSB4 in uint64_t 0x...."), and for an array or
// object header below 2 words or a message header of 0 words, which could never hold their own count.
uint64_t getU64JsonValueSize(uint64_t firstWord);

class KovaU64JsonObjectWriter;

// A growable buffer of U64JSON words. It owns its block; begin to end is the output. One thread at a time.
class KovaU64JsonWriter {
public:
    KovaU64JsonWriter() = default;
    KovaU64JsonWriter(const KovaU64JsonWriter&) = delete;
    KovaU64JsonWriter& operator=(const KovaU64JsonWriter&) = delete;
    KovaU64JsonWriter(KovaU64JsonWriter&& other) noexcept;
    KovaU64JsonWriter& operator=(KovaU64JsonWriter&& other) noexcept;
    ~KovaU64JsonWriter() = default;

    const uint64_t* data() const { return block_.get(); }
    uint64_t* data() { return block_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    uint64_t& operator[](size_t index) { return block_[index]; }
    uint64_t operator[](size_t index) const { return block_[index]; }
    std::vector<uint64_t> words() const { return std::vector<uint64_t>(data(), data() + size_); }
    // Empties the output and keeps the block.
    void clear() { size_ = 0; }
    // Drops the words from newSize on; newSize must not exceed size().
    void truncate(size_t newSize) { size_ = newSize < size_ ? newSize : size_; }

    // Grows when fewer than n words are free.
    void reserve(size_t n) {
        if (capacity_ - size_ < n) {
            grow(n);
        }
    }
    // New capacity n + 20 + 2 x the words in use; the words in use are kept.
    void grow(size_t n);
    // Appends one raw word.
    void putWord(uint64_t word) {
        reserve(1);
        block_[size_++] = word;
    }
    void putWords(const uint64_t* words, size_t count);

    void putU64(uint64_t value) {
        reserve(2);
        if (value < u64json::kShortNumberLimit || value >= u64json::kShortHighStart) {
            block_[size_++] = value;
        } else {
            block_[size_++] = u64json::kLongU64Tag;
            block_[size_++] = value;
        }
    }
    void putS64(int64_t value) {
        reserve(2);
        const auto bits = static_cast<uint64_t>(value);
        if (value >= 0 && bits < u64json::kShortNumberLimit) {
            block_[size_++] = bits;
        } else if (value < 0 && value >= -static_cast<int64_t>(u64json::kShortNumberLimit)) {
            block_[size_++] = bits & 0x1FFFFFFFFFFFFFFF;
        } else {
            block_[size_++] = u64json::kLongS64Tag;
            block_[size_++] = bits;
        }
    }
    void putDouble(double value) {
        reserve(2);
        block_[size_++] = u64json::kDoubleTag;
        block_[size_++] = std::bit_cast<uint64_t>(value);
    }
    void putBool(bool value) { putWord(value ? u64json::kTrue : u64json::kFalse); }
    void putNull() { putWord(u64json::kNull); }
    void putString(std::string_view text);
    void putString(const char* text) { putString(std::string_view(text)); }
    void putString(const std::string& text) { putString(std::string_view(text)); }
    void putStringConstant(const KovaU64JsonStringConstant& constant) {
        putWords(constant.words(), constant.wordCount());
    }
    void putU64Array(const uint64_t* words, size_t count);
    void putU64Array(const std::vector<uint64_t>& words) { putU64Array(words.data(), words.size()); }
    // Writes the header of an array of count words and makes room for them after it, for the caller to write in
    // place: commitWords(count) then takes them into the output. Nothing may be put in between.
    uint64_t* beginU64ArrayInPlace(size_t count) {
        reserve(1 + count);
        block_[size_++] = u64json::kU64ArrayTag + count;
        return block_.get() + size_;
    }
    // Takes count words written after the end of the output into it; they must have been reserved.
    void commitWords(size_t count) { size_ += count; }
    // The one-member object {"__u8a": [0xCB byte-array header, data words]}, 5 + ceil(count / 8) words.
    void putByteArray(const uint8_t* bytes, size_t count);
    void putValue(const KovaValue& value);
    // Copies one encoded value that starts at words; "Out of data." when its size exceeds available.
    void putEncodedValue(const uint64_t* words, size_t available);

    // Opens an object (or array) scope: the placeholder header and a count word 0.
    KovaU64JsonObjectWriter beginObject();
    KovaU64JsonObjectWriter beginArray();
    // Starts a response to the caller (placeholder, request id all ones, caller id, code 0, null result).
    KovaResponseWriter beginResponse(uint64_t callerInstanceId);

private:
    std::unique_ptr<uint64_t[]> block_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The scope of one object or array being written. Each member is a name and a value, each element a value; the
// count word rises by one for each. Ending the scope (end() or the destructor) writes the real header, so growth
// of the buffer meanwhile is harmless: the header is held by index. A detached scope does nothing.
class KovaU64JsonObjectWriter {
public:
    KovaU64JsonObjectWriter() = default;
    KovaU64JsonObjectWriter(KovaU64JsonWriter* writer, size_t headerIndex, uint64_t tag)
        : writer_(writer), headerIndex_(headerIndex), tag_(tag) {}
    KovaU64JsonObjectWriter(KovaU64JsonObjectWriter&& other) noexcept
        : writer_(other.writer_), headerIndex_(other.headerIndex_), tag_(other.tag_) {
        other.writer_ = nullptr;
    }
    KovaU64JsonObjectWriter& operator=(KovaU64JsonObjectWriter&& other) noexcept;
    KovaU64JsonObjectWriter(const KovaU64JsonObjectWriter&) = delete;
    KovaU64JsonObjectWriter& operator=(const KovaU64JsonObjectWriter&) = delete;
    ~KovaU64JsonObjectWriter() { end(); }

    // Writes a member name, counts the member, and returns the writer for its value.
    KovaU64JsonWriter& member(const KovaU64JsonStringConstant& name) {
        writer_->putStringConstant(name);
        addCount();
        return *writer_;
    }
    KovaU64JsonWriter& member(std::string_view name) {
        writer_->putString(name);
        addCount();
        return *writer_;
    }
    // Counts one element and returns the writer for it.
    KovaU64JsonWriter& element() {
        addCount();
        return *writer_;
    }
    void addCount() { ++(*writer_)[headerIndex_ + 1]; }

    KovaU64JsonWriter* writer() const { return writer_; }
    size_t headerIndex() const { return headerIndex_; }
    bool attached() const { return writer_ != nullptr; }
    // Writes the header and detaches.
    void end();
    void detach() { writer_ = nullptr; }

private:
    KovaU64JsonWriter* writer_ = nullptr;
    size_t headerIndex_ = 0;
    uint64_t tag_ = u64json::kObjectTag;
};

using KovaU64JsonArrayWriter = KovaU64JsonObjectWriter;

// One member whose value is an array of strings.
void writeStringArrayMember(KovaU64JsonObjectWriter& object, const KovaU64JsonStringConstant& name,
                            const std::vector<std::string>& strings);

}  // namespace kova::r0main
