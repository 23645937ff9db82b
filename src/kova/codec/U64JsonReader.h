#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/KovaStringConstant.h"
#include "kova/codec/KovaValue.h"

namespace kova::r0main {

class KovaU64JsonObjectReader;
class KovaU64JsonArrayReader;
class KovaDecodedRequest;
class KovaDecodedResponse;

// A cursor over a word range that the caller owns and keeps unchanged while it is read. This is the one reader of
// U64JSON from outside: every length is compared with the words that are left before it is used. Damaged data
// throws KovaErrorU64JsonEncodingError, a value of another type KovaErrorTypeMismatch, which leaves the cursor at
// the rejected value so that another typed read may follow.
class KovaU64JsonReader {
public:
    KovaU64JsonReader() = default;
    KovaU64JsonReader(const uint64_t* begin, const uint64_t* end) : cursor_(begin), end_(end) {}
    // A reader over the stored words of an Array, Object or Message value; KovaInternalError for other types.
    explicit KovaU64JsonReader(const KovaValue& value);

    const uint64_t* cursor() const { return cursor_; }
    const uint64_t* end() const { return end_; }
    void setCursor(const uint64_t* cursor) { cursor_ = cursor; }
    size_t remaining() const { return static_cast<size_t>(end_ - cursor_); }
    bool atEnd() const { return cursor_ >= end_; }

    // The word at the cursor; "Out of data." at the end.
    uint64_t peekWord() const;
    // The size of the value at the cursor (cursor unchanged).
    uint64_t getValueSize() const;
    // The size of the value at the cursor, checked to lie within the range.
    size_t getCheckedValueSize() const;
    void skipValue();

    uint64_t readU64();
    int64_t readS64();
    double readDouble();
    bool readBool();
    std::string readString(bool isMemberName = false);
    // As readString, without a copy: the text stays in the words, and the view lives as long as they do.
    std::string_view readStringView(bool isMemberName = false);
    std::vector<uint8_t> readByteArray();
    std::vector<uint64_t> readU64Array();
    KovaValue readValue();
    void readNull();
    void readValueMap(KovaValueMap& out);

    KovaU64JsonObjectReader openObject();
    KovaU64JsonArrayReader openArray();
    // The message decoders of KovaMessage.h, for a request or notification and for a response at the cursor.
    KovaDecodedRequest readRequest();
    KovaDecodedResponse readResponse();

private:
    const uint64_t* cursor_ = nullptr;
    const uint64_t* end_ = nullptr;
};

// Sets a reader's cursor back when it goes out of scope, on paths that an exception leaves.
class KovaU64JsonCursorGuard {
public:
    explicit KovaU64JsonCursorGuard(KovaU64JsonReader& reader) : reader_(reader), saved_(reader.cursor()) {}
    KovaU64JsonCursorGuard(const KovaU64JsonCursorGuard&) = delete;
    KovaU64JsonCursorGuard& operator=(const KovaU64JsonCursorGuard&) = delete;
    ~KovaU64JsonCursorGuard() {
        if (!released_) {
            reader_.setCursor(saved_);
        }
    }
    void release() { released_ = true; }

private:
    KovaU64JsonReader& reader_;
    const uint64_t* saved_;
    bool released_ = false;
};

// The members of one object. The count word is informative only: members are read up to the object's end. When
// the object reader goes out of scope, its reader's cursor moves to the end of the object.
class KovaU64JsonObjectReader {
public:
    KovaU64JsonObjectReader(KovaU64JsonReader* reader, uint64_t memberCount, const uint64_t* first, const uint64_t* end)
        : reader_(reader), memberCount_(memberCount), first_(first), end_(end) {}
    KovaU64JsonObjectReader(KovaU64JsonObjectReader&& other) noexcept;
    KovaU64JsonObjectReader& operator=(KovaU64JsonObjectReader&& other) noexcept;
    KovaU64JsonObjectReader(const KovaU64JsonObjectReader&) = delete;
    KovaU64JsonObjectReader& operator=(const KovaU64JsonObjectReader&) = delete;
    ~KovaU64JsonObjectReader();

