#include "kova/codec/JsonToU64Json.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/NumberText.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "support/util/IntegerScan.h"

namespace kova::r0main {
namespace {

constexpr KovaU64JsonStringConstant kVersionText("2.0");
constexpr KovaU64JsonStringConstant kInstId("instId");
constexpr KovaU64JsonStringConstant kCode("code");
constexpr KovaU64JsonStringConstant kMessage("message");
constexpr KovaU64JsonStringConstant kData("data");

// The member names that the split-number and JSON-RPC readings look at.
enum class Name : uint8_t { Other, U64High, S64High, Low, Jsonrpc, Id, Method, Params, Result, Error, Bytes };

constexpr unsigned bit(Name name) {
    return 1U << static_cast<unsigned>(name);
}

// What a parsed value turned into, as far as an enclosing object's readings care.
enum class Written : uint8_t { Other, String, SplitU64 };

struct ValueSpan {
    Written kind = Written::Other;
    size_t wordBegin = 0;  // in the output writer
    size_t wordEnd = 0;
    size_t textBegin = 0;  // the value's text, without surrounding white space
    size_t textEnd = 0;
};

struct ScannedNumber {
    uint64_t value = 0;
    size_t length = 0;  // 0 when the text there is no unsigned number
    bool overflow = false;
};

struct Member {
    Name name;
    ValueSpan value;
};

bool isHexDigit(char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexValue(char c) {
    if (isAsciiDigit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>(asciiToLower(c) - 'a' + 10);
}

constexpr uint64_t kEveryByte = 0x0101010101010101;

// Marks the zero bytes of word with their top bit. Bytes above the lowest zero byte may be marked falsely, so only
// the lowest mark is exact, which is all that a search for the first one needs.
constexpr uint64_t zeroByteMarks(uint64_t word) {
    return (word - kEveryByte) & ~word & (kEveryByte * 0x80);
}

void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// A recursive-descent parser that writes U64JSON as it reads. Each value is parsed once; an object's special
// readings (split number, JSON-RPC message) are decided afterwards from what its members turned into, and then
// replace the generic object's words. This keeps the cost linear in the text for every nesting.
class JsonParser {
public:
    JsonParser(std::string_view text, KovaU64JsonWriter& out, std::optional<uint64_t>* unbuiltId)
        : text_(text), out_(out), unbuiltId_(unbuiltId) {}

    void parseDocument() {
        const size_t start = out_.size();
        parseValue(0);
        if (pos_ < text_.size()) {
            fail("unexpected text after end of JSON value ('" + rest() + "')");
        }
        if (tooDeep_) {
            // The whole text was read, so a message around the deep value is answerable; nothing of it is kept.
            out_.truncate(start);
            if (unbuiltId_ != nullptr && topLevelId_) {
                *unbuiltId_ = topLevelId_;
            }
            fail(kJsonNestedTooDeeply);
        }
    }

private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    char at(size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
    // The text from the cursor to its end, as a C string would see it.
    std::string rest() const {
        std::string_view tail = text_.substr(pos_ < text_.size() ? pos_ : text_.size());
        return std::string(tail.substr(0, tail.find('\0')));
    }
    [[noreturn]] static void fail(std::string message) { throw KovaErrorJsonParseError(std::move(message)); }
    void skipSpace() {
        while (pos_ < text_.size() && isAsciiSpace(text_[pos_])) {
            ++pos_;
        }
    }

    ValueSpan parseValue(int depth) {
        skipSpace();
        ValueSpan span;
        span.textBegin = pos_;
        span.wordBegin = out_.size();
        const char c = peek();
        if (c == '\0') {
            fail("unexpected end of string or missing JSON value");
        } else if (c == '"' || c == '\'') {
            out_.putString(parseString());
            span.kind = Written::String;
        } else if (c == '+' || c == '-' || isAsciiDigit(c)) {
            parseNumber();
        } else if (c == '[') {
            parseArray(depth);
        } else if (c == '{') {
            span = parseObject(depth, span);
        } else if (!parseKeyword()) {
            fail("syntax error at '" + rest() + "', expected JSON value");
        }
        span.textEnd = pos_;
        span.wordEnd = out_.size();
        skipSpace();
        return span;
    }

    bool parseKeyword() {
        const std::string_view tail = text_.substr(pos_);
        for (auto [word, encoded] : {std::pair{std::string_view("true"), u64json::kTrue},
                                     std::pair{std::string_view("false"), u64json::kFalse},
                                     std::pair{std::string_view("null"), u64json::kNull}}) {
            if (tail.substr(0, word.size()) == word) {
                out_.putWord(encoded);
                pos_ += word.size();
                return true;
            }
        }
        return false;
    }

    // Reads a quoted string and returns its text: a view of the input when it holds no escape, else the decoded
    // copy in string_. The view is valid until the next string is read.
    std::string_view parseString() {
        const char quote = text_[pos_++];
        const size_t start = pos_;
        scanPlainRun(quote);
        if (peek() == quote) {
            return text_.substr(start, pos_++ - start);
        }
        string_.assign(text_.data() + start, pos_ - start);
        for (;;) {
            const char c = peek();
            if (c == '\0') {
                fail("syntax error in string: missing closing quote (unexpected end of string)");
            }
            ++pos_;
            if (c == quote) {
                return string_;
            }
            parseEscape(string_);
            const size_t runStart = pos_;
            scanPlainRun(quote);
            string_.append(text_.data() + runStart, pos_ - runStart);
        }
    }

    // Advances over characters that stand for themselves in a string quoted with quote, eight at a time while eight
    // remain.
    void scanPlainRun(char quote) {
        const char* p = text_.data() + pos_;
        const char* const end = text_.data() + text_.size();
        const uint64_t quotes = kEveryByte * static_cast<uint8_t>(quote);
        const uint64_t backslashes = kEveryByte * '\\';
        while (end - p >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, p, sizeof chunk);
            const uint64_t marks =
                zeroByteMarks(chunk) | zeroByteMarks(chunk ^ quotes) | zeroByteMarks(chunk ^ backslashes);
            if (marks != 0) {
                // Words are read in memory order on this little-endian host: the lowest mark is the first byte.
                pos_ = static_cast<size_t>(p - text_.data()) + static_cast<size_t>(std::countr_zero(marks) / 8);
                return;
            }
            p += 8;
        }
        while (p != end && *p != quote && *p != '\\' && *p != '\0') {
            ++p;
        }
        pos_ = static_cast<size_t>(p - text_.data());
    }

    void parseEscape(std::string& into) {
        const char c = peek();
        switch (c) {
        case '"':
        case '\'':
        case '/':
        case '\\':
            into += c;
            break;
        case 'b':
            into += '\b';
            break;
        case 'f':
            into += '\f';
            break;
        case 'n':
            into += '\n';
            break;
        case 'r':
            into += '\r';
            break;
        case 't':
            into += '\t';
            break;
        case 'v':
            into += '\v';
            break;
        case 'u': {
            ++pos_;
            uint32_t codePoint = readCodeUnit();
            if (codePoint >= 0xD800 && codePoint <= 0xDBFF && at(pos_) == '\\' && at(pos_ + 1) == 'u') {
                const size_t save = pos_;
                pos_ += 2;
                const uint32_t low = readCodeUnit();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    pos_ = save;  // a lone high half: the next escape stands on its own
                }
            }
            appendUtf8(into, codePoint);
            return;
        }
        case '\0':
            fail("syntax error in string: missing closing quote (unexpected end of string)");
        default:
            fail(std::string("syntax error in string: unknown escape sequence '\\") + c + "'");
        }
        ++pos_;
    }

    // Four hexadecimal digits after "\u".
    uint32_t readCodeUnit() {
        for (size_t i = 0; i < 4; ++i) {
            if (at(pos_ + i) == '\0') {
                fail("syntax error in string: unexpected end of string in \\u espace");
            }
        }
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            if (!isHexDigit(c)) {
                fail("syntax error in string: syntax error in \\u espace '" + std::string(text_.substr(pos_, 4)) + "'");
            }
            value = value * 16 + hexValue(c);
        }
        pos_ += 4;
        return value;
    }

    static bool continuesAsReal(char c) { return c == '.' || c == 'e' || c == 'E' || c == 'p' || c == 'P'; }

    void parseNumber() {
        const ScannedNumber plain = scanPlainDecimal(pos_);
        if (plain.length != 0 && !continuesAsReal(at(pos_ + plain.length))) {
            out_.putU64(plain.value);
            pos_ += plain.length;
            return;
        }
        const std::string_view tail = text_.substr(pos_);
        const hx::ScannedUnsigned integer = hx::scanUnsignedBase0(tail, false);
        const char stop = integer.consumed < tail.size() ? tail[integer.consumed] : '\0';
        if (continuesAsReal(stop)) {
            // The number ends at the first character that cannot continue it, a NUL included.
            const ScannedDouble real = scanDouble(tail);
            if (real.consumed == 0) {
                fail("syntax error at '" + rest() + "' in floating point value");
            }
            if (real.rangeError) {
                fail("floating point value out of range at '" + rest() + "' (must be representable as double)");
            }
            out_.putDouble(real.value);
            pos_ += real.consumed;
            return;
        }
        if (integer.consumed == 0) {
            fail("syntax error at '" + rest() + "' in integer");
        }
        const bool negative = integer.negative;
        const uint64_t magnitude = negative ? 0 - integer.value : integer.value;
        if (integer.overflow || (negative && magnitude > (1ULL << 63))) {
            fail("integer value out of range at '" + rest() + "' (must be representable as uint64_t or int64_t)");
        }
        if (negative) {
            out_.putS64(static_cast<int64_t>(integer.value));
        } else {
            out_.putU64(integer.value);
        }
        pos_ += integer.consumed;
    }

    // A value too deep to parse is passed over without recursion and stands as null, so that the rest of the text,
    // and with it the id of a message around it, is still read; parseDocument then fails.
    void skipTooDeepValue() {
        tooDeep_ = true;
        size_t open = 0;
        do {
            const char c = peek();
            if (c == '\0') {
                fail("unexpected end of string in a value nested too deeply");
            }
            if (c == '"' || c == '\'') {
                parseString();
                continue;
            }
            if (c == '[' || c == '{') {
                ++open;
            } else if (c == ']' || c == '}') {
                --open;
            }
            ++pos_;
        } while (open > 0);
        out_.putWord(u64json::kNull);
    }

    // [n, n, ...] of unsigned integers only, written as one U64 array; false with nothing written otherwise. White
    // space may stand before an element but not after it, and one comma may follow the last element. The text is
    // read once: the attempt ends at the first element that does not fit.
    bool tryU64Array() {
        const size_t header = out_.size();
        out_.putWord(u64json::kU64ArrayTag);
        uint64_t count = 0;
        size_t pos = pos_ + 1;
        for (;;) {
            if (at(pos) == ']' && count > 0) {
                ++pos;  // one trailing comma
                break;
            }
            while (pos < text_.size() && isAsciiSpace(text_[pos])) {
                ++pos;
            }
            const ScannedNumber number = scanU64Element(pos);
            const char stop = at(pos + number.length);
            if (number.length == 0 || number.overflow || (stop != ',' && stop != ']')) {
                out_.truncate(header);
                return false;
            }
            out_.putWord(number.value);
            ++count;
            pos += number.length + 1;
            if (stop == ']') {
                break;
            }
        }
        out_[header] = u64json::kU64ArrayTag + count;
        pos_ = pos;
        return true;
    }

    // A decimal integer at pos without sign or leading zero, of at most 19 digits, which cannot overflow: the
    // common case, read here directly. Anything else has length 0 and takes the general scan.
    ScannedNumber scanPlainDecimal(size_t pos) const {
        constexpr size_t kSafeDecimalDigits = 19;
        ScannedNumber number;
        if (at(pos) < '1' || at(pos) > '9') {
            return number;
        }
        size_t length = 0;
        uint64_t value = 0;
        while (length < kSafeDecimalDigits && isAsciiDigit(at(pos + length))) {
            value = value * 10 + static_cast<uint64_t>(at(pos + length) - '0');
            ++length;
        }
        if (!isAsciiDigit(at(pos + length))) {
            number.value = value;
            number.length = length;
        }
        return number;
    }

    // An unsigned integer at pos in the conventions of hx::scanUnsignedBase0 without a minus sign.
    ScannedNumber scanU64Element(size_t pos) const {
        const ScannedNumber plain = scanPlainDecimal(pos);
        if (plain.length != 0 || at(pos) == '-') {
            return plain;
        }
        const hx::ScannedUnsigned scanned = hx::scanUnsignedBase0(text_.substr(pos), false);
        return ScannedNumber{scanned.value, scanned.consumed, scanned.overflow};
    }

    void parseArray(int depth) {
        if (depth >= kMaxJsonNestingDepth) {
            skipTooDeepValue();
            return;
        }
        if (tryU64Array()) {
            return;
        }
        ++pos_;
        KovaU64JsonArrayWriter array = out_.beginArray();
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            array.addCount();
            parseValue(depth + 1);
            if (peek() == ',') {
                ++pos_;
                if (peek() == ']') {
                    ++pos_;
                    return;
                }
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return;
            }
            fail("syntax error in array: expected , or ] after value at '" + rest() + "'");
        }
    }

