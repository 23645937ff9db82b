#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kova::r0main {

enum KovaValueType : uint32_t {
    Null = 0,
    Boolean = 1,
    NumberU64 = 2,
    NumberS64 = 3,
    NumberDouble = 4,
    String = 5,
    ByteArray = 6,
    U64Array = 7,
    Array = 8,
    Object = 9,
    Message = 10,
};

// The name of a type tag ("NumberU64"); "(invalid type)" for any other number.
const char* getKovaValueTypeName(uint32_t type);

// The one value type of the Kova protocol. Scalars are held directly; arrays, objects and messages as their
// encoded U64JSON words, carried and forwarded without being decoded. A value owns its data; copies copy it.
//
// number: Boolean 0 or 1; NumberU64 the value; NumberS64 two's complement; NumberDouble the IEEE 754 bits.
// data:   String the text, ByteArray the bytes.
// words:  U64Array the words; Array, Object, Message their encoded words.
class KovaValue {
public:
    KovaValue() = default;
    KovaValue(const char* text) : type(String), data(text) {}  // NOLINT: a text is a String value
    explicit KovaValue(std::string text) : type(String), data(std::move(text)) {}
    explicit KovaValue(std::vector<uint64_t> u64Array) : type(U64Array), words(std::move(u64Array)) {}

    static KovaValue fromBool(bool value);
    static KovaValue fromU64(uint64_t value);
    static KovaValue fromS64(int64_t value);
    static KovaValue fromDouble(double value);
    static KovaValue fromByteArray(std::vector<uint8_t> bytes);

    // The text of a String; otherwise KovaErrorTypeMismatch.
    std::string getString() const;
    // NumberDouble, NumberU64, NumberS64 and Boolean as a double; otherwise KovaErrorTypeMismatch.
    double getNumberDouble() const;
    // The bytes of a ByteArray or U64Array, cut to maxSize.
    std::vector<uint8_t> getByteArray(uint64_t maxSize = UINT64_MAX) const;
    // The words of a U64Array, or of a ByteArray whose size is a multiple of 8.
    std::vector<uint64_t> getU64Array() const;
    // Any value as words: scalars one word of their number, texts and bytes packed and zero-padded, else none.
    std::vector<uint64_t> toU64Array() const;
    // Lenient conversion: numbers as they are, doubles rounded half up, strings parsed, up to 8 bytes as a
    // little-endian number; the default where that fails.
    uint64_t toU64(uint64_t defaultValue) const;
    // Lenient truth: see the conversion table of the value model.
    bool toBool(bool defaultValue) const;

    // Stores count encoded words of an Object (0xB0), Array (0xA0) or Message (0xE.) and sets the type to match.
    // A count of 0 changes nothing; another first word is a type mismatch.
    void setU64JsonDataForObjectOrArray(const uint64_t* encoded, size_t count);
    // The stored words of an Array, Object or Message; otherwise a type mismatch.
    std::pair<const uint64_t*, size_t> getU64JsonDataForObjectOrArray() const;

    bool operator==(const KovaValue& other) const = default;

    uint32_t type = Null;
    uint64_t number = 0;
    std::string data;
    std::vector<uint64_t> words;
};

using KovaValueMap = std::map<std::string, KovaValue>;

// The value encoded in words (exactly one value), read by the U64JSON reader.
KovaValue u64JsonToKovaValue(const std::vector<uint64_t>& words);

// The words of a parameter value that getU64Array accepts: 0 (E_ok) and out filled; a String or any other value
// gives 0xEF10 (E_type_mismatch) with out unchanged. Never throws a Kova error.
int32_t parameterValueToU64Array(const std::pair<const std::string, KovaValue>& entry, std::vector<uint64_t>& out);

}  // namespace kova::r0main
