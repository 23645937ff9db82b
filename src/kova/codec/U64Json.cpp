#include "kova/codec/U64Json.h"

#include <cstdio>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaValue.h"

namespace kova::r0main {

using namespace u64json;

namespace {

[[noreturn]] void throwInvalidWord(const char* what, uint64_t word) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid %s in uint64_t 0x%llX.", what, static_cast<unsigned long long>(word));
    throw KovaErrorU64JsonEncodingError(text);
}

constexpr uint64_t wordsForBytes(uint64_t bytes) {
    return bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
}

}  // namespace

uint64_t getU64JsonValueSize(uint64_t word) {
    switch (topNibble(word)) {
    case 0x0:
    case 0x1:
    case 0xF:
        return 1;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
        return ((word & 0xFF) >> 3) + 1;
    case 0x8:
        return (word & kLow56) + 1;
    case 0x9:
        return ((word & kLow56) + 15) / 8;
    case 0xA:
    case 0xB: {
        const uint64_t total = word & kLow56;
        if (total < 2) {
            throw KovaErrorU64JsonEncodingError(topNibble(word) == 0xA ? "Malformatted array."
                                                                       : "Malformatted object.");
        }
        return total;
    }
    case 0xC:
        switch (topByte(word)) {
        case 0xC0:
        case 0xC1:
        case 0xCA:
            return 2;
        case 0xCB:
        case 0xCC:
            return wordsForBytes(word & kLow56) + 1;
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return 1;
        default:
            throwInvalidWord("MSB8", word);
        }
    case 0xD:
        throwInvalidWord("MSB4", word);
    default: {  // 0xE: a message
        const uint64_t total = word & kLow48;
        if (total == 0) {
            throw KovaErrorU64JsonEncodingError("Malformatted request.");
        }
        return total;
    }
    }
}

KovaU64JsonWriter::KovaU64JsonWriter(KovaU64JsonWriter&& other) noexcept
    : block_(std::move(other.block_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = 0;
}

KovaU64JsonWriter& KovaU64JsonWriter::operator=(KovaU64JsonWriter&& other) noexcept {
    block_ = std::move(other.block_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
    return *this;
}

void KovaU64JsonWriter::grow(size_t n) {
    const size_t capacity = n + 20 + 2 * size_;
    std::unique_ptr<uint64_t[]> block(new uint64_t[capacity]);
    if (size_ != 0) {
        std::memcpy(block.get(), block_.get(), size_ * sizeof(uint64_t));
    }
    block_ = std::move(block);
    capacity_ = capacity;
}

void KovaU64JsonWriter::putWords(const uint64_t* words, size_t count) {
    reserve(count);
    if (count != 0) {
        std::memcpy(block_.get() + size_, words, count * sizeof(uint64_t));
    }
    size_ += count;
}

void KovaU64JsonWriter::putString(std::string_view text) {
    constexpr size_t kShortMax = 255;
    const size_t length = text.size();
    const bool shortForm = length <= 6 || (length <= kShortMax && static_cast<signed char>(text[6]) >= 0x20);
    if (shortForm) {
        const size_t count = length / 8 + 1;
        reserve(count);
        uint64_t* first = block_.get() + size_;
        first[count - 1] = 0;
        first[0] = length | 0x2000000000000000;
        if (length != 0) {
            std::memcpy(reinterpret_cast<char*>(first) + 1, text.data(), length);
        }
        size_ += count;
        return;
    }
    const size_t dataWords = wordsForBytes(length);
    reserve(1 + dataWords);
    uint64_t* header = block_.get() + size_;
    header[0] = kLongStringTag | length;
    header[dataWords] = 0;
    std::memcpy(header + 1, text.data(), length);
    size_ += 1 + dataWords;
}

void KovaU64JsonWriter::putU64Array(const uint64_t* words, size_t count) {
    reserve(1 + count);
    block_[size_++] = kU64ArrayTag + count;
    putWords(words, count);
}

void KovaU64JsonWriter::putByteArray(const uint8_t* bytes, size_t count) {
    const size_t dataWords = wordsForBytes(count);
    reserve(5 + dataWords);
    uint64_t* out = block_.get() + size_;
    out[0] = kObjectTag + 5 + dataWords;
    out[1] = 1;
    out[2] = kByteArrayName;
    out[3] = kU64ArrayTag + 1 + dataWords;
    out[4] = kByteArrayTag + count;
    if (dataWords != 0) {
        out[4 + dataWords] = 0;
        std::memcpy(out + 5, bytes, count);
    }
    size_ += 5 + dataWords;
}

void KovaU64JsonWriter::putValue(const KovaValue& value) {
    switch (value.type) {
    case Null:
        putNull();
        break;
    case Boolean:
        putBool(value.number != 0);
        break;
    case NumberU64:
        putU64(value.number);
        break;
    case NumberS64:
        putS64(static_cast<int64_t>(value.number));
        break;
    case NumberDouble:
        reserve(2);
        block_[size_++] = kDoubleTag;
        block_[size_++] = value.number;
        break;
    case String:
        putString(value.data);
        break;
    case ByteArray:
        putByteArray(reinterpret_cast<const uint8_t*>(value.data.data()), value.data.size());
        break;
    case U64Array:
        putU64Array(value.words);
        break;
    case Array:
    case Object:
    case Message:
        putWords(value.words.data(), value.words.size());
        break;
    default:
        break;
    }
}

void KovaU64JsonWriter::putEncodedValue(const uint64_t* words, size_t available) {
    if (available == 0) {
        throw KovaErrorU64JsonEncodingError("Out of data.");
    }
    const uint64_t size = getU64JsonValueSize(words[0]);
    if (size > available) {
        throw KovaErrorU64JsonEncodingError("Out of data.");
    }
    putWords(words, size);
}

KovaU64JsonObjectWriter KovaU64JsonWriter::beginObject() {
    reserve(2);
    const size_t header = size_;
    block_[size_++] = kPlaceholder;
    block_[size_++] = 0;
    return KovaU64JsonObjectWriter(this, header, kObjectTag);
}

KovaU64JsonObjectWriter KovaU64JsonWriter::beginArray() {
    KovaU64JsonObjectWriter scope = beginObject();
    scope.detach();
    return KovaU64JsonObjectWriter(this, scope.headerIndex(), kArrayTag);
}

KovaU64JsonObjectWriter& KovaU64JsonObjectWriter::operator=(KovaU64JsonObjectWriter&& other) noexcept {
    if (this != &other) {
        end();
        writer_ = other.writer_;
        headerIndex_ = other.headerIndex_;
        tag_ = other.tag_;
        other.writer_ = nullptr;
    }
    return *this;
}

void KovaU64JsonObjectWriter::end() {
    if (writer_ == nullptr) {
        return;
    }
    (*writer_)[headerIndex_] = tag_ | (writer_->size() - headerIndex_);
    writer_ = nullptr;
}

void writeStringArrayMember(KovaU64JsonObjectWriter& object, const KovaU64JsonStringConstant& name,
                            const std::vector<std::string>& strings) {
    KovaU64JsonWriter& writer = object.member(name);
    KovaU64JsonObjectWriter array = writer.beginArray();
    for (const std::string& text : strings) {
        array.element().putString(text);
    }
}

}  // namespace kova::r0main
