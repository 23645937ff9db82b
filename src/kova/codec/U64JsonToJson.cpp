/*
 * Turns U64JSON words into JSON text, plain or annotated for people, and dumps words in
 * hexadecimal. The entry functions work out how many words may be read and hand them to a Printer,
 * which dispatches on the top bits of a value's first word and recurses into arrays, objects and
 * messages. One cursor, passed by reference, runs through the whole walk, while each array, object
 * or message narrows the end that its contents may reach. A failure adds its text to the output
 * written so far, moves the cursor to the end and returns nonzero up through the callers. The
 * stream functions build text in a string first and pass it to writeOut.
 */
#include "kova/codec/U64JsonToJson.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"

namespace kova::r0main {
namespace {

using namespace u64json;

// The one failure code of the printers; the text in the output tells the causes apart.
constexpr int kEncodingError = E_u64json_encoding_error;

// The largest value has 20 digits, so the conversion cannot run out of buffer and ec needs no
// check.
void appendUnsigned(std::string& out, uint64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

void appendSigned(std::string& out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// format must hold exactly one conversion for an unsigned long long. Callers choose between
// "%#llx", which prints zero as a bare 0, and "0x%llx", which prints it as 0x0.
void appendHex(std::string& out, const char* format, uint64_t value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(value));
    out += buffer;
}

// Values up to 0xFFFFFFFF stay plain numbers. 0x100000002 becomes {"__KovaU64H":1,"__Kova64L":2},
// with both halves in decimal.
void appendU64Split(std::string& out, uint64_t value) {
    if (value <= 0xFFFFFFFF) {
        appendUnsigned(out, value);
        return;
    }
    out += "{\"__KovaU64H\":";
    appendUnsigned(out, value >> 32);
    out += ",\"__Kova64L\":";
    appendUnsigned(out, value & 0xFFFFFFFF);
    out += '}';
}

// The plain range is symmetric, so -0x80000000 is already split. Its 64-bit pattern
// 0xFFFFFFFF80000000 gives the halves 4294967295 and 2147483648; the sign lives in the high half
// alone.
void appendS64Split(std::string& out, int64_t value) {
    if (value >= -0x7FFFFFFF && value <= 0x7FFFFFFF) {
        appendSigned(out, value);
        return;
    }
    const auto bits = static_cast<uint64_t>(value);
    out += "{\"__KovaS64H\":";
    appendUnsigned(out, bits >> 32);
    out += ",\"__Kova64L\":";
    appendUnsigned(out, bits & 0xFFFFFFFF);
    out += '}';
}

void appendHexComment(std::string& out, uint64_t value, bool isSigned) {
    // Below ten, decimal and hexadecimal look alike. A negative number arrives as its 64-bit
    // pattern and so passes this test: -5 is shown as 0xfffffffffffffffb.
    if (value < 10) {
        return;
    }
    out += " /*";
    appendHex(out, isSigned ? "%#llx" : "%#llxu", value);
    out += "*/";
}

void appendDouble(std::string& out, double value, bool annotated) {
    char buffer[64];
    // Tested before the check for finite values, so the annotated forms show infinities and NaN by
    // name instead of null. 1234567.0 comes out here as 1.23457e+06.
    if (annotated) {
        // People read six significant digits, as a stream writes by default.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
        out.append(buffer, end);
        return;
    }
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no infinities and no NaN
        return;
    }
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    out.append(buffer, end);
}

// Prints one value at a time from a cursor that never passes its end. A diagnostic moves the cursor to the end
// and makes every enclosing printer return at once.
class Printer {
public:
    // CompactSplit64 sets neither of the other two flags, so splitting never meets indentation or
    // comments. The format is expected to be in range: appendU64JsonAsJson rejects others before
    // it builds a Printer.
    Printer(std::string& out, uint32_t format) : out_(out) {
        annotated_ = format == Annotated || format == IndentedAnnotated;
        indented_ = format == Indented || format == IndentedAnnotated;
        split_ = format == CompactSplit64;
    }