    // The reading a member name takes part in. Only a few names matter, so the length decides before any text
    // is compared.
    static Name classify(std::string_view name) {
        switch (name.size()) {
        case 2:
            return name == "id" ? Name::Id : Name::Other;
        case 5:
            return name == "error" ? Name::Error : name == "__u8a" ? Name::Bytes : Name::Other;
        case 6:
            return name == "method"   ? Name::Method
                   : name == "params" ? Name::Params
                   : name == "result" ? Name::Result
                                      : Name::Other;
        case 7:
            return name == "jsonrpc" ? Name::Jsonrpc : Name::Other;
        case 9:
            return name == "__Kova64L" ? Name::Low : Name::Other;
        case 10:
            return name == "__KovaU64H" ? Name::U64High : name == "__KovaS64H" ? Name::S64High : Name::Other;
        default:
            return Name::Other;
        }
    }

    // Writes the member name and tells which reading it takes part in.
    Name parseMemberName() {
        const char c = peek();
        std::string_view name;
        if (c == '"') {
            name = parseString();
        } else if (isAsciiAlpha(c) || c == '_') {
            const size_t start = pos_;
            while (isAsciiAlpha(peek()) || isAsciiDigit(peek()) || peek() == '_') {
                ++pos_;
            }
            name = text_.substr(start, pos_ - start);
        } else {
            fail("unexpected char in object at '" + rest() + "', expected member name");
        }
        out_.putString(name);
        return classify(name);
    }

