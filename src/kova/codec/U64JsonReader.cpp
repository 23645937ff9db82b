#include "kova/codec/U64JsonReader.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "kova/codec/KovaError.h"
#include "kova/codec/U64Json.h"

namespace kova::r0main {

using namespace u64json;

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

[[noreturn]] void outOfData() {
    throw KovaErrorU64JsonEncodingError("Out of data.");
}

[[noreturn]] void mismatch(const char* text) {
    throw KovaErrorTypeMismatch(text);
}

constexpr uint64_t wordsForBytes(uint64_t bytes) {
    return bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
}

// The value type that the first word announces; the MSB errors for invalid words.
uint32_t kindOf(uint64_t word) {
    switch (topNibble(word)) {
    case 0x0:
    case 0xF:
        return NumberU64;
    case 0x1:
        return NumberS64;
    case 0x8:
        if (topByte(word) == 0x80) {
            return U64Array;
        }
        break;
    case 0xA:
        if (topByte(word) == 0xA0) {
            return Array;
        }
        break;
    case 0xB:
        if (topByte(word) == 0xB0) {
            return Object;
        }
        break;
    case 0xC:
        switch (topByte(word)) {
        case 0xC0:
            return NumberU64;
        case 0xC1:
            return NumberS64;
        case 0xCA:
            return NumberDouble;
        case 0xCB:
            return ByteArray;
        case 0xCC:
            return String;
        case 0xCD:
            return Null;
        case 0xCE:
        case 0xCF:
            return Boolean;
        default:
            break;
        }
        break;
    case 0xE:
        return Message;
    case 0x9:
    case 0xD:
        break;
    default:
        return String;
    }
    const bool msb4 = topNibble(word) == 0x9 || topNibble(word) == 0xD;
    char text[64];
    std::snprintf(text, sizeof text, "Invalid %s in uint64_t 0x%llX.", msb4 ? "MSB4" : "MSB8",
                  static_cast<unsigned long long>(word));
    throw KovaErrorU64JsonEncodingError(text);
}

struct ByteRange {
    const uint8_t* bytes;
    uint64_t count;
    size_t words;  // words of the whole value
};

// The "__u8a" object form at at, with remaining words from at: exactly one member "__u8a" whose U64 array holds a
// byte-array header that fills its data words. Anything else is an ordinary object.
bool isByteArrayObject(const uint64_t* at, size_t remaining, ByteRange& range) {
    const uint64_t header = at[0];
    if (topByte(header) != 0xB0) {
        return false;
    }
    const uint64_t total = header & kLow56;
    if (total < 5 || total > remaining) {
        return false;
    }
    if (at[1] != 1 || at[2] != kByteArrayName || at[3] != kU64ArrayTag + (total - 4)) {
        return false;
    }
    const uint64_t inner = at[4];
    if (topByte(inner) != 0xCB || ((inner + 7) & ~uint64_t{7}) != kByteArrayTag + 8 * (total - 5)) {
        return false;
    }
    range = ByteRange{reinterpret_cast<const uint8_t*>(at + 5), inner & kLow56, static_cast<size_t>(total)};
    return true;
}

}  // namespace

KovaU64JsonReader::KovaU64JsonReader(const KovaValue& value) {
    if (value.type != Array && value.type != Object && value.type != Message) {
        throw KovaInternalError(
            "KovaU64JsonReader::init(KovaValue&) called for type other than array, object or message.");
    }
    cursor_ = value.words.data();
    end_ = cursor_ + value.words.size();
}

uint64_t KovaU64JsonReader::peekWord() const {
    if (cursor_ >= end_) {
        outOfData();
    }
    return *cursor_;
}

uint64_t KovaU64JsonReader::getValueSize() const {
    return getU64JsonValueSize(peekWord());
}

size_t KovaU64JsonReader::getCheckedValueSize() const {
    const uint64_t size = getValueSize();
    if (size > remaining()) {
        outOfData();
    }
    return static_cast<size_t>(size);
}