    // On success the cursor stands behind the value and the result is 0. On failure the cursor is
    // at end and the result is nonzero, and the caller must return without printing more. level
    // counts the enclosing containers, for indentation and the depth limit; quoted matters to
    // strings alone and is false for member names in the annotated forms.
    int printValue(const uint64_t*& cursor, const uint64_t* end, int level, bool quoted) {
        if (cursor >= end) {
            return fail(cursor, end, "no JSON data");
        }
        const uint64_t word = *cursor++;
        // Taken after the first word is consumed, so the sizes below are compared with the words
        // that follow it.
        const size_t left = static_cast<size_t>(end - cursor);
        switch (topNibble(word)) {
        case 0x0:
        case 0xF:
            // The word is its own value, top bits included.
            printUnsigned(word);
            return 0;
        case 0x1:
            // The tag nibble gives way to sign bits: 0x1FFFFFFFFFFFFFFE becomes
            // 0xFFFFFFFFFFFFFFFE, which is -2.
            printSigned(static_cast<int64_t>(word | 0xF000000000000000));
            return 0;
        case 0x2:
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7: {
            // The low byte is the length, and the text starts in the byte after it, which relies
            // on little-endian order. Seven bytes fit into the first word: length 7 needs no
            // further word, length 8 needs one and length 16 needs two.
            const size_t length = word & 0xFF;
            const size_t extra = length / 8;
            if (extra > left) {
                return fail(cursor, end, "string too long");
            }
            appendJsonString(out_, std::string_view(reinterpret_cast<const char*>(cursor - 1) + 1, length), quoted);
            cursor += extra;
            return 0;
        }
        case 0x8:
            if (topByte(word) == 0x80) {
                return printU64Array(cursor, end, word & kLow56, level);
            }
            return printReserved(cursor, end, word, (word & kLow56), '[', ']', "array/0x8x-encoding too long", level);
        case 0x9: {
            // The low 56 bits count bytes here, and size includes the first word. Eight bytes give
            // (8 + 15) / 8 = 2 words, nine give 3, so one or two words follow.
            const uint64_t size = ((word & kLow56) + 15) / 8;
            return printReserved(cursor, end, word, size - 1, '[', ']', "missing data for 0x9x-encoding", level);
        }
        case 0xA:
        case 0xB: {
            const bool isArray = topNibble(word) == 0xA;
            const char* tooLong = isArray ? "array/0xax-encoding too long" : "object/0xbx-encoding too long";
            const uint64_t total = word & kLow56;
            // total includes the first word and the count word. Smaller totals must go before
            // total - 1 is used, which would wrap at 0, and before the count word is read.
            if (total < 2) {
                return fail(cursor, end, tooLong);
            }
            // A nonzero low nibble in the top byte, as in 0xA3, marks a reserved layout: its
            // contents are skipped by size, not interpreted.
            if ((topByte(word) & 0x0F) != 0) {
                return printReserved(cursor, end, word, total - 1, isArray ? '[' : '{', isArray ? ']' : '}', tooLong,
                                     level);
            }
            if (total - 1 > left) {
                return fail(cursor, end, tooLong);
            }
            // Contents are bounded by their own container, so a damaged inner length cannot reach
            // into the words of a sibling. With total 4, the count word and two more lie before
            // this end.
            const uint64_t* containerEnd = cursor + (total - 1);
            return isArray ? printArray(cursor, containerEnd, end, level)
                           : printObject(cursor, containerEnd, end, level);
        }
        case 0xC:
            return printTagged(cursor, end, word, level, quoted);
        case 0xD:
            return failWord(cursor, end, "unknown MSB4", word);
        // The top nibble 0xE is the one left over, and it introduces a message.
        default:
            return printMessage(cursor, end, word, level);
        }
    }

private:
    // Text already written stays, so the message appears at the place of the broken value, and
    // open brackets are left unclosed.
    int fail(const uint64_t*& cursor, const uint64_t* end, const char* what) {
        out_ += "(encoding error: ";
        out_ += what;
        out_ += ')';
        cursor = end;
        return kEncodingError;
    }

    int failWord(const uint64_t*& cursor, const uint64_t* end, const char* what, uint64_t word) {
        char text[80];
        std::snprintf(text, sizeof text, "%s in uint64_t 0x%llX", what, static_cast<unsigned long long>(word));
        return fail(cursor, end, text);
    }

