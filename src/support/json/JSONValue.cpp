/*
 * Holds one JSON value as a type tag plus a variant payload, with arrays and objects owned through
 * pointers, so copying a value copies its whole tree. The constructors normalize numbers: a whole
 * number that fits is stored as an integer, and as signed only when negative. Reads, range checks
 * and equality all build on that rule. Accessors check the tag before touching the payload and
 * throw a typed exception on a mismatch; integer reads also check the range of the requested
 * width.
 */
#include "support/json/JSONValue.h"

#include <cmath>
#include <limits>

namespace hx {
namespace {

// Both limits are powers of two and so exact as doubles. The largest uint64_t is not, which is why
// range tests compare with "below 2^64" instead.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

// Builds the type name for the range errors from the byte width: true and 4 give "int32".
std::string targetName(bool isSigned, unsigned widthBytes) {
    return std::string(isSigned ? "int" : "uint") + std::to_string(widthBytes * 8);
}

}  // namespace

// The message names the actual type first, the reverse of the parameter order: expected String and
// actual Object read "tried to access value of type object as string".
JSONValue::WrongType::WrongType(uint32_t expected, uint32_t actual)
    : SerializationException(std::string("tried to access value of type ") + typeName(actual) + " as " +
                             typeName(expected)),
      expected_(expected),
      actual_(actual) {}

JSONValue::OutOfRange JSONValue::OutOfRange::missingKey(const std::string& key) {
    return OutOfRange("JSON object has no key \"" + key + "\"");
}

JSONValue::OutOfRange JSONValue::OutOfRange::badIndex(uint64_t index, uint64_t size) {
    return OutOfRange("JSON array index out of range (index " + std::to_string(index) + " but array size " +
                      std::to_string(size) + ")");
}

// Reading 300 as uint8_t gives "Value 300 is too large for uint8".
JSONValue::Overflow::Overflow(uint64_t value, bool isSigned, unsigned widthBytes)
    : SerializationException("Value " + std::to_string(value) + " is too large for " +
                             targetName(isSigned, widthBytes)) {}

JSONValue::Underflow::Underflow(int64_t value, bool isSigned, unsigned widthBytes)
    : SerializationException("Value " + std::to_string(value) + " is too small for " +
                             targetName(isSigned, widthBytes)) {}

JSONValue::JSONValue(const std::string& value) : type_(String), payload_(value) {}
JSONValue::JSONValue(std::string&& value) : type_(String), payload_(std::move(value)) {}
// value must point to a null-terminated string; std::string does not accept a null pointer.
JSONValue::JSONValue(const char* value) : type_(String), payload_(std::string(value)) {}

// Zero and positive values are stored as unsigned, so 5 has the same tag whether it came from
// int64_t or uint64_t. operator== compares tags first and depends on this.
JSONValue::JSONValue(int64_t value) {
    if (value < 0) {
        type_ = Signed;
        payload_ = value;
    } else {
        type_ = Unsigned;
        payload_ = static_cast<uint64_t>(value);
    }
}

JSONValue::JSONValue(uint64_t value) : type_(Unsigned), payload_(value) {}

JSONValue::JSONValue(double value) {
    // NaN fails every comparison and so stays a double.
    bool integral = std::trunc(value) == value;
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. 3.0 becomes unsigned 3, -2.0 signed -2, and -0.0 unsigned 0 without its sign;
    // 2.5, 1e300 and the infinities stay doubles.
    if (integral && value >= 0 && value < kTwoTo64) {
        type_ = Unsigned;
        payload_ = static_cast<uint64_t>(value);
    } else if (integral && value < 0 && value >= -kTwoTo63) {
        type_ = Signed;
        payload_ = static_cast<int64_t>(value);
    } else {
        type_ = Double;
        payload_ = value;
    }
}

// The array starts with count null elements; append() adds behind them.
JSONValue JSONValue::makeArray(size_t count) {
    JSONValue value;
    value.type_ = Array;
    value.payload_ = std::make_unique<ArrayVector>(count);
    return value;
}

JSONValue JSONValue::makeObject() {
    JSONValue value;
    value.type_ = Object;
    value.payload_ = std::make_unique<ObjectMap>();
    return value;
}

// The variant holds unique_ptr alternatives and cannot be copied as a whole, so each type is
// copied by hand. Containers are cloned, and their elements come through this constructor in turn.
JSONValue::JSONValue(const JSONValue& other) : type_(other.type_) {
    switch (other.type_) {
    case Object:
        payload_ = std::make_unique<ObjectMap>(*std::get<std::unique_ptr<ObjectMap>>(other.payload_));
        break;
    case Array:
        payload_ = std::make_unique<ArrayVector>(*std::get<std::unique_ptr<ArrayVector>>(other.payload_));
        break;
    case String:
        payload_ = std::get<std::string>(other.payload_);
        break;
    case Unsigned:
        payload_ = std::get<uint64_t>(other.payload_);
        break;
    case Signed:
        payload_ = std::get<int64_t>(other.payload_);
        break;
    case Double:
        payload_ = std::get<double>(other.payload_);
        break;
    // True, false and null are told by the tag alone and have no payload to copy.
    default:
        break;
    }
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    // Copying first makes it fine for other to be this value or one of its descendants, and if the
    // copy throws, this value is unchanged.
    JSONValue copy(other);
    swap(copy);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    // other may live inside this value's tree: take it out first, release the old content last.
    JSONValue taken(std::move(other));
    swap(taken);
    return *this;
}

// Tag and payload must change hands together, or std::get would ask for the wrong alternative.
// Containers move by pointer, so their contents are not touched.
void JSONValue::swap(JSONValue& other) noexcept {
    std::swap(type_, other.type_);
    payload_.swap(other.payload_);
}

const char* JSONValue::typeName(uint32_t type) {
    // Indexed by the type tag, so the order must follow the tag values. Both integer tags share
    // one name, and a tag beyond the table reads "invalid".
    static constexpr const char* kNames[] = {"string", "integer", "integer", "floating point", "object", "array",
                                             "true",   "false",   "null"};
    return type < std::size(kNames) ? kNames[type] : "invalid";
}

void JSONValue::requireType(uint32_t type) const {
    if (type_ != type) {
        throw WrongType(type, type_);
    }
}

// The reference points into this value and is good only until the value is changed or destroyed.
const std::string& JSONValue::asString() const {
    requireType(String);
    return std::get<std::string>(payload_);
}

// The answer is the tag itself. A mismatch reports True as the expected type, standing for both
// booleans.
bool JSONValue::asBool() const {
    if (type_ != True && type_ != False) {
        throw WrongType(True, type_);
    }
    return type_ == True;
}

// Converts an integer only if the double holds it exactly. 9007199254740993 (2^53 + 1) would round
// to 9007199254740992, so the round trip differs and WrongType is thrown.
double JSONValue::asDouble() const {
    switch (type_) {
    case Double:
        return std::get<double>(payload_);
    case Unsigned: {
        uint64_t value = std::get<uint64_t>(payload_);
        double converted = static_cast<double>(value);
        // Values near 2^64 round up to it, which no uint64 can hold: test before converting back.
        if (converted >= kTwoTo64 || static_cast<uint64_t>(converted) != value) {
            throw WrongType(Double, type_);
        }
        return converted;
    }
    case Signed: {
        int64_t value = std::get<int64_t>(payload_);
        double converted = static_cast<double>(value);
        if (converted < -kTwoTo63 || static_cast<int64_t>(converted) != value) {
            throw WrongType(Double, type_);
        }
        return converted;
    }
    default:
        throw WrongType(Double, type_);
    }
}

// Reads either integer tag into a signed type of any width. For int8_t, unsigned 200 exceeds 127
// and throws Overflow, while signed -200 lies below -128 and throws Underflow.
template <class T>
T JSONValue::signedRead() const {
    if (type_ == Unsigned) {
        uint64_t value = std::get<uint64_t>(payload_);
        if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
            throw Overflow(value, true, sizeof(T));
        }
        return static_cast<T>(value);
    }
    if (type_ == Signed) {
        int64_t value = std::get<int64_t>(payload_);
        // Only the lower bound needs a test, because the constructors use the signed tag for
        // negative values alone.
        if (value < static_cast<int64_t>(std::numeric_limits<T>::min())) {
            throw Underflow(value, true, sizeof(T));
        }
        return static_cast<T>(value);
    }
    throw WrongType(Unsigned, type_);
}