void KovaU64JsonReader::skipValue() {
    const uint64_t size = getValueSize();
    if (size > remaining()) {
        cursor_ = end_;
        outOfData();
    }
    cursor_ += size;
}

uint64_t KovaU64JsonReader::readU64() {
    const uint64_t word = peekWord();
    switch (topNibble(word)) {
    case 0x0:
    case 0xF:
        ++cursor_;
        return word;
    case 0x1:
        mismatch("Cannot convert negative number to NumberU64.");
    default:
        break;
    }
    switch (topByte(word)) {
    case 0xC0:
    case 0xC1:
    case 0xCA: {
        if (remaining() < 2) {
            outOfData();
        }
        const uint64_t value = cursor_[1];
        if (topByte(word) == 0xC1 && static_cast<int64_t>(value) < 0) {
            mismatch("Cannot convert negative number to NumberU64.");
        }
        if (topByte(word) == 0xCA) {
            const double d = std::bit_cast<double>(value);
            if (!(d >= 0.0 && d < kTwoTo64)) {
                mismatch("Double out of range when converting to NumberU64.");
            }
            cursor_ += 2;
            return static_cast<uint64_t>(d);
        }
        cursor_ += 2;
        return value;
    }
    default:
        break;
    }
    if (word == kFalse || word == kTrue) {
        ++cursor_;
        return word == kTrue ? 1 : 0;
    }
    mismatch("Cannot convert non-numeric type to Number.");
}

int64_t KovaU64JsonReader::readS64() {
    const uint64_t word = peekWord();
    switch (topNibble(word)) {
    case 0x0:
        ++cursor_;
        return static_cast<int64_t>(word);
    case 0x1:
        ++cursor_;
        return static_cast<int64_t>(word | 0xF000000000000000);
    default:
        break;
    }
    switch (topByte(word)) {
    case 0xC0:
    case 0xC1:
    case 0xCA: {
        if (remaining() < 2) {
            outOfData();
        }
        const uint64_t value = cursor_[1];
        if (topByte(word) == 0xC0 && value >= (1ULL << 63)) {
            mismatch("Cannot convert high positive number to NumberS64.");
        }
        if (topByte(word) == 0xCA) {
            const double d = std::bit_cast<double>(value);
            if (!(d >= -kTwoTo63 && d < kTwoTo63)) {
                mismatch("Double out of range when converting to NumberS64.");
            }
            cursor_ += 2;
            return static_cast<int64_t>(d);
        }
        cursor_ += 2;
        return static_cast<int64_t>(value);
    }
    default:
        break;
    }
    if (word == kFalse || word == kTrue) {
        ++cursor_;
        return word == kTrue ? 1 : 0;
    }
    mismatch("Cannot convert non-numeric type or high positive number to NumberS64.");
}

double KovaU64JsonReader::readDouble() {
    const uint64_t word = peekWord();
    switch (topNibble(word)) {
    case 0x0:
    case 0xF:
        ++cursor_;
        return static_cast<double>(word);
    case 0x1:
        ++cursor_;
        return static_cast<double>(static_cast<int64_t>(word | 0xF000000000000000));
    default:
        break;
    }
    switch (topByte(word)) {
    case 0xC0:
    case 0xC1:
    case 0xCA: {
        if (remaining() < 2) {
            outOfData();
        }
        const uint64_t value = cursor_[1];
        cursor_ += 2;
        if (topByte(word) == 0xC0) {
            return static_cast<double>(value);
        }
        if (topByte(word) == 0xC1) {
            return static_cast<double>(static_cast<int64_t>(value));
        }
        return std::bit_cast<double>(value);
    }
    default:
        break;
    }
    if (word == kFalse || word == kTrue) {
        ++cursor_;
        return word == kTrue ? 1.0 : 0.0;
    }
    mismatch("Cannot convert non-numeric type to double.");
}

bool KovaU64JsonReader::readBool() {
    const uint64_t word = peekWord();
    if (word == 0 || word == kFalse) {
        ++cursor_;
        return false;
    }
    if (word == 1 || word == kTrue) {
        ++cursor_;
        return true;
    }
    mismatch("Cannot convert value to bool.");
}