    void printUnsigned(uint64_t value) {
        if (split_) {
            appendU64Split(out_, value);
            return;
        }
        appendUnsigned(out_, value);
        if (annotated_) {
            appendHexComment(out_, value, false);
        }
    }

    void printSigned(int64_t value) {
        if (split_) {
            appendS64Split(out_, value);
            return;
        }
        appendSigned(out_, value);
        if (annotated_) {
            appendHexComment(out_, static_cast<uint64_t>(value), true);
        }
    }

    void open(char bracket) {
        out_ += bracket;
        if (indented_) {
            out_ += '\n';
        }
    }
    // level is that of the container, so its items are indented one step deeper, by four spaces a
    // step.
    void item(bool first, int level) {
        if (!first) {
            out_ += indented_ ? ",\n" : (annotated_ ? ", " : ",");
        }
        if (indented_) {
            out_.append(4 * (static_cast<size_t>(level) + 1), ' ');
        }
    }
    // open has already ended its line when indented. An empty container therefore needs no second
    // line feed, and any tells the two cases apart.
    void close(char bracket, bool any, int level) {
        if (indented_) {
            if (any) {
                out_ += '\n';
            }
            out_.append(4 * static_cast<size_t>(level), ' ');
        }
        out_ += bracket;
    }
    // For the fixed names of a message. Annotated forms leave out the quotes, as printObject does
    // for names that come from the data.
    void name(const char* text) {
        if (!annotated_) {
            out_ += '"';
        }
        out_ += text;
        if (!annotated_) {
            out_ += '"';
        }
        nameSeparator();
    }
    void nameSeparator() { out_ += indented_ ? ": " : ":"; }

    // Bounds the recursion, so that deeply nested data ends in an error text and not in an
    // exhausted stack.
    bool tooDeep(int level) const { return level >= kMaxJsonNestingDepth; }

    // Elements are raw words without tags, so they are printed as they are and never dispatched
    // through printValue.
    int printU64Array(const uint64_t*& cursor, const uint64_t* end, uint64_t count, int level) {
        if (count > static_cast<uint64_t>(end - cursor)) {
            return fail(cursor, end, "array/0x8x-encoding too long");
        }
        open('[');
        for (uint64_t i = 0; i < count; ++i) {
            item(i == 0, level);
            const uint64_t word = *cursor++;
            if (split_) {
                appendU64Split(out_, word);
            } else if (annotated_) {
                appendHex(out_, "%#llx", word);
            } else {
                appendUnsigned(out_, word);
            }
        }
        close(']', count != 0, level);
        return 0;
    }

    // Shows an empty container in place of data whose layout is not known; the annotated forms add
    // the top byte. following is checked before the cursor moves over it.
    int printReserved(const uint64_t*& cursor, const uint64_t* end, uint64_t word, uint64_t following, char openBracket,
                      char closeBracket, const char* tooLong, int level) {
        if (following > static_cast<uint64_t>(end - cursor)) {
            return fail(cursor, end, tooLong);
        }
        cursor += following;
        open(openBracket);
        if (annotated_) {
            char comment[40];
            std::snprintf(comment, sizeof comment, "/*Reserved 0x%02x enconding*/", topByte(word));
            out_ += comment;
        }
        close(closeBracket, false, level);
        return 0;
    }

    int printArray(const uint64_t*& cursor, const uint64_t* arrayEnd, const uint64_t* end, int level) {
        if (tooDeep(level)) {
            return fail(cursor, end, "nesting too deep");
        }
        const uint64_t count = *cursor++;
        // An element takes at least one word, so a count above the words left is rejected before
        // anything is printed.
        if (count > static_cast<uint64_t>(arrayEnd - cursor)) {
            return fail(cursor, end, "array/0xax-encoding too long");
        }
        open('[');
        for (uint64_t i = 0; i < count; ++i) {
            item(i == 0, level);
            if (printValue(cursor, arrayEnd, level + 1, true) != 0) {
                // The failed element left the cursor at arrayEnd; the caller expects it at its
                // own, wider end.
                cursor = end;
                return kEncodingError;
            }
        }
        close(']', count != 0, level);
        // Words behind the last counted element are passed over without an error.
        cursor = arrayEnd;
        return 0;
    }