// A signed value is negative by construction, so it fits no unsigned type and throws Underflow
// whatever the width. Only the upper limit is left to compare.
template <class T>
T JSONValue::unsignedRead() const {
    if (type_ == Signed) {
        throw Underflow(std::get<int64_t>(payload_), false, sizeof(T));
    }
    if (type_ != Unsigned) {
        throw WrongType(Unsigned, type_);
    }
    uint64_t value = std::get<uint64_t>(payload_);
    if (value > std::numeric_limits<T>::max()) {
        throw Overflow(value, false, sizeof(T));
    }
    return static_cast<T>(value);
}

int8_t JSONValue::asInt8() const {
    return signedRead<int8_t>();
}
int16_t JSONValue::asInt16() const {
    return signedRead<int16_t>();
}
int32_t JSONValue::asInt32() const {
    return signedRead<int32_t>();
}
int64_t JSONValue::asInt64() const {
    return signedRead<int64_t>();
}
uint8_t JSONValue::asUint8() const {
    return unsignedRead<uint8_t>();
}
uint16_t JSONValue::asUint16() const {
    return unsignedRead<uint16_t>();
}
uint32_t JSONValue::asUint32() const {
    return unsignedRead<uint32_t>();
}
uint64_t JSONValue::asUint64() const {
    return unsignedRead<uint64_t>();
}

