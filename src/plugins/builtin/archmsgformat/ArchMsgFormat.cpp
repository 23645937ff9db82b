/*
 * Turns a trace source's description into literal text chunks and field printers, then replays
 * them over raw event records to produce message text. parseEventDescription separates keywords,
 * template and free text; compileMessage resolves field names against the event class once, so run
 * needs no lookup by name. Plain integers are written as hex digits straight into a stored chunk,
 * while other fields close the chunk and append through a printer function. Field offsets are
 * checked against the record size when a printer reads, not at compile time. A format needs its
 * record size and a call to finish before it is run.
 */
#include "plugins/builtin/archmsgformat/ArchMsgFormat.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "support/util/StringUtils.h"

namespace archmsg {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// A reference whose name is longer than this is marked invalid by parseReference and adds nothing
// to the message.
constexpr size_t kMaxFieldNameLength = 127;
constexpr std::string_view kIndent = "    ";

// Returns a view into text, so the result must not outlive the string it was cut from. Text made
// up of blanks alone gives an empty view.
std::string_view trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Reads size bytes at offset as a host-order unsigned number; bytes outside the record read as zero.
uint64_t readUnsigned(const RecordView& record, uint64_t offset, uint16_t size) {
    // Starting from zeros lets a field that crosses the record's end still yield a number: with a
    // 10-byte record, offset 8 and size 4, two bytes are copied and the other two stay zero.
    uint8_t bytes[8] = {};
    const size_t wanted = std::min<size_t>(size, sizeof bytes);
    if (offset < record.size) {
        const size_t available = static_cast<size_t>(std::min<uint64_t>(record.size - offset, wanted));
        std::memcpy(bytes, record.bytes + offset, available);
    }
    // Copying into a type of the field's own width gives the right value in either byte order.
    switch (wanted) {
    case 1:
        return bytes[0];
    case 2: {
        uint16_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    case 4: {
        uint32_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    case 8: {
        uint64_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    default: {
        // Sizes of 3, 5, 6 or 7 bytes: the low bytes in host order.
        uint64_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    }
}

// The bytes of a field that lie inside the record. A field of variable size (size 0) is preceded by its 16-bit
// length.
std::string_view fieldBytes(const RecordView& record, uint64_t offset, uint16_t size, uint16_t* storedLength) {
    // storedLength is written for variable-size fields alone, so a caller that also handles fixed
    // sizes must set it beforehand.
    uint64_t length = size;
    if (size == 0) {
        // The length sits in the two bytes before offset; an offset below 2 leaves no room for it
        // and counts as length 0.
        const auto stored = static_cast<uint16_t>(offset >= 2 ? readUnsigned(record, offset - 2, 2) : 0);
        if (storedLength != nullptr) {
            *storedLength = stored;
        }
        length = stored;
    }
    if (offset >= record.size) {
        return {};
    }
    // The subtraction cannot wrap, because an offset at or past the end has already returned. A
    // stored length may claim more bytes than the record holds, so it is cut here.
    length = std::min(length, record.size - offset);
    return {reinterpret_cast<const char*>(record.bytes + offset), static_cast<size_t>(length)};
}

// Fills from the last digit backwards, giving exactly count digits with leading zeros: 0x1F with
// count 4 becomes "001f".
void writeHex(char* digits, uint64_t value, size_t count) {
    for (size_t k = count; k > 0; --k) {
        digits[k - 1] = kHexDigits[value & 0xF];
        value >>= 4;
    }
}

void appendHex(TextBuffer& out, uint64_t value, uint16_t size) {
    char digits[16];
    // The cap at 8 bytes keeps the count within the 16-character array.
    const size_t count = 2u * std::min<size_t>(size, 8);
    writeHex(digits, value, count);
    out.append("0x");
    out.append(std::string_view(digits, count));
}

void appendDecimal(TextBuffer& out, uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615. Testing after the first
    // pass makes 0 print as "0".
    char digits[20];
    size_t k = sizeof digits;
    do {
        digits[--k] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(std::string_view(digits + k, sizeof digits - k));
}

// ---- printers

void printHexInPlace(char* digits, const RecordView& record, uint64_t offset, uint16_t size) {
    // The target must have room for 2 * size digits, which addInPlaceHex has reserved in the
    // chunk.
    writeHex(digits, readUnsigned(record, offset, size), 2u * size);
}

void printDecimal(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t size, const PrinterData*) {
    appendDecimal(out, readUnsigned(record, offset, size));
}

// "0x", the bytes from the last to the first, ":" and the byte count.
void printBytes(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t size, const PrinterData*) {
    // Preset to the fixed size, because fieldBytes leaves it alone unless size is 0.
    uint16_t stored = size;
    const std::string_view bytes = fieldBytes(record, offset, size, &stored);
    out.append("0x");
    // Bytes 01 02 03 print as "0x030201:3", which reads as a number when the data is
    // little-endian.
    for (size_t k = bytes.size(); k > 0; --k) {
        const auto byte = static_cast<uint8_t>(bytes[k - 1]);
        out.append(kHexDigits[byte >> 4]);
        out.append(kHexDigits[byte & 0xF]);
    }
    out.append(':');
    // This is the declared or stored length, which exceeds the number of bytes shown when the
    // record ends early.
    appendDecimal(out, stored);
}

void printBool(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t, const PrinterData*) {
    // One byte is read whatever the field's size; a value of 2 prints as "?2".
    const uint64_t value = readUnsigned(record, offset, 1);
    if (value == 0) {
        out.append('N');
    } else if (value == 1) {
        out.append('Y');
    } else {
        out.append('?');
        appendDecimal(out, value);
    }
}

void printString(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t size, const PrinterData*) {
    std::string_view bytes = fieldBytes(record, offset, size, nullptr);
    if (size != 0) {
        // A fixed slot keeps bytes of earlier events after the terminating zero.
        bytes = bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
    } else {
        // The stored length counts the terminating zero.
        uint16_t stored = 0;
        // Fetches the length that the first call discarded. A stored length of 6 for "hello"
        // prints five characters; if the record holds just three of them, those three are printed.
        fieldBytes(record, offset, 0, &stored);
        bytes = bytes.substr(0, stored == 0 ? 0 : std::min<size_t>(bytes.size(), stored - 1u));
    }
    out.append('"');
    out.append(bytes);
    out.append('"');
}

void printUnsupported(TextBuffer& out, const RecordView&, uint64_t, uint16_t, const PrinterData*) {
    out.append("Yet unsupported type.");
}

struct EnumNameMap final : PrinterData {
    // The 32-bit key is why printEnum takes at most four bytes of a field.
    std::map<uint32_t, std::string> names;
};

void printEnum(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t size, const PrinterData* data) {
    uint64_t value = 0;
    if (size == 0) {
        const std::string_view bytes = fieldBytes(record, offset, 0, nullptr);
        // With no bytes in the record the value stays 0 and prints under the name for 0, if there
        // is one.
        if (!bytes.empty()) {
            std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
        }
    } else {
        value = readUnsigned(record, offset, std::min<uint16_t>(size, 4));
    }
    // The cast is unchecked: printEnum must be registered together with an EnumNameMap, as
    // appendFieldValue does.
    const auto& names = static_cast<const EnumNameMap*>(data)->names;
    const auto found = names.find(static_cast<uint32_t>(value));
    if (found != names.end()) {
        out.append(found->second);
    } else {
        out.append('?');
        appendDecimal(out, value);
    }
}

// A field reference with bit pieces or value names.
struct FieldFormat final : PrinterData {
    // The value is shifted first and masked second, so the mask marks the bits' place in the
    // result. A positive shift moves right, a negative one left.
    struct Piece {
        int32_t shift;
        uint64_t mask;
    };
    std::vector<Piece> pieces;
    std::vector<std::string> names;
};

void printFieldFormat(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t size,
                      const PrinterData* data) {
    const auto& format = *static_cast<const FieldFormat*>(data);
    uint64_t value = readUnsigned(record, offset, size);
    if (!format.pieces.empty()) {
        // For "[7:4.1:0]" the pieces are shift 2 with mask 0x3C and shift 0 with mask 3. A value
        // of 0xA3 gives 0x28 and 3, together 0x2B.
        uint64_t selected = 0;
        for (const FieldFormat::Piece& piece : format.pieces) {
            uint64_t moved = 0;
            // Shifting a 64-bit value by 64 or more is undefined in C++, so a piece moved that far
            // counts as 0.
            if (piece.shift > 0) {
                moved = piece.shift < 64 ? value >> piece.shift : 0;
            } else {
                moved = -piece.shift < 64 ? value << -piece.shift : 0;
            }
            selected |= moved & piece.mask;
        }
        value = selected;
    }
    // A value beyond the list prints nothing if the last name is empty, and otherwise falls
    // through to hex: 5 is silent with "(A|B|)" but shown as a number with "(A|B)".
    if (!format.names.empty()) {
        if (value < format.names.size()) {
            out.append(format.names[static_cast<size_t>(value)]);
            return;
        }
        if (format.names.back().empty()) {
            return;
        }
    }
    // The width follows the field, not the selected bits: one set bit picked from a 4-byte field
    // prints as "0x00000001".
    appendHex(out, value, size);
}

// ---- field references

// A parsed "%{...}" reference; valid is false for one that can print nothing.
struct Reference {
    std::string name;
    std::vector<FieldFormat::Piece> pieces;
    std::vector<std::string> names;
    bool hasNames = false;
    bool decimal = false;
    bool raw = false;
    bool valid = true;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number; saturates well above the largest bit number.
uint32_t readNumber(std::string_view text, size_t& at) {
    uint32_t value = 0;
    while (at < text.size() && isDigit(text[at])) {
        // The cap keeps the next multiplication far from overflow, and addPiece refuses numbers
        // above 63 anyway.
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[at] - '0'), 1000);
        ++at;
    }
    return value;
}

void addPiece(Reference& reference, uint32_t high, uint32_t low) {
    // One bad range invalidates the whole reference, which then prints nothing.
    if (high > 63 || low > 63 || high < low) {
        reference.valid = false;
        return;
    }
    const uint32_t width = high - low + 1;
    // Earlier pieces move up to make room for the new one at the bottom. In "[7:4.1:0]" the first
    // piece starts as shift 4, mask 0xF and becomes shift 2, mask 0x3C when the two-bit piece
    // arrives.
    for (FieldFormat::Piece& piece : reference.pieces) {
        piece.mask = width >= 64 ? 0 : piece.mask << width;
        piece.shift -= static_cast<int32_t>(width);
    }
    const uint64_t mask = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    reference.pieces.push_back({static_cast<int32_t>(low), mask});
}

// Reads a name, then optional "[bits]", ":flags" and "(names)" in that order. The end of the text
// closes an unfinished part, so a missing bracket is accepted.
Reference parseReference(std::string_view text) {
    Reference reference;
    size_t at = 0;
    while (at < text.size() && text[at] != '[' && text[at] != ':' && text[at] != '(') {
        ++at;
    }
    if (at > kMaxFieldNameLength) {
        reference.valid = false;
        return reference;
    }
    reference.name = std::string(text.substr(0, at));
    if (at < text.size() && text[at] == '[') {
        ++at;
        while (at < text.size() && text[at] != ']') {
            if (text[at] == '.') {
                ++at;
                continue;
            }
            if (!isDigit(text[at])) {
                ++at;  // not part of an item
                continue;
            }
            const uint32_t high = readNumber(text, at);
            // A lone number selects one bit, so "5" means 5:5. A colon without digits after it
            // gives a low bit of 0, so "7:" means 7:0.
            uint32_t low = high;
            if (at < text.size() && text[at] == ':') {
                ++at;
                low = readNumber(text, at);
            }
            addPiece(reference, high, low);
        }
        while (at < text.size() && text[at] != ':' && text[at] != '(') {
            ++at;  // what follows the selection, up to the flags or names, is ignored
        }
    }
    if (at < text.size() && text[at] == ':') {
        ++at;
        while (at < text.size() && text[at] != '(') {
            reference.decimal = reference.decimal || text[at] == 'd';
            reference.raw = reference.raw || text[at] == 'x';
            ++at;
        }
    }
    if (at < text.size() && text[at] == '(') {
        ++at;
        reference.hasNames = true;
        std::string name;
        while (at < text.size() && text[at] != ')') {
            if (text[at] == '|') {
                reference.names.push_back(std::move(name));
                // A moved-from string has unspecified content; clearing it gives the next name an
                // empty start.
                name.clear();
            } else {
                name.push_back(text[at]);
            }
            ++at;
        }
        // The last name has no separator after it, so it is added here, even when empty.
        // printFieldFormat relies on that trailing empty name to stay silent for values beyond the
        // list.
        reference.names.push_back(std::move(name));
    }
    return reference;
}

void compileReference(CompiledFormat& format, std::string_view text, TQX::v1::EventClass& eventClass) {
    Reference reference = parseReference(text);
    // An invalid reference or an unknown field adds nothing, while the literal text around it
    // stays in the message.
    if (!reference.valid) {
        return;
    }
    const int32_t position = eventClass.ClassFieldPosition(reference.name.c_str());
    if (position < 0) {
        return;
    }
    TQX::v1::EventFieldType* type = eventClass.ClassFieldAt(static_cast<uint32_t>(position));
    if (type == nullptr) {
        return;
    }
    const uint64_t offset = eventClass.ClassFieldOffset(static_cast<uint32_t>(position));
    // Must come before appendFieldValue, which reads the flag. Setting it for each resolved
    // reference keeps one "d" from carrying over to the next.
    format.setDecimal(reference.decimal);
    // Bit pieces or names take over the printing here, and the "d" and "x" flags then have no
    // effect. Fields that are not 1, 2, 4 or 8 bytes wide print nothing on this path.
    if (reference.hasNames || !reference.pieces.empty()) {
        const uint16_t size = type->FieldSize();
        if (size != 1 && size != 2 && size != 4 && size != 8) {
            return;
        }
        auto data = std::make_unique<FieldFormat>();
        data->pieces = std::move(reference.pieces);
        data->names = std::move(reference.names);
        format.addOperation(CompiledFormat::kPrinter, printFieldFormat, offset, size, std::move(data));
        return;
    }
    appendFieldValue(format, offset, *type, reference.raw);
}

}  // namespace

// ---- descriptions

EventDescription parseEventDescription(std::string_view description) {
    constexpr std::string_view kBlanks = " \t\n";
    EventDescription result;
    std::string pending;
    // True while the following lines still belong to the template; a blank line or another keyword
    // line ends it.
    bool displayMode = false;
    size_t start = 0;
    while (true) {
        const size_t end = description.find('\n', start);
        const std::string_view line =
            description.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A keyword counts only at the very start of a line. A second DISPLAY line replaces the
        // template gathered so far.
        if (hx::startsWith(line, "DISPLAY ")) {
            pending = std::string(trim(line.substr(8), kBlanks));
            displayMode = true;
        } else if (hx::startsWith(line, "PRIMARY KEY ")) {
            result.primaryKey = std::string(trim(line.substr(12), kBlanks));
            displayMode = false;
        } else if (hx::startsWith(line, "TAGS ")) {
            const std::string_view words = trim(line.substr(5), kBlanks);
            size_t from = 0;
            while (from <= words.size()) {
                const size_t space = words.find(' ', from);
                const std::string_view word =
                    words.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
                // Two spaces in a row give an empty word, which is skipped.
                if (!word.empty()) {
                    result.tags.emplace(word);
                }
                if (space == std::string_view::npos) {
                    break;
                }
                from = space + 1;
            }
            displayMode = false;
        } else if (displayMode) {
            // The blank line itself is dropped, and ordinary lines after it go to the text.
            if (line.empty()) {
                displayMode = false;
            } else {
                pending.push_back('\n');
                pending.append(line);
            }
        } else {
            // Testing for existing text avoids a leading newline, and so blank lines before the
            // first text vanish.
            if (!result.text.empty()) {
                result.text.push_back('\n');
            }
            result.text.append(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const size_t first = pending.find_first_not_of(kSpace);
    // A template of nothing but white space leaves display unset, so compileMessage falls back to
    // the text and the field list.
    if (first != std::string::npos) {
        result.display = pending.substr(first);
    }
    return result;
}

// ---- compiled formats

CompiledFormat::CompiledFormat() {
    current_.reserve(20);
    chunks_.reserve(10);
    operations_.reserve(10);
}

void CompiledFormat::closeLiteral() {
    // The chunk is stored even when empty: run pairs chunks with appending operations by count,
    // and leaving one out would shift all that follow.
    chunks_.push_back(std::move(current_));
    current_ = std::string();
    current_.reserve(20);
}

void CompiledFormat::addOperation(Kind kind, AppendPrinter printer, uint64_t offset, uint16_t size,
                                  std::unique_ptr<PrinterData> data) {
    closeLiteral();
    operations_.push_back({kind, -1, size, offset, printer, nullptr, std::move(data)});
}

void CompiledFormat::addInPlaceHex(InPlacePrinter printer, uint64_t offset, uint16_t width) {
    current_.append("0x");
    // An index rather than a pointer, since current_ may still reallocate and is later moved into
    // chunks_. After the literal "a=", a 2-byte field gives "a=0x0000" with position 4.
    const auto position = static_cast<int64_t>(current_.size());
    current_.append(2u * width, '0');
    operations_.push_back({kInPlaceHex, position, width, offset, nullptr, printer, nullptr});
}

void CompiledFormat::finish() {
    // Closing the last literal leaves one chunk more than there are appending operations; the flag
    // makes a further call add nothing.
    if (!finished_) {
        closeLiteral();
        finished_ = true;
    }
}

void CompiledFormat::run(TextBuffer& out, const uint8_t* record) {
    const RecordView view{record, recordSize_};
    size_t chunk = 0;
    for (const Operation& operation : operations_) {
        // In-place operations belong to the chunk not yet copied out, so their digits are filled
        // in before the next appending operation emits it. For "A 0x00000000 B " followed by a
        // string field, the number is patched first, then the chunk is appended, then the string.
        if (operation.position >= 0) {
            if (chunk < chunks_.size()) {
                // Writes into the stored chunk, so running changes the format and two threads must
                // not run the same one at once.
                operation.inPlace(chunks_[chunk].data() + operation.position, view, operation.offset, operation.size);
            }
            continue;
        }
        if (chunk < chunks_.size()) {
            out.append(chunks_[chunk]);
        }
        ++chunk;
        operation.append(out, view, operation.offset, operation.size, operation.data.get());
    }
    if (chunk < chunks_.size()) {
        out.append(chunks_[chunk]);
    }
}

// ---- field printing

void appendFieldValue(CompiledFormat& format, uint64_t offset, TQX::v1::EventFieldType& type, bool rawEnum) {
    const auto kind = static_cast<uint32_t>(type.FieldKind());
    const uint16_t size = type.FieldSize();
    constexpr auto kUnsigned = static_cast<uint32_t>(TQX::v1::EventFieldKind::UnsignedInt);
    constexpr auto kSigned = static_cast<uint32_t>(TQX::v1::EventFieldKind::SignedInt);
    constexpr auto kBool = static_cast<uint32_t>(TQX::v1::EventFieldKind::Bool);
    constexpr auto kEnum = static_cast<uint32_t>(TQX::v1::EventFieldKind::Enum);
    constexpr auto kString = static_cast<uint32_t>(TQX::v1::EventFieldKind::String);
    // Signed and unsigned fields share one path that shows the stored bits, so a one-byte -1
    // prints as "0xff".
    if (kind == kUnsigned || kind == kSigned || (kind == kEnum && rawEnum)) {
        if (size == 1 || size == 2 || size == 4 || size == 8) {
            if (format.decimal()) {
                format.addOperation(CompiledFormat::kDecimal, printDecimal, offset, size);
            } else {
                format.addInPlaceHex(printHexInPlace, offset, size);
            }
        } else {
            // Other widths, variable size included, are printed as a byte sequence.
            format.addOperation(CompiledFormat::kPrinter, printBytes, offset, size);
        }
    } else if (kind == kBool) {
        format.addOperation(CompiledFormat::kPrinter, printBool, offset, size);
    } else if (kind == kEnum) {
        auto names = std::make_unique<EnumNameMap>();
        const uint32_t count = type.EnumCount();
        for (uint32_t k = 0; k < count; ++k) {
            // A value listed twice keeps the later symbol, and a null symbol prints as empty text.
            const TQX::v1::EnumConstant constant = type.EnumAt(k);
            names->names[constant.value] = constant.symbol != nullptr ? constant.symbol : "";
        }
        format.addOperation(CompiledFormat::kPrinter, printEnum, offset, size, std::move(names));
    } else if (kind == kString) {
        format.addOperation(CompiledFormat::kPrinter, printString, offset, size);
    } else {
        format.addOperation(CompiledFormat::kPrinter, printUnsupported, offset, size);
    }
}

void compileDisplay(CompiledFormat& format, std::string_view display, TQX::v1::EventClass& eventClass,
                    bool supplemental) {
    size_t at = 0;
    while (at < display.size()) {
        const char c = display[at];
        if (c == '\n') {
            // A blank line ends the template, and neither of its two newlines is emitted.
            if (at + 1 < display.size() && display[at + 1] == '\n') {
                return;
            }
            format.appendLiteral('\n');
            if (supplemental) {
                format.appendLiteral(kIndent);
            }
            ++at;
        } else if (c == '%' && at + 1 < display.size() && display[at + 1] == '{') {
            const size_t close = display.find('}', at + 2);
            // An unclosed "%{" takes the rest of the template as its reference.
            const size_t end = close == std::string_view::npos ? display.size() : close;
            compileReference(format, display.substr(at + 2, end - (at + 2)), eventClass);
            at = close == std::string_view::npos ? display.size() : close + 1;
        } else {
            format.appendLiteral(c);
            ++at;
        }
    }
}

std::unique_ptr<CompiledFormat> compileMessage(std::string_view prefix, const EventDescription& description,
                                               TQX::v1::EventClass& eventClass, bool supplemental) {
    auto format = std::make_unique<CompiledFormat>();
    // Printers clip their reads to this size; at its default of 0 each field would look as if it
    // lay outside the record.
    format->setRecordSize(eventClass.RecordSize());
    format->appendLiteral(prefix);
    if (description.display) {
        compileDisplay(*format, *description.display, eventClass, supplemental);
    } else {
        // Without a template, the text "Bad" and a 4-byte field ADDR holding 16 give "Bad
        // ADDR=0x00000010" after the prefix.
        format->appendLiteral(description.text);
        const uint32_t count = eventClass.ClassFieldCount();
        for (uint32_t position = 0; position < count; ++position) {
            TQX::v1::EventFieldType* type = eventClass.ClassFieldAt(position);
            if (type == nullptr) {
                continue;
            }
            const char* name = type->FieldName();
            format->appendLiteral(' ');
            format->appendLiteral(name != nullptr ? name : "");
            format->appendLiteral('=');
            format->setDecimal(false);
            appendFieldValue(*format, eventClass.ClassFieldOffset(position), *type, false);
        }
    }
    // The newline has to go in before finish closes the last literal, or run would not print it.
    format->appendLiteral('\n');
    format->finish();
    return format;
}

}  // namespace archmsg