    int printObject(const uint64_t*& cursor, const uint64_t* objectEnd, const uint64_t* end, int level) {
        if (tooDeep(level)) {
            return fail(cursor, end, "nesting too deep");
        }
        ++cursor;  // the member count is informative: members run to the end of the object
        open('{');
        bool first = true;
        while (cursor < objectEnd) {
            item(first, level);
            first = false;
            if (printValue(cursor, objectEnd, level + 1, !annotated_) != 0) {
                cursor = end;
                return kEncodingError;
            }
            nameSeparator();
            // A name that ends the object leaves nothing to read here, and printValue reports "no
            // JSON data".
            if (printValue(cursor, objectEnd, level + 1, true) != 0) {
                cursor = end;
                return kEncodingError;
            }
        }
        close('}', !first, level);
        return 0;
    }

    int printTagged(const uint64_t*& cursor, const uint64_t* end, uint64_t word, int level, bool quoted) {
        const size_t left = static_cast<size_t>(end - cursor);
        switch (topByte(word)) {
        case 0xC0:
        case 0xC1:
        case 0xCA: {
            if (left < 1) {
                return fail(cursor, end,
                            topByte(word) == 0xC0   ? "missing data for U64"
                            : topByte(word) == 0xC1 ? "missing data for S64"
                                                    : "missing data for double");
            }
            // The whole next word is the value, for numbers that the tagged single-word forms
            // cannot hold.
            const uint64_t value = *cursor++;
            if (topByte(word) == 0xC0) {
                printUnsigned(value);
            } else if (topByte(word) == 0xC1) {
                printSigned(static_cast<int64_t>(value));
            } else {
                appendDouble(out_, std::bit_cast<double>(value), annotated_);
            }
            return 0;
        }
        case 0xCB: {
            const uint64_t count = word & kLow56;
            // Rounds up to whole words: 16 bytes take 2 words, 17 take 3.
            const uint64_t dataWords = count / 8 + (count % 8 != 0 ? 1 : 0);
            if (dataWords > left) {
                return fail(cursor, end, "missing data for ByteArray");
            }
            // A byte array prints as an object around an array, so it obeys the depth limit like
            // other containers.
            if (tooDeep(level)) {
                return fail(cursor, end, "nesting too deep");
            }
            if (annotated_) {
                out_ += "/*ByteArray[";
                const auto* bytes = reinterpret_cast<const uint8_t*>(cursor);
                static constexpr char kHexDigits[] = "0123456789ABCDEF";
                for (uint64_t i = 0; i < count; ++i) {
                    if (i != 0) {
                        out_ += ' ';
                    }
                    out_ += kHexDigits[bytes[i] >> 4];
                    out_ += kHexDigits[bytes[i] & 0xF];
                }
                out_ += "]*/";
            }
            open('{');
            item(true, level);
            out_ += "__u8a";
            nameSeparator();
            // Starts at the header word, not at the data, because the header holds the exact byte
            // count that whole words would lose. Nine bytes thus print as three numbers: the
            // header and two data words.
            const uint64_t* array = cursor - 1;
            cursor += dataWords;
            return printU64Words(array, 1 + dataWords, level + 1);
        }
        case 0xCC: {
            const uint64_t count = word & kLow56;
            const uint64_t dataWords = count / 8 + (count % 8 != 0 ? 1 : 0);
            if (dataWords > left) {
                return fail(cursor, end, "missing data for string");
            }
            appendJsonString(out_, std::string_view(reinterpret_cast<const char*>(cursor), count), quoted);
            cursor += dataWords;
            return 0;
        }
        case 0xCD:
            out_ += "null";
            return 0;
        case 0xCE:
            out_ += "false";
            return 0;
        case 0xCF:
            out_ += "true";
            return 0;
        default:
            return failWord(cursor, end, "unknown MSB8", word);
        }
    }

    // The words of a bare byte array as the "__u8a" member's array, then the object's close.
    int printU64Words(const uint64_t* words, uint64_t count, int level) {
        // A local cursor walks the words again, since the caller has already moved its own behind
        // them. The object's bracket closes one level above the array.
        const uint64_t* cursor = words;
        const int result = printU64Array(cursor, words + count, count, level);
        close('}', true, level - 1);
        return result;
    }

