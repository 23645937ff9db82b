#include "remote/Wire.h"

#include <algorithm>

namespace nubix {

bool WireReader::fixed(void* out, size_t n) {
    if (short_ || bytes_.size() - pos_ < n) {
        short_ = true;
        return false;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= uint64_t{bytes_[pos_ + i]} << (8 * i);
    }
    pos_ += n;
    switch (n) {
    case 1:
        *static_cast<uint8_t*>(out) = static_cast<uint8_t>(v);
        break;
    case 2:
        *static_cast<uint16_t*>(out) = static_cast<uint16_t>(v);
        break;
    case 4:
        *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
        break;
    default:
        *static_cast<uint64_t*>(out) = v;
        break;
    }
    return true;
}

bool WireReader::bytes(void* out, size_t n) {
    if (short_ || bytes_.size() - pos_ < n) {
        short_ = true;
        return false;
    }
    if (n != 0) {
        std::memcpy(out, bytes_.data() + pos_, n);
    }
    pos_ += n;
    return true;
}

std::span<const uint8_t> WireReader::view(size_t n) {
    if (short_ || bytes_.size() - pos_ < n) {
        short_ = true;
        return {};
    }
    auto result = bytes_.subspan(pos_, n);
    pos_ += n;
    return result;
}

void WireReader::skip(size_t n) {
    if (short_) {
        return;
    }
    if (bytes_.size() - pos_ < n) {
        short_ = true;
        pos_ = bytes_.size();
        return;
    }
    pos_ += n;
}

std::string WireReader::cstr() {
    return cstrN(short_ ? 0 : bytes_.size() - pos_);
}

std::string WireReader::cstrN(size_t n) {
    if (short_) {
        return {};
    }
    const size_t avail = std::min(n, bytes_.size() - pos_);
    const uint8_t* begin = bytes_.data() + pos_;
    const uint8_t* nul = std::find(begin, begin + avail, uint8_t{0});
    std::string text(reinterpret_cast<const char*>(begin), static_cast<size_t>(nul - begin));
    pos_ += nul == begin + avail ? avail : text.size() + 1;
    if (avail < n && nul == begin + avail) {
        short_ = true;
    }
    return text;
}

std::string WireReader::cstrSkip(size_t n) {
    if (short_) {
        return {};
    }
    const size_t avail = std::min(n, bytes_.size() - pos_);
    const uint8_t* begin = bytes_.data() + pos_;
    const uint8_t* nul = std::find(begin, begin + avail, uint8_t{0});
    std::string text(reinterpret_cast<const char*>(begin), static_cast<size_t>(nul - begin));
    if (nul != begin + avail) {
        pos_ += text.size() + 1;
    } else if (avail == n) {
        pos_ += avail;
        uint8_t terminator = 0;
        u8(terminator);
    } else {
        pos_ += avail;
        short_ = true;
    }
    return text;
}

std::string WireReader::lstr() {
    uint32_t n = 0;
    if (!u32(n)) {
        return {};
    }
    return cstrN(n);
}

void WireWriter::bytes(const void* data, size_t n) {
    if (n != 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
}

void WireWriter::u64s(const uint64_t* values, size_t n) {
    uint8_t* out = extendForOverwrite(n * 8);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < 8; ++k) {
            out[8 * i + k] = static_cast<uint8_t>(values[i] >> (8 * k));
        }
    }
}

uint8_t* WireWriter::extend(size_t n) {
    const size_t at = bytes_.size();
    bytes_.resize(at + n, 0);
    return bytes_.data() + at;
}

uint8_t* WireWriter::extendForOverwrite(size_t n) {
    const size_t at = bytes_.size();
    bytes_.resize(at + n);
    return bytes_.data() + at;
}

void WireWriter::cstr(std::string_view text) {
    bytes(text.data(), text.size());
    u8(0);
}

void WireWriter::cstrN(std::string_view text, size_t n) {
    if (n == 0) {
        return;
    }
    cstr(text.substr(0, n - 1));
}

void WireWriter::lstr(std::string_view text) {
    u32(static_cast<uint32_t>(text.size() + 1));
    cstr(text);
}

void WireWriter::envelope(uint32_t sequence) {
    if (start_ != kHeadroom) {
        return;
    }
    start_ -= 8;
    storeU32(bytes_.data() + start_, 3);
    storeU32(bytes_.data() + start_ + 4, sequence);
}

std::span<const uint8_t> WireWriter::framed() {
    storeU32(bytes_.data() + start_ - 4, static_cast<uint32_t>(size()));
    return {bytes_.data() + start_ - 4, size() + 4};
}

FramedBytes WireWriter::takeFramed() {
    framed();
    FramedBytes taken{std::move(bytes_), start_ - 4};
    bytes_.assign(kHeadroom, 0);
    start_ = kHeadroom;
    return taken;
}

}  // namespace nubix
