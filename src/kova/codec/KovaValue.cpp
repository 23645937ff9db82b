#include "kova/codec/KovaValue.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/NumberText.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "support/util/IntegerScan.h"

namespace kova::r0main {

const char* getKovaValueTypeName(uint32_t type) {
    static constexpr const char* kNames[] = {"Null",         "Boolean", "NumberU64", "NumberS64",
                                             "NumberDouble", "String",  "ByteArray", "U64Array",
                                             "Array",        "Object",  "Message"};
    return type < std::size(kNames) ? kNames[type] : "(invalid type)";
}

namespace {

[[noreturn]] void notConverting(uint32_t type, const char* target) {
    throw KovaErrorTypeMismatch(std::string("Not implicitly converting ") + getKovaValueTypeName(type) + " to " +
                                target + ".");
}

std::vector<uint64_t> packBytes(const void* bytes, size_t count) {
    std::vector<uint64_t> words((count + 7) / 8, 0);
    if (count != 0) {
        std::memcpy(words.data(), bytes, count);
    }
    return words;
}

// Rounds half up; the default for a negative, too large or NaN result.
uint64_t roundToU64(double value, uint64_t defaultValue) {
    constexpr double kTwoTo64 = 18446744073709551616.0;
    const double rounded = std::floor(value + 0.5);
    if (!(rounded >= 0.0 && rounded < kTwoTo64)) {
        return defaultValue;
    }
    return static_cast<uint64_t>(rounded);
}

}  // namespace

KovaValue KovaValue::fromBool(bool value) {
    KovaValue result;
    result.type = Boolean;
    result.number = value ? 1 : 0;
    return result;
}

KovaValue KovaValue::fromU64(uint64_t value) {
    KovaValue result;
    result.type = NumberU64;
    result.number = value;
    return result;
}

KovaValue KovaValue::fromS64(int64_t value) {
    KovaValue result;
    result.type = NumberS64;
    result.number = static_cast<uint64_t>(value);
    return result;
}

KovaValue KovaValue::fromDouble(double value) {
    KovaValue result;
    result.type = NumberDouble;
    result.number = std::bit_cast<uint64_t>(value);
    return result;
}

KovaValue KovaValue::fromByteArray(std::vector<uint8_t> bytes) {
    KovaValue result;
    result.type = ByteArray;
    result.data.assign(bytes.begin(), bytes.end());
    return result;
}

std::string KovaValue::getString() const {
    if (type != String) {
        notConverting(type, "String");
    }
    return data;
}

double KovaValue::getNumberDouble() const {
    switch (type) {
    case NumberDouble:
        return std::bit_cast<double>(number);
    case NumberU64:
        return static_cast<double>(number);
    case NumberS64:
    case Boolean:
        return static_cast<double>(static_cast<int64_t>(number));
    default:
        notConverting(type, "NumberDouble");
    }
}

std::vector<uint8_t> KovaValue::getByteArray(uint64_t maxSize) const {
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    if (type == ByteArray) {
        bytes = reinterpret_cast<const uint8_t*>(data.data());
        count = data.size();
    } else if (type == U64Array) {
        bytes = reinterpret_cast<const uint8_t*>(words.data());
        count = words.size() * 8;
    } else {
        notConverting(type, "ByteArray");
    }
    if (count > maxSize) {
        count = static_cast<size_t>(maxSize);
    }
    return std::vector<uint8_t>(bytes, bytes + count);
}

std::vector<uint64_t> KovaValue::getU64Array() const {
    if (type == U64Array) {
        return words;
    }
    if (type == ByteArray) {
        if (data.size() % 8 != 0) {
            throw KovaErrorTypeMismatch(
                "Not implicitly converting ByteArray which is not a multiple of 8 to U64Array.");
        }
        return packBytes(data.data(), data.size());
    }
    notConverting(type, "U64Array");
}

std::vector<uint64_t> KovaValue::toU64Array() const {
    switch (type) {
    case Boolean:
        return {number != 0 ? 1u : 0u};
    case NumberU64:
    case NumberS64:
    case NumberDouble:
        return {number};
    case String:
    case ByteArray:
        return packBytes(data.data(), data.size());
    case U64Array:
        return words;
    default:
        return {};
    }
}

uint64_t KovaValue::toU64(uint64_t defaultValue) const {
    switch (type) {
    case Null:
        return 0;
    case Boolean:
    case NumberU64:
    case NumberS64:
        return number;
    case NumberDouble:
        return roundToU64(std::bit_cast<double>(number), defaultValue);
    case String: {
        const std::string_view text = data;
        const hx::ScannedUnsigned integer = hx::scanUnsignedBase0(text);
        if (integer.consumed == 0) {
            return defaultValue;
        }
        size_t end = integer.consumed;
        if (end < text.size() && std::string_view(".eEpP").find(text[end]) != std::string_view::npos) {
            const ScannedDouble real = scanDouble(text);
            size_t rest = real.consumed;
            while (rest < text.size() && isAsciiSpace(text[rest])) {
                ++rest;
            }
            if (real.consumed == 0 || real.rangeError || rest != text.size()) {
                return defaultValue;
            }
            return roundToU64(real.value, defaultValue);
        }
        while (end < text.size() && isAsciiSpace(text[end])) {
            ++end;
        }
        if (integer.overflow || end != text.size()) {
            return defaultValue;
        }
        return integer.value;
    }
    case ByteArray:
    case U64Array: {
        const std::vector<uint8_t> bytes = getByteArray();
        if (bytes.size() > 8) {
            return defaultValue;
        }
        uint64_t value = 0;
        if (!bytes.empty()) {
            std::memcpy(&value, bytes.data(), bytes.size());
        }
        return value;
    }
    default:
        return defaultValue;
    }
}

bool KovaValue::toBool(bool defaultValue) const {
    switch (type) {
    case Null:
        return false;
    case Boolean:
    case NumberU64:
    case NumberS64:
        return number != 0;
    case NumberDouble:
        return std::bit_cast<double>(number) != 0.0;
    case String: {
        bool error = false;
        const bool value = parseBool(data, error);
        return error ? defaultValue : value;
    }
    case ByteArray:
        return !data.empty();
    case U64Array:
        return !words.empty();
    case Array:
    case Object:
        // An encoded array or object is empty when its count word is 0.
        return words.size() >= 2 && words[1] != 0;
    case Message:
        return !words.empty();
    default:
        return true;
    }
}

void KovaValue::setU64JsonDataForObjectOrArray(const uint64_t* encoded, size_t count) {
    if (count == 0) {
        return;
    }
    uint32_t newType = Null;
    if (u64json::topByte(encoded[0]) == 0xB0) {
        newType = Object;
    } else if (u64json::topByte(encoded[0]) == 0xA0) {
        newType = Array;
    } else if (u64json::topNibble(encoded[0]) == 0xE) {
        newType = Message;
    } else {
        throw KovaErrorTypeMismatch(
            "setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    }
    words.assign(encoded, encoded + count);
    data.clear();
    number = 0;
    type = newType;
}

std::pair<const uint64_t*, size_t> KovaValue::getU64JsonDataForObjectOrArray() const {
    if (type != Array && type != Object && type != Message) {
        throw KovaErrorTypeMismatch(
            "getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    }
    return {words.data(), words.size()};
}

KovaValue u64JsonToKovaValue(const std::vector<uint64_t>& words) {
    KovaU64JsonReader reader(words.data(), words.data() + words.size());
    return reader.readValue();
}

int32_t parameterValueToU64Array(const std::pair<const std::string, KovaValue>& entry, std::vector<uint64_t>& out) {
    if (entry.second.type == String) {
        return E_type_mismatch;
    }
    try {
        out = entry.second.getU64Array();
        return E_ok;
    } catch (const KovaErrorException&) {
        return E_type_mismatch;
    }
}

}  // namespace kova::r0main