    ValueSpan parseObject(int depth, ValueSpan span) {
        if (depth >= kMaxJsonNestingDepth) {
            skipTooDeepValue();
            return span;
        }
        ++pos_;
        skipSpace();
        const size_t memberBase = members_.size();
        bool trailingComma = false;
        unsigned seen = 0;  // a bit for each Name among the members
        {
            KovaU64JsonObjectWriter object = out_.beginObject();
            if (peek() != '}') {
                for (;;) {
                    const Name name = parseMemberName();
                    object.addCount();
                    seen |= bit(name);
                    skipSpace();
                    if (peek() != ':') {
                        fail("syntax error in object: expected colon after member name at '" + rest() + "'");
                    }
                    ++pos_;
                    const ValueSpan value = parseValue(depth + 1);
                    members_.push_back(Member{name, value});
                    if (peek() == ',') {
                        ++pos_;
                        skipSpace();
                        if (peek() == '}') {
                            trailingComma = true;
                            break;
                        }
                        continue;
                    }
                    if (peek() == '}') {
                        break;
                    }
                    fail("syntax error in object: expected , or } after value at '" + rest() + "'");
                }
            }
            ++pos_;
        }
        if (members_.size() == memberBase + 1 && members_[memberBase].name == Name::Bytes) {
            readByteArray(members_[memberBase].value, span);
        } else if (!trailingComma && members_.size() > memberBase) {
            // Both readings need certain members; most objects have none of them and skip both.
            const bool splitNames = (seen & (bit(Name::U64High) | bit(Name::S64High))) != 0 && (seen & bit(Name::Low));
            if (!(splitNames && readSplitNumber(memberBase, span)) && (seen & bit(Name::Jsonrpc)) != 0) {
                readMessage(memberBase, span, depth);
            }
        }
        members_.resize(memberBase);
        return span;
    }