    uint64_t memberCount() const { return memberCount_; }
    const uint64_t* objectBegin() const { return first_ - 2; }
    const uint64_t* objectEnd() const { return end_; }
    KovaU64JsonReader& reader() { return member_; }

    // Walks from the first member; on a match the member reader's cursor is at the value and the result is true.
    // The first of duplicate members is found.
    bool findMember(const KovaU64JsonStringConstant& name);
    bool findMember(std::string_view name);
    // Reads the next member in order; false at the end of the object.
    bool nextMember(std::string& name, KovaValue& value);
    // Starts nextMember over at the first member.
    void rewind() { member_ = KovaU64JsonReader(first_, end_); }

    // Mandatory members: KovaErrorUnknownMember when missing; a type mismatch names the member.
    std::string readStringMember(const KovaU64JsonStringConstant& name);
    uint64_t readU64Member(const KovaU64JsonStringConstant& name);
    int64_t readS64Member(const KovaU64JsonStringConstant& name);
    bool readBoolMember(const KovaU64JsonStringConstant& name);
    KovaValue readValueMember(const KovaU64JsonStringConstant& name);

    // Optional members with a default: present sets the flag; absent copies the default and clears it.
    void readStringMemberOrDefault(const KovaU64JsonStringConstant& name, std::string& out, bool& present,
                                   const std::string& defaultValue);
    void readU64MemberOrDefault(const KovaU64JsonStringConstant& name, uint64_t& out, bool& present,
                                uint64_t defaultValue);
    void readBoolMemberOrDefault(const KovaU64JsonStringConstant& name, bool& out, bool& present, bool defaultValue);
    void readValueMapMemberOrDefault(const KovaU64JsonStringConstant& name, KovaValueMap& out, bool& present,
                                     const KovaValueMap& defaultValue);
    void readStringArrayMemberOrDefault(const KovaU64JsonStringConstant& name, std::vector<std::string>& out,
                                        bool& present, const std::vector<std::string>& defaultValue);

    // Optional members: whether present; absent leaves out untouched.
    bool readOptionalValueMember(const KovaU64JsonStringConstant& name, KovaValue& out);
    bool readOptionalU64Member(const KovaU64JsonStringConstant& name, uint64_t& out);
    bool readOptionalBoolMember(const KovaU64JsonStringConstant& name, bool& out);
    bool readOptionalStringMember(const KovaU64JsonStringConstant& name, std::string& out);
    bool readOptionalU64ArrayMember(const KovaU64JsonStringConstant& name, std::vector<uint64_t>& out);
    bool readOptionalValueMapMember(const KovaU64JsonStringConstant& name, KovaValueMap& out);

private:
    template <class Read>
    bool readNamed(const KovaU64JsonStringConstant& name, Read read);

    KovaU64JsonReader* reader_;
    uint64_t memberCount_;
    const uint64_t* first_;
    const uint64_t* end_;
    KovaU64JsonReader member_{first_, end_};
};

// The elements of one array, read by count. When the array reader goes out of scope, its reader's cursor moves
// to the end of the array. The count never exceeds the words of the array, so it is a safe reservation.
class KovaU64JsonArrayReader {
public:
    KovaU64JsonArrayReader(KovaU64JsonReader* reader, uint64_t count, const uint64_t* first, const uint64_t* end)
        : reader_(reader), count_(count), element_(first, end) {}
    KovaU64JsonArrayReader(KovaU64JsonArrayReader&& other) noexcept;
    KovaU64JsonArrayReader(const KovaU64JsonArrayReader&) = delete;
    KovaU64JsonArrayReader& operator=(const KovaU64JsonArrayReader&) = delete;
    ~KovaU64JsonArrayReader();

    uint64_t count() const { return count_; }
    const uint64_t* arrayEnd() const { return element_.end(); }
    // A reader over the elements, bounded by the end of the array.
    KovaU64JsonReader& reader() { return element_; }

private:
    KovaU64JsonReader* reader_;
    uint64_t count_;
    KovaU64JsonReader element_;
};

// Reads an array of strings into out, sized as elements are read.
void readStringArray(KovaU64JsonReader& reader, std::vector<std::string>& out);

}  // namespace kova::r0main