std::string KovaU64JsonReader::readString(bool isMemberName) {
    return std::string(readStringView(isMemberName));
}

std::string_view KovaU64JsonReader::readStringView(bool isMemberName) {
    const uint64_t word = peekWord();
    const unsigned nibble = topNibble(word);
    if (nibble >= 0x2 && nibble <= 0x7) {
        const size_t length = word & 0xFF;
        const size_t count = length / 8 + 1;
        if (count > remaining()) {
            outOfData();
        }
        const std::string_view text(reinterpret_cast<const char*>(cursor_) + 1, length);
        cursor_ += count;
        return text;
    }
    if (topByte(word) == 0xCC) {
        const uint64_t length = word & kLow56;
        const uint64_t dataWords = wordsForBytes(length);
        if (dataWords >= remaining()) {
            outOfData();
        }
        const std::string_view text(reinterpret_cast<const char*>(cursor_ + 1), static_cast<size_t>(length));
        cursor_ += 1 + dataWords;
        return text;
    }
    if (isMemberName) {
        throw KovaErrorU64JsonEncodingError("Member name is not a string.");
    }
    mismatch("Value is not a string.");
}

std::vector<uint8_t> KovaU64JsonReader::readByteArray() {
    const uint64_t word = peekWord();
    ByteRange range{};
    if (topByte(word) == 0xCB) {
        const uint64_t dataWords = wordsForBytes(word & kLow56);
        if (dataWords >= remaining()) {
            outOfData();
        }
        range = ByteRange{reinterpret_cast<const uint8_t*>(cursor_ + 1), word & kLow56, 1 + dataWords};
    } else if (topByte(word) == 0xB0 && isByteArrayObject(cursor_, remaining(), range)) {
    } else if (topByte(word) == 0x80) {
        const uint64_t count = word & kLow56;
        if (count >= remaining()) {
            outOfData();
        }
        range = ByteRange{reinterpret_cast<const uint8_t*>(cursor_ + 1), count * 8, 1 + count};
    } else if (topByte(word) == 0xA0) {
        KovaU64JsonCursorGuard guard(*this);
        std::vector<uint8_t> bytes;
        {
            KovaU64JsonArrayReader array = openArray();
            for (uint64_t i = 0; i < array.count(); ++i) {
                const uint64_t element = array.reader().readU64();
                const auto* raw = reinterpret_cast<const uint8_t*>(&element);
                bytes.insert(bytes.end(), raw, raw + 8);
            }
        }
        guard.release();
        return bytes;
    } else {
        mismatch((std::string("Expected ByteArray but got ") + getKovaValueTypeName(kindOf(word)) + ".").c_str());
    }
    cursor_ += range.words;
    return std::vector<uint8_t>(range.bytes, range.bytes + range.count);
}

std::vector<uint64_t> KovaU64JsonReader::readU64Array() {
    const uint64_t word = peekWord();
    if (topByte(word) == 0x80) {
        const uint64_t count = word & kLow56;
        if (count >= remaining()) {
            outOfData();
        }
        std::vector<uint64_t> words(cursor_ + 1, cursor_ + 1 + count);
        cursor_ += 1 + count;
        return words;
    }
    if (topByte(word) == 0xA0) {
        KovaU64JsonCursorGuard guard(*this);
        std::vector<uint64_t> words;
        {
            KovaU64JsonArrayReader array = openArray();
            words.reserve(array.count());
            for (uint64_t i = 0; i < array.count(); ++i) {
                words.push_back(array.reader().readU64());
            }
        }
        guard.release();
        return words;
    }
    if (topByte(word) == 0xCB || topByte(word) == 0xB0) {
        ByteRange range{};
        if (topByte(word) == 0xCB) {
            const uint64_t dataWords = wordsForBytes(word & kLow56);
            if (dataWords >= remaining()) {
                outOfData();
            }
            range = ByteRange{reinterpret_cast<const uint8_t*>(cursor_ + 1), word & kLow56, 1 + dataWords};
        } else if (!isByteArrayObject(cursor_, remaining(), range)) {
            mismatch("Expected an array of uint64_t but got Object.");
        }
        if (range.count % 8 != 0) {
            mismatch("Expecting array of uint64_t and got ByteArray with unaligned size.");
        }
        std::vector<uint64_t> words(range.count / 8);
        if (!words.empty()) {
            std::memcpy(words.data(), range.bytes, range.count);
        }
        cursor_ += range.words;
        return words;
    }
    mismatch(
        (std::string("Expected an array of uint64_t but got ") + getKovaValueTypeName(kindOf(word)) + ".").c_str());
}