    // A decimal number of at most 32 bits standing alone as a member's value text.
    bool smallDecimal(const ValueSpan& value, uint64_t& out) const {
        if (!isAsciiDigit(at(value.textBegin))) {
            return false;
        }
        const char* first = text_.data() + value.textBegin;
        const char* last = text_.data() + value.textEnd;
        auto [end, ec] = std::from_chars(first, last, out, 10);
        return ec == std::errc() && end == last && out <= 0xFFFFFFFF;
    }

    bool readSplitNumber(size_t memberBase, ValueSpan& span) {
        bool haveHigh = false;
        bool haveLow = false;
        bool isSigned = false;
        uint64_t high = 0;
        uint64_t low = 0;
        for (size_t i = memberBase; i < members_.size(); ++i) {
            uint64_t half = 0;
            if (!smallDecimal(members_[i].value, half)) {
                return false;
            }
            switch (members_[i].name) {
            case Name::U64High:
            case Name::S64High:
                if (haveHigh) {
                    return false;
                }
                haveHigh = true;
                isSigned = members_[i].name == Name::S64High;
                high = half;
                break;
            case Name::Low:
                if (haveLow) {
                    return false;
                }
                haveLow = true;
                low = half;
                break;
            default:
                break;
            }
        }
        if (!haveHigh || !haveLow) {
            return false;
        }
        const uint64_t value = (high << 32) | low;
        out_.truncate(span.wordBegin);
        if (isSigned) {
            out_.putS64(static_cast<int64_t>(value));
        } else {
            out_.putU64(value);
            span.kind = Written::SplitU64;
        }
        return true;
    }

