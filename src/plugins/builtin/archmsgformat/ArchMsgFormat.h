#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace TQX::v1 {
class EventClass;
class EventFieldType;
}  // namespace TQX::v1

// The text of architectural messages: how a trace source describes its message, and the compiled form in which a
// message format turns an event record into text with a few copies and one printer per field.
namespace archmsg {

// What a trace source's description text says about its messages.
struct EventDescription {
    // The lines that are not keyword lines, joined by newlines.
    std::string text;
    // The DISPLAY template.
    std::optional<std::string> display;
    // The name of the field whose value identifies repeats.
    std::optional<std::string> primaryKey;
    // The TAGS words, as written.
    std::unordered_set<std::string> tags;
};

EventDescription parseEventDescription(std::string_view description);

// The growable text of one message; reused from message to message.
class TextBuffer {
public:
    static constexpr size_t kInitialCapacity = 1024;

    TextBuffer() { text_.reserve(kInitialCapacity); }

    void clear() { text_.clear(); }
    void append(std::string_view text) { text_.append(text); }
    void append(char c) { text_.push_back(c); }
    std::string_view view() const { return text_; }
    size_t size() const { return text_.size(); }

private:
    std::string text_;
};

// An event record with the number of bytes that may be read from it.
struct RecordView {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
};

// The data a printer gets: the field's place and size in the record, and its own settings.
struct PrinterData {
    virtual ~PrinterData() = default;
};

// Appends a field's text to the buffer.
using AppendPrinter = void (*)(TextBuffer& out, const RecordView& record, uint64_t offset, uint16_t size,
                               const PrinterData* data);
// Writes exactly 2 * size hexadecimal digits at digits.
using InPlacePrinter = void (*)(char* digits, const RecordView& record, uint64_t offset, uint16_t size);

// A message format: literal chunks and the operations that print fields between them.
class CompiledFormat {
public:
    enum Kind : uint32_t { kPrinter = 0, kInPlaceHex = 1, kDecimal = 2 };

    CompiledFormat();

    void appendLiteral(std::string_view text) { current_.append(text); }
    void appendLiteral(char c) { current_.push_back(c); }

    // An operation that appends its text; it closes the current literal as a chunk.
    void addOperation(Kind kind, AppendPrinter printer, uint64_t offset, uint16_t size,
                      std::unique_ptr<PrinterData> data = nullptr);
    // "0x" and 2 * width digits that the printer writes into the literal itself.
    void addInPlaceHex(InPlacePrinter printer, uint64_t offset, uint16_t width);
    // Closes the last literal.
    void finish();

    // The byte count of the records this format reads; nothing beyond it is read.
    void setRecordSize(uint64_t size) { recordSize_ = size; }
    uint64_t recordSize() const { return recordSize_; }

    bool decimal() const { return decimal_; }
    void setDecimal(bool decimal) { decimal_ = decimal; }

    // Appends the message of record to out.
    void run(TextBuffer& out, const uint8_t* record);

private:
    struct Operation {
        Kind kind;
        int64_t position;  // in the chunk, for in-place operations; else -1
        uint16_t size;
        uint64_t offset;
        AppendPrinter append;
        InPlacePrinter inPlace;
        std::unique_ptr<PrinterData> data;
    };

    void closeLiteral();

    std::string current_;
    std::vector<std::string> chunks_;
    std::vector<Operation> operations_;
    bool finished_ = false;
    bool decimal_ = false;
    uint64_t recordSize_ = 0;
};

// Adds the default printing of the field of type at offset; rawEnum prints an enumeration as a number.
void appendFieldValue(CompiledFormat& format, uint64_t offset, TQX::v1::EventFieldType& type, bool rawEnum);

// Compiles a DISPLAY template against the fields of eventClass; a supplemental message indents every line it adds.
void compileDisplay(CompiledFormat& format, std::string_view display, TQX::v1::EventClass& eventClass,
                    bool supplemental);

// The whole message of a source: prefix, then the display or the description text and every field of the class,
// then a newline. The result is finished and bound to the class's record size.
std::unique_ptr<CompiledFormat> compileMessage(std::string_view prefix, const EventDescription& description,
                                               TQX::v1::EventClass& eventClass, bool supplemental);

}  // namespace archmsg