void KovaU64JsonReader::readNull() {
    if (peekWord() != kNull) {
        mismatch("Got non-Null value when expecting Null.");
    }
    ++cursor_;
}

KovaValue KovaU64JsonReader::readValue() {
    const uint64_t word = peekWord();
    KovaValue value;
    switch (kindOf(word)) {
    case Null:
        readNull();
        break;
    case Boolean:
        value.type = Boolean;
        value.number = readBool() ? 1 : 0;
        break;
    case NumberU64:
        value.type = NumberU64;
        value.number = readU64();
        break;
    case NumberS64:
        value.type = NumberS64;
        value.number = static_cast<uint64_t>(readS64());
        break;
    case NumberDouble:
        value.type = NumberDouble;
        value.number = std::bit_cast<uint64_t>(readDouble());
        break;
    case String:
        value.type = String;
        value.data = readString();
        break;
    case ByteArray: {
        std::vector<uint8_t> bytes = readByteArray();
        value.type = ByteArray;
        value.data.assign(bytes.begin(), bytes.end());
        break;
    }
    case U64Array:
        value.type = U64Array;
        value.words = readU64Array();
        break;
    case Object: {
        ByteRange range{};
        if (isByteArrayObject(cursor_, remaining(), range)) {
            value.type = ByteArray;
            value.data.assign(reinterpret_cast<const char*>(range.bytes), static_cast<size_t>(range.count));
            cursor_ += range.words;
            break;
        }
        [[fallthrough]];
    }
    default: {  // Array, Object, Message: their words as they are
        const size_t size = getCheckedValueSize();
        value.setU64JsonDataForObjectOrArray(cursor_, size);
        cursor_ += size;
        break;
    }
    }
    return value;
}

void KovaU64JsonReader::readValueMap(KovaValueMap& out) {
    KovaU64JsonObjectReader object = openObject();
    out.clear();
    std::string name;
    KovaValue value;
    while (object.nextMember(name, value)) {
        out[name] = std::move(value);
    }
}

KovaU64JsonObjectReader KovaU64JsonReader::openObject() {
    const uint64_t header = peekWord();
    if (topNibble(header) != 0xB) {
        mismatch("Expected object.");
    }
    if (remaining() < 2) {
        outOfData();
    }
    const uint64_t total = header & 0x0FFFFFFFFFFFFFFF;
    if (total > remaining()) {
        throw KovaErrorU64JsonEncodingError("Object length exceeds data length.");
    }
    if (total < 2) {
        throw KovaErrorU64JsonEncodingError("Malformatted object.");
    }
    const uint64_t* begin = cursor_;
    cursor_ += 2;
    return KovaU64JsonObjectReader(this, begin[1], begin + 2, begin + total);
}

KovaU64JsonArrayReader KovaU64JsonReader::openArray() {
    const uint64_t header = peekWord();
    if (topNibble(header) != 0xA) {
        mismatch("Expected array.");
    }
    if (remaining() < 2) {
        outOfData();
    }
    const uint64_t total = header & 0x0FFFFFFFFFFFFFFF;
    if (total > remaining()) {
        throw KovaErrorU64JsonEncodingError("Array length exceeds data length.");
    }
    // Every element takes at least one word, so a count beyond the words of the array is damage.
    if (total < 2 || cursor_[1] > total - 2) {
        throw KovaErrorU64JsonEncodingError("Malformatted array.");
    }
    const uint64_t* begin = cursor_;
    cursor_ += 2;
    return KovaU64JsonArrayReader(this, begin[1], begin + 2, begin + total);
}