    // {"__u8a":[header, words...]} printed in a layout that the U64 array reading does not take (split numbers,
    // one element per line) becomes the canonical byte array again, so that every readable format reads back.
    void readByteArray(const ValueSpan& value, const ValueSpan& span) {
        if (u64json::topByte(out_[value.wordBegin]) != 0xA0) {
            return;
        }
        KovaU64JsonReader reader = readerOver(value);
        KovaU64JsonArrayReader array = reader.openArray();
        std::vector<uint64_t> words;
        words.reserve(array.count());
        for (uint64_t i = 0; i < array.count(); ++i) {
            const uint64_t word = array.reader().peekWord();
            const unsigned nibble = u64json::topNibble(word);
            if (nibble != 0x0 && nibble != 0xF && u64json::topByte(word) != 0xC0) {
                return;
            }
            words.push_back(array.reader().readU64());
        }
        if (words.empty() || u64json::topByte(words[0]) != 0xCB) {
            return;
        }
        const uint64_t count = words[0] & u64json::kLow56;
        if (count / 8 + (count % 8 != 0 ? 1 : 0) != words.size() - 1) {
            return;
        }
        out_.truncate(span.wordBegin);
        out_.putByteArray(reinterpret_cast<const uint8_t*>(words.data() + 1), static_cast<size_t>(count));
    }

    KovaU64JsonReader readerOver(const ValueSpan& value) const {
        return KovaU64JsonReader(out_.data() + value.wordBegin, out_.data() + value.wordEnd);
    }

