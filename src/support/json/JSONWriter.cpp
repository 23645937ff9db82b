#include "support/json/JSONWriter.h"

#include <cctype>
#include <charconv>
#include <ostream>
#include <system_error>

namespace hx {
namespace {

constexpr unsigned kIndentWidth = 4;
// Enough for any double in general notation at the largest useful precision, or any 64-bit integer.
constexpr size_t kNumberBufferSize = 64;
constexpr int kMaxDoublePrecision = 40;

template <class T>
void writeInteger(std::ostream& out, T value, int base, bool upper) {
    char buffer[kNumberBufferSize];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    if (upper) {
        for (char* c = buffer; c != result.ptr; ++c) {
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
    }
    out.write(buffer, result.ptr - buffer);
}

void writeChars(std::ostream& out, const char* text, std::to_chars_result result) {
    if (result.ec == std::errc()) {
        out.write(text, result.ptr - text);
    }
}

}  // namespace

template <class Body>
void JSONStreamWriter::outermost(std::ostream& out, Body body) {
    std::ios_base::fmtflags flags = out.flags();
    ++depth_;
    try {
        body();
    } catch (...) {
        --depth_;
        out.flags(flags);
        throw;
    }
    --depth_;
    out.flags(flags);
    if (depth_ == 0) {
        out.flush();
    }
}

void JSONStreamWriter::writeString(std::ostream& out, const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
        case '\\':
            out.put('\\').put(c);
            break;
        case '\b':
            out << "\\b";
            break;
        case '\f':
            out << "\\f";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\t':
            out << "\\t";
            break;
        default:
            if (byte >= 0x20 && byte <= 0x7E) {
                out.put(c);
            } else {
                const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                out.write(escape, sizeof escape);
            }
        }
    }
    out.put('"');
}

void JSONStreamWriter::writeDouble(std::ostream& out, double value) {
    char buffer[kNumberBufferSize];
    // The stream's own choice for a double without fixed or scientific notation, but in the classic locale.
    int precision = static_cast<int>(out.precision());
    if (precision > kMaxDoublePrecision) {
        precision = kMaxDoublePrecision;
    }
    writeChars(out, buffer,
               std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision));
}

void JSONStreamWriter::writeIndentedLine(std::ostream& out) {
    out.put('\n');
    for (uint32_t i = 0; i < level_ * kIndentWidth; ++i) {
        out.put(' ');
    }
}

void JSONStreamWriter::writeMembers(std::ostream& out,
                                    const std::vector<const JSONValue::ObjectMap::value_type*>& members,
                                    const std::string& keyValueSeparator) {
    out.put('{');
    if (pretty_) {
        ++level_;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        if (pretty_) {
            writeIndentedLine(out);
        }
        writeString(out, members[i]->first);
        out << keyValueSeparator;
        write(out, members[i]->second);
        if (i + 1 < members.size()) {
            out.put(',');
        }
    }
    if (pretty_) {
        if (level_ > 0) {
            --level_;
        }
        writeIndentedLine(out);
    }
    out.put('}');
}

void JSONStreamWriter::write(std::ostream& out, const JSONValue& value) {
    outermost(out, [&] {
        switch (value.getType()) {
        case JSONValue::String:
            writeString(out, value.asString());
            break;
        case JSONValue::Unsigned:
            if (hexadecimal_) {
                out << "0x";
                writeInteger(out, value.asUint64(), 16, (out.flags() & std::ios_base::uppercase) != 0);
            } else {
                writeInteger(out, value.asUint64(), 10, false);
            }
            break;
        case JSONValue::Signed:
            writeInteger(out, value.asInt64(), 10, false);
            break;
        case JSONValue::Double:
            writeDouble(out, value.asDouble());
            break;
        case JSONValue::True:
            out << "true";
            break;
        case JSONValue::False:
            out << "false";
            break;
        case JSONValue::Null:
            out << "null";
            break;
        case JSONValue::Object: {
            std::vector<const JSONValue::ObjectMap::value_type*> members;
            members.reserve(value.size());
            for (const auto& member : value.members()) {
                members.push_back(&member);
            }
            writeMembers(out, members, separator() + ":" + separator());
            break;
        }
        case JSONValue::Array: {
            out.put('[');
            bool first = true;
            for (const JSONValue& element : value) {
                if (!first) {
                    out << ',' << separator();
                }
                first = false;
                write(out, element);
            }
            out.put(']');
            break;
        }
        default:
            break;
        }
    });
}

void JSONCheckpointWriter::write(std::ostream& out, const JSONValue& value) {
    if (value.getType() != JSONValue::Object) {
        JSONStreamWriter::write(out, value);
        return;
    }
    outermost(out, [&] {
        static constexpr const char* kLeading[] = {"component", "version"};
        const JSONValue::ObjectMap& object = value.members();
        std::vector<const JSONValue::ObjectMap::value_type*> members;
        members.reserve(object.size());
        for (const char* name : kLeading) {
            auto found = object.find(name);
            if (found != object.end()) {
                members.push_back(&*found);
            }
        }
        for (const auto& member : object) {
            if (member.first != kLeading[0] && member.first != kLeading[1]) {
                members.push_back(&member);
            }
        }
        writeMembers(out, members, " : ");
    });
}

void JSONCheckpointWriter::writeDouble(std::ostream& out, double value) {
    char buffer[kNumberBufferSize];
    // The shortest text that reads back as the same double; general notation so that 2^64 is not written as a
    // 20-digit integer that the reader would take for an unsigned integer out of range.
    writeChars(out, buffer, std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general));
}

}  // namespace hx