KovaU64JsonObjectReader::KovaU64JsonObjectReader(KovaU64JsonObjectReader&& other) noexcept
    : reader_(other.reader_),
      memberCount_(other.memberCount_),
      first_(other.first_),
      end_(other.end_),
      member_(other.member_) {
    other.reader_ = nullptr;
}

KovaU64JsonObjectReader& KovaU64JsonObjectReader::operator=(KovaU64JsonObjectReader&& other) noexcept {
    if (this != &other) {
        if (reader_ != nullptr) {
            reader_->setCursor(end_);
        }
        reader_ = other.reader_;
        memberCount_ = other.memberCount_;
        first_ = other.first_;
        end_ = other.end_;
        member_ = other.member_;
        other.reader_ = nullptr;
    }
    return *this;
}

KovaU64JsonObjectReader::~KovaU64JsonObjectReader() {
    if (reader_ != nullptr) {
        reader_->setCursor(end_);
    }
}

bool KovaU64JsonObjectReader::findMember(const KovaU64JsonStringConstant& name) {
    member_ = KovaU64JsonReader(first_, end_);
    const size_t count = name.wordCount();
    while (!member_.atEnd()) {
        const uint64_t* at = member_.cursor();
        if (member_.remaining() >= count && std::memcmp(at, name.words(), count * sizeof(uint64_t)) == 0) {
            member_.setCursor(at + count);
            return true;
        }
        member_.skipValue();
        member_.skipValue();
    }
    return false;
}

bool KovaU64JsonObjectReader::findMember(std::string_view name) {
    member_ = KovaU64JsonReader(first_, end_);
    while (!member_.atEnd()) {
        if (member_.readStringView(true) == name) {
            return true;
        }
        member_.skipValue();
    }
    return false;
}

bool KovaU64JsonObjectReader::nextMember(std::string& name, KovaValue& value) {
    if (member_.atEnd()) {
        return false;
    }
    name = member_.readString(true);
    value = member_.readValue();
    return true;
}

template <class Read>
bool KovaU64JsonObjectReader::readNamed(const KovaU64JsonStringConstant& name, Read read) {
    if (!findMember(name)) {
        return false;
    }
    try {
        read(member_);
    } catch (const KovaErrorTypeMismatch& error) {
        KovaErrorTypeMismatch named(error);
        setMemberNameData(named, name);
        throw named;
    }
    return true;
}

namespace {

template <class T, class Read>
T readMandatory(KovaU64JsonObjectReader& object, const KovaU64JsonStringConstant& name, Read read) {
    T out{};
    if (!object.findMember(name)) {
        throw KovaErrorUnknownMember(name);
    }
    try {
        out = read(object.reader());
    } catch (const KovaErrorTypeMismatch& error) {
        KovaErrorTypeMismatch named(error);
        setMemberNameData(named, name);
        throw named;
    }
    return out;
}

}  // namespace

std::string KovaU64JsonObjectReader::readStringMember(const KovaU64JsonStringConstant& name) {
    return readMandatory<std::string>(*this, name, [](KovaU64JsonReader& r) { return r.readString(); });
}

uint64_t KovaU64JsonObjectReader::readU64Member(const KovaU64JsonStringConstant& name) {
    return readMandatory<uint64_t>(*this, name, [](KovaU64JsonReader& r) { return r.readU64(); });
}

int64_t KovaU64JsonObjectReader::readS64Member(const KovaU64JsonStringConstant& name) {
    return readMandatory<int64_t>(*this, name, [](KovaU64JsonReader& r) { return r.readS64(); });
}

bool KovaU64JsonObjectReader::readBoolMember(const KovaU64JsonStringConstant& name) {
    return readMandatory<bool>(*this, name, [](KovaU64JsonReader& r) { return r.readBool(); });
}

KovaValue KovaU64JsonObjectReader::readValueMember(const KovaU64JsonStringConstant& name) {
    return readMandatory<KovaValue>(*this, name, [](KovaU64JsonReader& r) { return r.readValue(); });
}

