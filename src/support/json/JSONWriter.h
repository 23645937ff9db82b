#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "support/json/JSONValue.h"

namespace hx {

// Prints a JSONValue as JSON text, compact or indented by four spaces per object level, with unsigned integers in
// decimal or as "0x" and hexadecimal. Strings and keys come out as pure ASCII (other bytes as \u00XX) and read back
// byte for byte. Doubles use the stream's precision but never its locale. The stream's format flags are kept and the
// stream is flushed once, when the outermost write returns. One thread at a time; no stream is kept between calls.
class JSONStreamWriter {
public:
    explicit JSONStreamWriter(bool hexadecimal = false, bool pretty = false)
        : pretty_(pretty), hexadecimal_(hexadecimal), separator_(pretty ? " " : "") {}

    // Appends the text of value to out. Nested values are written through this (virtual) operation too.
    virtual void write(std::ostream& out, const JSONValue& value);

    virtual ~JSONStreamWriter() = default;

protected:
    // Writes an object whose members appear in the given order, with keyValueSeparator between key and value.
    void writeMembers(std::ostream& out, const std::vector<const JSONValue::ObjectMap::value_type*>& members,
                      const std::string& keyValueSeparator);
    virtual void writeDouble(std::ostream& out, double value);
    static void writeString(std::ostream& out, const std::string& text);

    // Runs body for a value at the current depth; the outermost call restores the flags and flushes.
    template <class Body>
    void outermost(std::ostream& out, Body body);

    const std::string& separator() const { return separator_; }

private:
    void writeIndentedLine(std::ostream& out);

    bool pretty_;
    uint32_t level_ = 0;
    bool hexadecimal_;
    std::string separator_;
    uint32_t depth_ = 0;
};

// The writer of checkpoint streams: every object puts its members "component" and "version" first, key and value are
// separated by " : " even in compact output, and doubles are printed in the shortest form that reads back as the same
// value.
class JSONCheckpointWriter : public JSONStreamWriter {
public:
    using JSONStreamWriter::JSONStreamWriter;

    void write(std::ostream& out, const JSONValue& value) override;

protected:
    void writeDouble(std::ostream& out, double value) override;
};

}  // namespace hx