// Growing the array may move its elements, so references from at() and iterators taken earlier
// must not be used afterwards.
void JSONValue::append(const JSONValue& value) {
    requireType(Array);
    std::get<std::unique_ptr<ArrayVector>>(payload_)->push_back(value);
}

void JSONValue::append(JSONValue&& value) {
    requireType(Array);
    std::get<std::unique_ptr<ArrayVector>>(payload_)->push_back(std::move(value));
}

JSONValue& JSONValue::at(size_t index) {
    // Shares the checked const lookup. Casting const away is allowed because this overload runs
    // only on a non-const value.
    return const_cast<JSONValue&>(std::as_const(*this).at(index));
}

const JSONValue& JSONValue::at(size_t index) const {
    const ArrayVector& array = elements();
    if (index >= array.size()) {
        throw OutOfRange::badIndex(index, array.size());
    }
    return array[index];
}

// The common type check for arrays: at(), begin(), end() and size() come through here and so throw
// WrongType on other types.
const JSONValue::ArrayVector& JSONValue::elements() const {
    requireType(Array);
    return *std::get<std::unique_ptr<ArrayVector>>(payload_);
}

JSONValue::ArrayVector::const_iterator JSONValue::begin() const {
    return elements().begin();
}
JSONValue::ArrayVector::const_iterator JSONValue::end() const {
    return elements().end();
}

// A missing key is added with a null value, so this can grow the object even when meant as a read;
// getMember() throws instead and changes nothing.
JSONValue& JSONValue::operator[](const std::string& key) {
    requireType(Object);
    return (*std::get<std::unique_ptr<ObjectMap>>(payload_))[key];
}

const JSONValue& JSONValue::getMember(const std::string& key) const {
    const ObjectMap& object = members();
    auto found = object.find(key);
    if (found == object.end()) {
        throw OutOfRange::missingKey(key);
    }
    return found->second;
}

// Throws WrongType when the value is not an object, rather than answering false.
bool JSONValue::hasKey(const std::string& key) const {
    return members().count(key) != 0;
}

// Never overwrites: if the key exists, its value stays, the bool is false and the iterator points
// to the existing entry. Use operator[] to replace a value.
std::pair<JSONValue::ObjectMap::iterator, bool> JSONValue::insert(const std::string& key, const JSONValue& value) {
    requireType(Object);
    return std::get<std::unique_ptr<ObjectMap>>(payload_)->try_emplace(key, value);
}

std::pair<JSONValue::ObjectMap::iterator, bool> JSONValue::insert(const std::string& key, JSONValue&& value) {
    requireType(Object);
    // When the key already exists, try_emplace does not move from value, so the caller still has
    // its content.
    return std::get<std::unique_ptr<ObjectMap>>(payload_)->try_emplace(key, std::move(value));
}

const JSONValue::ObjectMap& JSONValue::members() const {
    requireType(Object);
    return *std::get<std::unique_ptr<ObjectMap>>(payload_);
}

// Anything but an object is taken as an array, so a string or null throws WrongType naming array
// as the expected type.
size_t JSONValue::size() const {
    return type_ == Object ? members().size() : elements().size();
}

// Numbers compare by stored form, and thanks to the constructors 1.0 and 1 are stored alike and
// equal.
bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.type_ != b.type_) {
        return false;
    }
    switch (a.type_) {
    // Containers are compared by content, element by element; comparing the payloads would only
    // compare the pointers.
    case JSONValue::Object:
        return a.members() == b.members();
    case JSONValue::Array:
        return a.elements() == b.elements();
    default:
        // A double holding NaN is unequal even to itself, and so is any array or object that
        // contains one.
        return a.payload_ == b.payload_;
    }
}

}  // namespace hx