void KovaU64JsonObjectReader::readStringMemberOrDefault(const KovaU64JsonStringConstant& name, std::string& out,
                                                        bool& present, const std::string& defaultValue) {
    present = readNamed(name, [&](KovaU64JsonReader& r) { out = r.readString(); });
    if (!present) {
        out = defaultValue;
    }
}

void KovaU64JsonObjectReader::readU64MemberOrDefault(const KovaU64JsonStringConstant& name, uint64_t& out,
                                                     bool& present, uint64_t defaultValue) {
    present = readNamed(name, [&](KovaU64JsonReader& r) { out = r.readU64(); });
    if (!present) {
        out = defaultValue;
    }
}

void KovaU64JsonObjectReader::readBoolMemberOrDefault(const KovaU64JsonStringConstant& name, bool& out, bool& present,
                                                      bool defaultValue) {
    present = readNamed(name, [&](KovaU64JsonReader& r) { out = r.readBool(); });
    if (!present) {
        out = defaultValue;
    }
}

void KovaU64JsonObjectReader::readValueMapMemberOrDefault(const KovaU64JsonStringConstant& name, KovaValueMap& out,
                                                          bool& present, const KovaValueMap& defaultValue) {
    present = readNamed(name, [&](KovaU64JsonReader& r) { r.readValueMap(out); });
    if (!present) {
        out = defaultValue;
    }
}

void KovaU64JsonObjectReader::readStringArrayMemberOrDefault(const KovaU64JsonStringConstant& name,
                                                             std::vector<std::string>& out, bool& present,
                                                             const std::vector<std::string>& defaultValue) {
    present = readNamed(name, [&](KovaU64JsonReader& r) { readStringArray(r, out); });
    if (!present) {
        out = defaultValue;
    }
}

bool KovaU64JsonObjectReader::readOptionalValueMember(const KovaU64JsonStringConstant& name, KovaValue& out) {
    return readNamed(name, [&](KovaU64JsonReader& r) { out = r.readValue(); });
}

bool KovaU64JsonObjectReader::readOptionalU64Member(const KovaU64JsonStringConstant& name, uint64_t& out) {
    return readNamed(name, [&](KovaU64JsonReader& r) { out = r.readU64(); });
}

bool KovaU64JsonObjectReader::readOptionalBoolMember(const KovaU64JsonStringConstant& name, bool& out) {
    return readNamed(name, [&](KovaU64JsonReader& r) { out = r.readBool(); });
}

bool KovaU64JsonObjectReader::readOptionalStringMember(const KovaU64JsonStringConstant& name, std::string& out) {
    return readNamed(name, [&](KovaU64JsonReader& r) { out = r.readString(); });
}

bool KovaU64JsonObjectReader::readOptionalU64ArrayMember(const KovaU64JsonStringConstant& name,
                                                         std::vector<uint64_t>& out) {
    return readNamed(name, [&](KovaU64JsonReader& r) { out = r.readU64Array(); });
}

bool KovaU64JsonObjectReader::readOptionalValueMapMember(const KovaU64JsonStringConstant& name, KovaValueMap& out) {
    return readNamed(name, [&](KovaU64JsonReader& r) { r.readValueMap(out); });
}

KovaU64JsonArrayReader::KovaU64JsonArrayReader(KovaU64JsonArrayReader&& other) noexcept
    : reader_(other.reader_), count_(other.count_), element_(other.element_) {
    other.reader_ = nullptr;
}

KovaU64JsonArrayReader::~KovaU64JsonArrayReader() {
    if (reader_ != nullptr) {
        reader_->setCursor(element_.end());
    }
}

void readStringArray(KovaU64JsonReader& reader, std::vector<std::string>& out) {
    KovaU64JsonArrayReader array = reader.openArray();
    out.clear();
    for (uint64_t i = 0; i < array.count(); ++i) {
        out.push_back(array.reader().readString());
    }
}

}  // namespace kova::r0main