    int printMessage(const uint64_t*& cursor, const uint64_t* end, uint64_t header, int level) {
        const uint64_t* start = cursor - 1;
        const uint64_t total = header & kLow48;
        // Zero is tested first, because total - 1 would wrap. total counts the header word too.
        if (total == 0 || total - 1 > static_cast<uint64_t>(end - cursor)) {
            return fail(cursor, end, "message too long");
        }
        if (versionByte(header) != kVersion) {
            return fail(cursor, end, "invalid jsonrpc version");
        }
        if (tooDeep(level)) {
            return fail(cursor, end, "nesting too deep");
        }
        const uint64_t* messageEnd = start + total;
        const unsigned kind = topByte(header);
        if (kind != kRequestKind && kind != kNotificationKind && kind != kResponseKind) {
            return fail(cursor, end, "invalid message type");
        }
        open('{');
        item(true, level);
        name("jsonrpc");
        out_ += "\"2.0\"";
        // A notification has no id, and its second word is not shown.
        if (kind != kNotificationKind) {
            if (total < 2) {
                return fail(cursor, end, "message too long");
            }
            item(false, level);
            name("id");
            printUnsigned(start[1]);
        }
        if (kind == kResponseKind) {
            if (total < 4) {
                return fail(cursor, end, "message too long");
            }
            // The value of a response starts at the fifth word; the third word is passed over.
            cursor = start + 4;
            // The low 32 bits hold the code as a signed number: 0xFFFFFF50 is -176.
            const auto code = static_cast<int32_t>(static_cast<uint32_t>(start[3]));
            item(false, level);
            if (code == E_ok) {
                name("result");
                if (printValue(cursor, messageEnd, level + 1, true) != 0) {
                    cursor = end;
                    return kEncodingError;
                }
            } else {
                name("error");
                open('{');
                item(true, level + 1);
                name("code");
                appendSigned(out_, code);
                if (annotated_) {
                    out_ += " /*" + kovaErrorCodeToString(code) + "*/";
                }
                item(false, level + 1);
                name("message");
                // level + 2, because the value sits inside the error object, which is itself
                // inside the message.
                if (printValue(cursor, messageEnd, level + 2, true) != 0) {
                    cursor = end;
                    return kEncodingError;
                }
                // The data member is optional, and its presence shows solely in words being left
                // after the message text.
                if (cursor < messageEnd) {
                    item(false, level + 1);
                    name("data");
                    if (printValue(cursor, messageEnd, level + 2, true) != 0) {
                        cursor = end;
                        return kEncodingError;
                    }
                }
                close('}', true, level + 1);
            }
        } else {
            // The method starts at the fourth word, so a shorter message cannot hold one. With
            // exactly four words, a one-word method leaves none for the params, and printValue
            // reports that.
            if (total < 4) {
                return fail(cursor, end, "message too long");
            }
            cursor = start + 3;
            item(false, level);
            name("method");
            if (printValue(cursor, messageEnd, level + 1, true) != 0) {
                cursor = end;
                return kEncodingError;
            }
            item(false, level);
            name("params");
            if (printValue(cursor, messageEnd, level + 1, true) != 0) {
                cursor = end;
                return kEncodingError;
            }
        }
        // The values must fill the message exactly. Leftover words are an error here, unlike in
        // printArray.
        if (cursor != messageEnd) {
            return fail(cursor, end, "incorrect message size");
        }
        close('}', true, level);
        return 0;
    }

