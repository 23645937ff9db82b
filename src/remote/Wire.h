#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The byte level of the remote debug protocol: a bounds-checked reader over one received message and a growing
// writer for one outgoing message. All numbers are little-endian. Every VEPU message and every record passes
// through these two classes; nothing is ever copied to or from the wire as memory.
namespace nubix {

// The largest array, buffer or text that one call may make this server allocate, and the base of the largest frame
// that a channel accepts (Wire bound plus kFrameSlack). Fuzzing builds lower it through DOV_REMOTE_WIRE_BOUND.
#ifdef DOV_REMOTE_WIRE_BOUND
inline constexpr uint64_t kWireBound = DOV_REMOTE_WIRE_BOUND;
#else
inline constexpr uint64_t kWireBound = uint64_t{64} << 20;
#endif
inline constexpr uint64_t kFrameSlack = uint64_t{1} << 20;

inline uint32_t loadU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline void storeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Reads one message. A read that does not fit in what is left takes nothing, leaves its out value as it was and
// marks the reader as exhausted, so that every later read fails too: a request that ends early goes ahead with
// its missing fields at their defaults.
class WireReader {
public:
    WireReader() = default;
    explicit WireReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t remaining() const { return short_ ? 0 : bytes_.size() - pos_; }
    size_t position() const { return pos_; }
    // False once a read has failed for want of bytes.
    bool complete() const { return !short_; }

    bool u8(uint8_t& v) { return fixed(&v, 1); }
    bool u16(uint16_t& v) { return fixed(&v, 2); }
    bool u32(uint32_t& v) { return fixed(&v, 4); }
    bool u64(uint64_t& v) { return fixed(&v, 8); }
    // A one-byte flag: true when nonzero.
    bool flag(bool& v) {
        uint8_t b = 0;
        if (!u8(b)) {
            return false;
        }
        v = b != 0;
        return true;
    }
    // n raw bytes into out, which has room for them.
    bool bytes(void* out, size_t n);
    // n raw bytes in place, valid while the message is; an empty span when fewer are left.
    std::span<const uint8_t> view(size_t n);
    // Skips n bytes, or all that is left.
    void skip(size_t n);

    // A NUL-terminated text, bounded by the end of the message (the rest when it has no NUL).
    std::string cstr();
    // At most n bytes up to and including the first NUL; when n bytes hold no NUL they all are the text.
    std::string cstrN(size_t n);
    // At most n text bytes; when n bytes were read without meeting NUL the next byte is consumed as terminator.
    std::string cstrSkip(size_t n);
    // u32 n, then n bytes whose text ends at the first NUL. Never reads past the message.
    std::string lstr();

private:
    bool fixed(void* out, size_t n);

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool short_ = false;
};

// The writer's allocator: a byte grown by resize(n) is left unset rather than zeroed, so that a reply which a target
// reads straight into the buffer is written once. Every other way of growing gives its bytes a value.
template <class T>
struct OverwriteAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = OverwriteAllocator<U>;
    };
    OverwriteAllocator() = default;
    template <class U>
    explicit OverwriteAllocator(const OverwriteAllocator<U>& /*other*/) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The bytes of a writer's buffer.
using WireBytes = std::vector<uint8_t, OverwriteAllocator<uint8_t>>;

// A framed message taken out of its writer: the frame is bytes[begin, end).
struct FramedBytes {
    WireBytes bytes;
    size_t begin = 0;

    std::span<const uint8_t> view() const { return {bytes.data() + begin, bytes.size() - begin}; }
};

// Appends one message. The first kHeadroom bytes of the buffer are left free for the frame length and the
// sequence envelope, so that a framed, enveloped message leaves in one send without a copy.
class WireWriter {
public:
    static constexpr size_t kHeadroom = 12;

    WireWriter() : bytes_(kHeadroom, 0) {}
    explicit WireWriter(size_t capacity) : bytes_(kHeadroom, 0) { bytes_.reserve(kHeadroom + capacity); }

    void u8(uint8_t v) { bytes_.push_back(v); }
    void flag(bool v) { bytes_.push_back(v ? 1 : 0); }
    void u16(uint16_t v) { fixed(v, 2); }
    void u32(uint32_t v) { fixed(v, 4); }
    void u64(uint64_t v) { fixed(v, 8); }
    // n values in a row, in one step: replies may hold millions of them.
    void u64s(const uint64_t* values, size_t n);
    void bytes(const void* data, size_t n);
    void zeros(size_t n) { bytes_.resize(bytes_.size() + n, 0); }
    // n zero bytes at the end, for the caller to fill in place (a read straight into the reply).
    uint8_t* extend(size_t n);
    // n bytes at the end that hold anything until the caller writes them: it must write every one of them that it
    // does not truncate away before sending.
    uint8_t* extendForOverwrite(size_t n);
    // Overwrites the u32 at offset of the payload, which must have been written.
    void patchU32(size_t offset, uint32_t v) { storeU32(bytes_.data() + start_ + offset, v); }
    // Drops bytes from the end so that the payload is size bytes long.
    void truncate(size_t size) { bytes_.resize(start_ + size); }
    // The text and a NUL.
    void cstr(std::string_view text);
    // At most n - 1 bytes of the text, then NUL; nothing for n = 0.
    void cstrN(std::string_view text, size_t n);
    // u32 length + 1, the text and its NUL.
    void lstr(std::string_view text);

    size_t size() const { return bytes_.size() - start_; }
    const uint8_t* payload() const { return bytes_.data() + start_; }
    std::span<const uint8_t> view() const { return {payload(), size()}; }

    // Writes the 8-byte sequence envelope in front of the payload, once; afterwards the payload starts with it.
    void envelope(uint32_t sequence);
    // The payload with its 4-byte length in front, ready to send.
    std::span<const uint8_t> framed();
    // The same frame, taking the writer's buffer without a copy; the writer is empty afterwards.
    FramedBytes takeFramed();

private:
    void fixed(uint64_t v, size_t n) {
        uint8_t little[8];
        for (size_t i = 0; i < n; ++i) {
            little[i] = static_cast<uint8_t>(v >> (8 * i));
        }
        bytes_.insert(bytes_.end(), little, little + n);
    }

    WireBytes bytes_;
    size_t start_ = kHeadroom;  // where the payload starts; moves back by 8 for an envelope
};

// Word i of a message, 0 when the message is too short to hold it.
inline uint32_t wordAt(std::span<const uint8_t> message, size_t i) {
    return message.size() >= 4 * (i + 1) ? loadU32(message.data() + 4 * i) : 0;
}

}  // namespace nubix
