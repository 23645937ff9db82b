#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova::r0main {

// A member or method name encoded once, at compile time, as its short-form U64JSON string: one to three words.
// Lookups compare these words with the encoded names of a message, so word equality is name equality. Names
// longer than 23 characters, or whose seventh character is not 0x20-0x7F, do not compile; use the text forms.
class KovaU64JsonStringConstant {
public:
    static constexpr size_t kMaxLength = 23;

    template <size_t N>
    explicit consteval KovaU64JsonStringConstant(const char (&name)[N]) : words_{} {
        static_assert(N >= 1 && N - 1 <= kMaxLength, "a string constant holds at most 23 characters");
        constexpr size_t length = N - 1;
        if (length >= 7 &&
            !(static_cast<unsigned char>(name[6]) >= 0x20 && static_cast<unsigned char>(name[6]) < 0x80)) {
            throw "the seventh character of a string constant must be printable";
        }
        count_ = length / 8 + 1;
        words_[0] = length | (length <= 6 ? 0x2000000000000000ULL : 0);
        for (size_t i = 0; i < length; ++i) {
            const size_t byte = i + 1;
            words_[byte / 8] |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (byte % 8));
        }
    }

    constexpr size_t wordCount() const { return count_; }
    constexpr const uint64_t* words() const { return words_; }
    constexpr uint64_t word(size_t i) const { return words_[i]; }
    constexpr size_t length() const { return static_cast<size_t>(words_[0] & 0xFF); }

    // The characters of the name.
    std::string name() const {
        std::string text(length(), '\0');
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t byte = i + 1;
            text[i] = static_cast<char>(words_[byte / 8] >> (8 * (byte % 8)));
        }
        return text;
    }

private:
    uint64_t words_[3];
    size_t count_ = 1;
};

}  // namespace kova::r0main