    bool readMessage(size_t memberBase, ValueSpan& span, int depth) {
        enum class Kind { None, Request, Response, Error } kind = Kind::None;
        bool versionOk = false;
        std::optional<uint64_t> id;
        const ValueSpan* method = nullptr;
        const ValueSpan* params = nullptr;
        const ValueSpan* payload = nullptr;
        for (size_t i = memberBase; i < members_.size(); ++i) {
            const ValueSpan& value = members_[i].value;
            switch (members_[i].name) {
            case Name::Jsonrpc:
                if (value.kind != Written::String) {
                    return false;
                }
                versionOk = value.wordEnd - value.wordBegin == 1 && out_[value.wordBegin] == kVersionText.word(0);
                break;
            case Name::Id: {
                const char first = at(value.textBegin);
                if (first == '+' || first == '-' || isAsciiDigit(first)) {
                    const hx::ScannedUnsigned number =
                        hx::scanUnsignedBase0(text_.substr(value.textBegin, value.textEnd - value.textBegin), false);
                    if (number.consumed != value.textEnd - value.textBegin || number.overflow) {
                        return false;
                    }
                    id = number.value;
                } else if (value.kind == Written::SplitU64) {
                    id = readerOver(value).readU64();
                } else {
                    return false;
                }
                break;
            }
            case Name::Method:
                if (value.kind != Written::String) {
                    return false;
                }
                method = &value;
                kind = Kind::Request;
                break;
            case Name::Params:
                params = &value;
                kind = Kind::Request;
                break;
            case Name::Result:
                payload = &value;
                kind = Kind::Response;
                break;
            case Name::Error:
                payload = &value;
                kind = Kind::Error;
                break;
            default:
                return false;
            }
        }
        if (!versionOk || kind == Kind::None || (kind == Kind::Request && method == nullptr) ||
            (kind != Kind::Request && !id)) {
            return false;
        }
        if (depth == 0 && kind == Kind::Request) {
            topLevelId_ = id;
        }
        try {
            message_.clear();
            if (kind == Kind::Request) {
                buildRequest(*method, params, id);
            } else {
                buildResponse(*payload, *id, kind == Kind::Error);
            }
        } catch (const KovaErrorException&) {
            if (depth == 0 && unbuiltId_ != nullptr && id) {
                *unbuiltId_ = id;
            }
            throw;
        }
        out_.truncate(span.wordBegin);
        out_.putWords(message_.data(), message_.size());
        return true;
    }

    void buildRequest(const ValueSpan& method, const ValueSpan* params, const std::optional<uint64_t>& id) {
        const std::string name = readerOver(method).readString();
        uint64_t target = 0;
        if (params != nullptr) {
            KovaU64JsonReader reader = readerOver(*params);
            KovaU64JsonObjectReader object = reader.openObject();
            object.readOptionalU64Member(kInstId, target);
        }
        KovaRequestWriter request(message_, name, target);
        if (id) {
            request.setRequestId(*id);
        }
        if (params != nullptr) {
            KovaU64JsonReader reader = readerOver(*params);
            KovaU64JsonObjectReader object = reader.openObject();
            std::string member;
            KovaValue value;
            while (object.nextMember(member, value)) {
                request.params().member(member).putValue(value);
            }
        }
        request.finish();
    }

    void buildResponse(const ValueSpan& payload, uint64_t id, bool isError) {
        KovaResponseWriter response = message_.beginResponse(id >> 32);
        response.setRequestId(id);
        KovaU64JsonReader reader = readerOver(payload);
        if (!isError) {
            const KovaValue result = reader.readValue();
            response.result().putValue(result);
        } else {
            KovaU64JsonObjectReader error = reader.openObject();
            const int64_t code = error.readS64Member(kCode);
            const std::string text = error.readStringMember(kMessage);
            KovaValue data;
            const bool hasData = error.readOptionalValueMember(kData, data);
            // A code whose low 32 bits are 0 would read back as success; the peer sent an error.
            const auto low = static_cast<int32_t>(static_cast<uint32_t>(code));
            response.setErrorCode(low == E_ok ? E_malformatted_response : low);
            KovaU64JsonWriter& out = response.result();
            out.putString(text);
            if (hasData) {
                out.putValue(data);
            }
        }
        response.finish();
    }

    std::string_view text_;
    size_t pos_ = 0;
    KovaU64JsonWriter& out_;
    std::optional<uint64_t>* unbuiltId_;
    bool tooDeep_ = false;
    std::optional<uint64_t> topLevelId_;  // of the top-level request, once its members were read
    std::vector<Member> members_;
    std::string string_;
    KovaU64JsonWriter message_;
};

}  // namespace

const char* const kJsonNestedTooDeeply = "JSON value nested too deeply";

void jsonToU64Json(std::string_view text, KovaU64JsonWriter& writer) {
    JsonParser(text, writer, nullptr).parseDocument();
}

void jsonToU64Json(std::string_view text, KovaU64JsonWriter& writer, std::optional<uint64_t>& unbuiltMessageId) {
    unbuiltMessageId.reset();
    JsonParser(text, writer, &unbuiltMessageId).parseDocument();
}

KovaValue jsonToKovaValue(std::string_view text) {
    KovaU64JsonWriter writer;
    jsonToU64Json(text, writer);
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    return reader.readValue();
}

}  // namespace kova::r0main