    std::string& out_;
    bool annotated_ = false;
    bool indented_ = false;
    bool split_ = false;
};

// A width set on the stream would pad the text, so it is cleared. The switch to decimal outlasts
// the call.
void writeOut(std::ostream& stream, const std::string& text) {
    stream << std::dec;
    stream.width(0);
    stream << text;
}

// Reads the first word, so message must not be null and available not 0. The smaller size wins: a
// header that claims 10 words with 6 available yields 6, and the printer then reports the message
// as too long.
size_t messageWords(const uint64_t* message, size_t available) {
    const uint64_t size = getU64JsonValueSize(message[0]);
    return static_cast<size_t>(size < available ? size : available);
}

}  // namespace

int appendU64JsonAsJson(std::string& out, uint32_t format, const uint64_t* words, size_t count) {
    if (format > IndentedAnnotated) {
        out += "(encoding error: invalid JSON format)";
        return kEncodingError;
    }
    Printer printer(out, format);
    const uint64_t* cursor = words;
    // No words at all give an empty range, which printValue answers with "no JSON data".
    const uint64_t* end = words == nullptr ? nullptr : words + count;
    const int result = printer.printValue(cursor, end, 0, true);
    // One value must use up the whole range. After a failure the cursor is at the end anyway, and
    // the first error text stands alone.
    if (result == 0 && cursor != end) {
        out += "(encoding error: not all data consumed)";
        return kEncodingError;
    }
    return result;
}

int writeU64JsonAsJson(uint32_t format, const uint64_t* words, size_t count, std::ostream& stream) {
    std::string text;
    const int result = appendU64JsonAsJson(text, format, words, count);
    writeOut(stream, text);
    return result;
}

int writeU64JsonMessageAsJson(uint32_t format, const uint64_t* message, std::ostream& stream) {
    if (message == nullptr) {
        writeOut(stream, "(null)");
        return kEncodingError;
    }
    // No bound is known here, so as many words as the first one claims must be readable.
    return writeU64JsonAsJson(format, message, messageWords(message, SIZE_MAX), stream);
}

std::string u64JsonMessageToString(const uint64_t* message, uint32_t format, size_t available) {
    if (message == nullptr || available == 0) {
        return "(null)";
    }
    std::string text;
    // The result is dropped: a caller learns of damage from the error text inside the string.
    appendU64JsonAsJson(text, format, message, messageWords(message, available));
    return text;
}

void writeU64AsSplitObject(uint64_t value, std::ostream& stream) {
    std::string text;
    appendU64Split(text, value);
    writeOut(stream, text);
}

void writeS64AsSplitObject(int64_t value, std::ostream& stream) {
    std::string text;
    appendS64Split(text, value);
    writeOut(stream, text);
}

void writeNumberHexComment(uint64_t value, std::ostream& stream, bool isSigned) {
    std::string text;
    appendHexComment(text, value, isSigned);
    writeOut(stream, text);
}

void writeHexWordList(std::ostream& stream, const uint64_t* words, size_t count) {
    if (words == nullptr) {
        writeOut(stream, "(nullptr)");
        return;
    }
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) {
            text += ", ";
        }
        appendHex(text, "0x%llx", words[i]);
    }
    writeOut(stream, text);
}

void writeKovaMessageDump(const std::string& prefix, std::ostream& stream, const uint64_t* message, bool withWords,
                          size_t available) {
    std::string text = prefix + "KovaMessage: ";
    if (message == nullptr || available == 0) {
        text += "(null)";
    } else {
        // Runs before anything is written, so an exception from messageWords leaves the stream
        // untouched. Damaged messages still get their partial text, followed by the raw words when
        // asked for.
        appendU64JsonAsJson(text, IndentedAnnotated, message, messageWords(message, available));
    }
    text += '\n';
    writeOut(stream, text);
    if (withWords && message != nullptr) {
        writeU64JsonWordDump(prefix, stream, message, 0, available);
    }
}

void writeU64JsonWordDump(const std::string& prefix, std::ostream& stream, const uint64_t* message, size_t limit,
                          size_t available) {
    std::string text = prefix + "U64JSON: ";
    if (message == nullptr || available == 0) {
        writeOut(stream, text + "(null)\n");
        return;
    }
    // Counted in words: 128 words are 1024 bytes, the point from which the size is also given with
    // a unit.
    constexpr size_t kSizeInBytesFrom = 128;
    const size_t size = messageWords(message, available);
    text += "size=";
    appendUnsigned(text, size);
    if (size >= kSizeInBytesFrom) {
        text += " (" + formatWithUnitPrefix(static_cast<double>(size) * 8, 1, true, true) + ")";
    }
    text += ", data=";
    writeOut(stream, text);
    // A limit of 0 means no cut. The printed size stays the uncut one: with size 10 and limit 4,
    // the line says size=10 and lists four words before the dots.
    const bool cut = limit != 0 && size > limit;
    writeHexWordList(stream, message, cut ? limit : size);
    writeOut(stream, cut ? "...\n" : "\n");
}

}  // namespace kova::r0main
