#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hx {

// An in-memory JSON document: one tagged value that is a string, a number, an object, an array or a literal. A value
// owns its whole tree; copies are deep. Every typed read checks the tag (and, for integers, the target's range) and
// throws one of the nested exceptions before anything changes. Not thread-safe: one thread at a time.
class JSONValue {
public:
    // The type tags. An integer is Signed only when it is negative; zero and positive values are Unsigned.
    enum Type : uint32_t {
        String = 0,
        Unsigned = 1,
        Signed = 2,
        Double = 3,
        Object = 4,
        Array = 5,
        True = 6,
        False = 7,
        Null = 8,
    };

    using ObjectMap = std::map<std::string, JSONValue>;  // keys in ascending unsigned byte order
    using ArrayVector = std::vector<JSONValue>;

    class SerializationException : public std::exception {
    public:
        explicit SerializationException(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    class WrongType : public SerializationException {
    public:
        WrongType(uint32_t expected, uint32_t actual);
        uint32_t expected() const { return expected_; }
        uint32_t actual() const { return actual_; }

    private:
        uint32_t expected_;
        uint32_t actual_;
    };

    class OutOfRange : public SerializationException {
    public:
        static OutOfRange missingKey(const std::string& key);
        static OutOfRange badIndex(uint64_t index, uint64_t size);

    private:
        using SerializationException::SerializationException;
    };

    // The value did not fit a target of widthBytes bytes, signed or not.
    class Overflow : public SerializationException {
    public:
        Overflow(uint64_t value, bool isSigned, unsigned widthBytes);
    };

    class Underflow : public SerializationException {
    public:
        Underflow(int64_t value, bool isSigned, unsigned widthBytes);
    };

    JSONValue() noexcept = default;
    JSONValue(const std::string& value);
    JSONValue(std::string&& value);
    JSONValue(const char* value);
    JSONValue(int32_t value) : JSONValue(static_cast<int64_t>(value)) {}
    JSONValue(int64_t value);
    JSONValue(uint32_t value) : JSONValue(static_cast<uint64_t>(value)) {}
    JSONValue(uint64_t value);
    JSONValue(bool value) noexcept : type_(value ? True : False) {}
    // An integral double in the range of uint64 or int64 becomes an integer; anything else stays a double.
    JSONValue(double value);

    static JSONValue makeArray(size_t count = 0);
    static JSONValue makeObject();

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept = default;
    // Both assignments take the new content before they release the old, so v = v["a"] is safe.
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() = default;

    uint32_t getType() const { return type_; }
    static const char* typeName(uint32_t type);

    const std::string& asString() const;
    bool asBool() const;
    // Integers convert only when the double represents them exactly.
    double asDouble() const;
    int8_t asInt8() const;
    int16_t asInt16() const;
    int32_t asInt32() const;
    int64_t asInt64() const;
    uint8_t asUint8() const;
    uint16_t asUint16() const;
    uint32_t asUint32() const;
    uint64_t asUint64() const;

    // Arrays.
    void append(const JSONValue& value);
    void append(JSONValue&& value);
    JSONValue& at(size_t index);
    const JSONValue& at(size_t index) const;
    ArrayVector::const_iterator begin() const;
    ArrayVector::const_iterator end() const;
    const ArrayVector& elements() const;

    // Objects.
    JSONValue& operator[](const std::string& key);
    JSONValue& operator[](const char* key) { return (*this)[std::string(key)]; }
    const JSONValue& getMember(const std::string& key) const;
    bool hasKey(const std::string& key) const;
    bool hasKey(const char* key) const { return hasKey(std::string(key)); }
    std::pair<ObjectMap::iterator, bool> insert(const std::string& key, const JSONValue& value);
    std::pair<ObjectMap::iterator, bool> insert(const std::string& key, JSONValue&& value);
    const ObjectMap& members() const;

    // The number of elements of an array or members of an object; WrongType (expected array) for other types.
    size_t size() const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    void requireType(uint32_t type) const;
    void swap(JSONValue& other) noexcept;
    template <class T>
    T signedRead() const;
    template <class T>
    T unsignedRead() const;

    uint32_t type_ = Null;
    std::variant<std::monostate, uint64_t, int64_t, double, std::string, std::unique_ptr<ObjectMap>,
                 std::unique_ptr<ArrayVector>>
        payload_;
};

}  // namespace hx
