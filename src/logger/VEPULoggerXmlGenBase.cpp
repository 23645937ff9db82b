#include "logger/VEPULoggerXmlGenBase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include "logger/LogFileNames.h"
#include "os/ErrorText.h"
#include "os/LocalTime.h"
#include "os/Platform.h"
#include "os/Process.h"
#include "os/System.h"

namespace VEPU2Logger {
namespace {

// The file is written in pieces no larger than this while a large transfer is logged.
constexpr size_t kSpillSize = 64 * 1024;
constexpr size_t kHostNameLimit = 255;
constexpr uint64_t kTicksPerSecond = 10'000'000;  // elapsed times count 100 ns units

constexpr std::array<const char*, 12> kStatusNames = {
    "VEPU_STATUS_OK",
    "VEPU_STATUS_GeneralError",
    "VEPU_STATUS_UnknownCommand",
    "VEPU_STATUS_IllegalArgument",
    "VEPU_STATUS_CmdNotSupported",
    "VEPU_STATUS_ArgNotSupported",
    "VEPU_STATUS_InsufficientResources",
    "VEPU_STATUS_TargetNotResponding",
    "VEPU_STATUS_TargetBusy",
    "VEPU_STATUS_BufferSize",
    "VEPU_STATUS_SecurityViolation",
    "VEPU_STATUS_PermissionDenied",
};

bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

char cleanNameChar(unsigned char c, bool first) {
    if (isLetter(c) || c == '_') {
        return static_cast<char>(c);
    }
    if (!first && (isDigit(c) || c == '-' || c == '.')) {
        return static_cast<char>(c);
    }
    return '_';
}

// Appends the clean form of an element name (see cleanElementName) to out.
void appendCleanName(std::string& out, std::string_view name) {
    if (name.empty()) {
        out.append("emptyIdent");
        return;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        out.push_back(cleanNameChar(static_cast<unsigned char>(name[i]), i == 0));
    }
}

std::string_view lastPathComponent(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string localTimeAttribute() {
    const std::optional<std::tm> local = os::localTime(std::time(nullptr));
    if (!local) {
        return "*";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local->tm_year + 1900, local->tm_mon + 1,
                  local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
    return text;
}

std::string hostNameAttribute() {
    const std::optional<std::string> name = os::hostName();
    if (!name || name->empty() || name->size() >= kHostNameLimit) {
        return "*";
    }
    return *name;
}

}  // namespace

std::string cleanElementName(std::string_view name) {
    if (name.empty()) {
        return "emptyIdent";
    }
    std::string clean(name.size(), '_');
    for (size_t i = 0; i < name.size(); ++i) {
        clean[i] = cleanNameChar(static_cast<unsigned char>(name[i]), i == 0);
    }
    return clean;
}

VEPULoggerXmlGenBase::VEPULoggerXmlGenBase(std::string logName, std::string interfaceVersion)
    : logName_(std::move(logName)), interfaceVersion_(std::move(interfaceVersion)) {
    buffer_.reserve(kSpillSize * 2);
}

VEPULoggerXmlGenBase::~VEPULoggerXmlGenBase() {
    if (file_.is_open()) {
        writeOut();
        file_.close();
    }
}

void VEPULoggerXmlGenBase::setWriteTail(bool enabled) {
    tailEnabled_ = enabled;
}

void VEPULoggerXmlGenBase::openLog() {
    callCount_ = 0;
    depth_ = 0;
    const std::string base = logName_ + "-" + std::to_string(os::processId());
    if (!file_.is_open()) {
        fileName_ = claimLogFileName(base);
        errno = 0;
        file_.open(fileName_, std::ios::out | std::ios::binary | std::ios::trunc);
        const int error = errno;
        if (!file_) {
            std::cerr << "VEPULogger: Unable to open logfile \"" << fileName_ << "\"." << std::endl;
            if (error != 0) {
                std::cerr << "    Error given by OS: " << os::errorText(error) << std::endl;
            }
        }
        fileUsable_ = static_cast<bool>(file_);
        buffer_.clear();
        bufferStart_ = fileEnd_ = 0;
        seekBeforeWrite_ = false;
    }
    rootName_ = cleanElementName(std::string(lastPathComponent(logName_)) + "-" + std::to_string(os::processId()));
    rootEndTag_ = "</" + rootName_ + ">";
    rootEndTag_ += os::kLineEnd;

    put(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    putLineEnd();
    put("<");
    put(rootName_);
    putLineEnd();
    startTime_ = std::chrono::steady_clock::now();
    writeAttribute("time", localTimeAttribute());
    putLineEnd();
    writeAttribute("VEPU_version", interfaceVersion_);
    putLineEnd();
    put(" hostname=\"");
    putEscaped(hostNameAttribute());
    put("\"");
    putLineEnd();
    writeAttribute("OS", os::kSystemName);
    put(">");
    putLineEnd();
    depth_ = 1;
    writeTail(true, "");
}

void VEPULoggerXmlGenBase::finishLog() {
    if (tailEnabled_) {
        // During a call the tail is that call's end-tag line: it stays, and the root end tag follows it.
        moveTo(tailText_ == rootEndTag_ ? tailPosition_ : tailPosition_ + tailText_.size());
        writeTail(true, "");
    }
    writeOut();
    if (file_.is_open()) {
        file_.close();
    }
    fileUsable_ = false;
}

void VEPULoggerXmlGenBase::writeTail(bool final, std::string_view name) {
    if (!tailEnabled_) {
        return;
    }
    tailPosition_ = position();
    if (final) {
        tailText_ = rootEndTag_;
    } else {
        tailText_ = "    </";
        appendCleanName(tailText_, name);
        tailText_ += ">";
        tailText_ += os::kLineEnd;
    }
    put(tailText_);
    // A shorter tail than the text it replaces would leave that text's end behind: blank it out.
    if (position() < fileEnd_) {
        buffer_.append(static_cast<size_t>(fileEnd_ - position()), ' ');
    }
    flushFile();
}

void VEPULoggerXmlGenBase::interruptCall(std::string_view name) {
    if (tailEnabled_) {
        // A call's end-tag line stays in the file; what follows it is blanks at most.
        moveTo(tailText_ == rootEndTag_ ? tailPosition_ : tailPosition_ + tailText_.size());
    }
    if (depth_ > 1) {
        if (tailEnabled_) {
            --depth_;
        } else {
            writeTag(currentCallName_, false, true);
        }
        scratch_ = "Call ";
        scratch_ += std::to_string(callCount_);
        scratch_ += " (\"";
        appendCleanName(scratch_, currentCallName_);
        scratch_ += "\") interrupted";
        writeComment(scratch_);
    }
    currentCallName_ = name;
    callOpen_ = true;
}

std::string_view VEPULoggerXmlGenBase::continueCall(uint32_t number, std::string_view name) {
    if (tailEnabled_) {
        moveTo(tailPosition_);
    }
    if (!(number == callCount_ && callOpen_)) {
        if (callOpen_) {
            writeTag(currentCallName_, false, true);
        }
        if (number != callCount_) {
            scratch_ = "Continuing call ";
            scratch_ += std::to_string(number);
            scratch_ += " (\"";
            appendCleanName(scratch_, name);
            scratch_ += "\")";
            writeComment(scratch_);
        }
        writeIndent(true);
        put("<");
        putCleanName(name);
        writeAttribute("call_num", number);
        put(">");
        putLineEnd();
        ++depth_;
    }
    writeElapsedTime("return_time", true);
    callOpen_ = false;
    return name;
}

void VEPULoggerXmlGenBase::writeElapsedTime(std::string_view name, bool asElement) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startTime_);
    const uint64_t ticks = static_cast<uint64_t>(elapsed.count()) / 100;
    char text[48];
    std::snprintf(text, sizeof text, "%u.%06u s", static_cast<unsigned>(static_cast<uint32_t>(ticks / kTicksPerSecond)),
                  static_cast<unsigned>((ticks % kTicksPerSecond) / 10));
    if (asElement) {
        writeIndent(true);
        put("<");
        put(name);
        put(">");
        putEscaped(text);
        put("</");
        put(name);
        put(">");
        putLineEnd();
    } else {
        writeIndent(false);
        writeAttribute(name, text);
    }
}

void VEPULoggerXmlGenBase::writeTag(std::string_view name, bool open, bool newline) {
    writeIndent(open);
    put(open ? "<" : "</");
    putCleanName(name);
    put(">");
    if (open) {
        ++depth_;
    } else if (depth_ > 0) {
        --depth_;
    }
    if (newline) {
        putLineEnd();
    }
}

void VEPULoggerXmlGenBase::openCallElement(std::string_view name) {
    put("    <");
    putCleanName(name);
    writeAttribute("call_num", callCount_);
    writeElapsedTime("call_time", false);
    put(">");
    putLineEnd();
    ++depth_;
}

void VEPULoggerXmlGenBase::writeEndTag(std::string_view name) {
    put("</");
    putCleanName(name);
    put(">");
    if (depth_ > 0) {
        --depth_;
    }
    putLineEnd();
}

void VEPULoggerXmlGenBase::writeIndent(bool opening) {
    const uint32_t levels = opening ? depth_ : (depth_ > 0 ? depth_ - 1 : 0);
    for (uint32_t i = 0; i < levels; ++i) {
        put("    ");
    }
}

void VEPULoggerXmlGenBase::writeNull(std::string_view name) {
    openValue(name);
    put("NULL");
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writePointer(std::string_view name, const void* value) {
    if (value == nullptr) {
        writeNull(name);
        return;
    }
    writeHex(name, reinterpret_cast<uintptr_t>(value), 16);
}

void VEPULoggerXmlGenBase::nextCallNumber() {
    ++callCount_;
}

uint32_t VEPULoggerXmlGenBase::getCallNumber() const {
    return callCount_;
}

void VEPULoggerXmlGenBase::writeUInt(std::string_view name, uint64_t value) {
    openValue(name);
    putDecimal(value);
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeUIntPtr(std::string_view name, const uint32_t* value) {
    if (value == nullptr) {
        writeNull(name);
    } else {
        writeUInt(name, *value);
    }
}

void VEPULoggerXmlGenBase::writeBool(std::string_view name, bool value) {
    openValue(name);
    put(value ? "true" : "false");
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeBoolPtr(std::string_view name, const bool* value) {
    if (value == nullptr) {
        writeNull(name);
    } else {
        writeBool(name, *value);
    }
}

void VEPULoggerXmlGenBase::writeBoolArray(std::string_view name, const bool* values, uint32_t count) {
    openContainer(name);
    if (values == nullptr) {
        writeNull("bool_array");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeBool("bool_array", values[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeString(std::string_view name, std::string_view text) {
    openValue(name);
    putEscaped(text);
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeCString(std::string_view name, const char* text) {
    if (text == nullptr) {
        writeNull(name);
    } else {
        writeString(name, text);
    }
}

void VEPULoggerXmlGenBase::writeCString(std::string_view name, const char* buffer, uint64_t length) {
    if (buffer == nullptr) {
        writeNull(name);
        return;
    }
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\0', static_cast<size_t>(length)));
    writeString(name, std::string_view(
                          buffer, end != nullptr ? static_cast<size_t>(end - buffer) : static_cast<size_t>(length)));
}

void VEPULoggerXmlGenBase::writeCharArray(std::string_view name, const char* chars, uint32_t count) {
    openContainer(name);
    if (chars == nullptr) {
        writeNull("string");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            writeString(name, std::string_view(chars + i, 1));
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeHex(std::string_view name, uint64_t value, unsigned digits) {
    openValue(name);
    put("0x");
    putHex(value, digits);
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeValue128(std::string_view name, const uint8_t* bytes16) {
    openValue(name);
    for (int i = 15; i >= 0; --i) {
        putHex(bytes16[i], 2);
        if (i % 4 == 0) {
            put(" ");
        }
    }
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeUInt32Array(std::string_view name, const uint32_t* values, uint32_t count, bool hex) {
    openContainer(name);
    if (values == nullptr) {
        writeNull(name);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            hex ? writeHex("value", values[i], 8) : writeUInt("value", values[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeUInt64Array(std::string_view name, const uint64_t* values, uint32_t count, bool hex) {
    openContainer(name);
    if (values == nullptr) {
        writeNull("int");
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            hex ? writeHex("int", values[i], 16) : writeUInt("int", values[i]);
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeByteArray(std::string_view name, const uint8_t* bytes, uint32_t count, bool hex) {
    openContainer(name);
    if (bytes == nullptr) {
        writeNull(name);
    } else {
        // One line per byte, of which only the digits differ: compose the rest once.
        static constexpr char kHexDigits[] = "0123456789abcdef";
        const size_t start = buffer_.size();
        writeIndent(true);
        put(hex ? "<value>0x" : "<value>");
        const size_t prefixLength = buffer_.size() - start;
        scratch_.assign(buffer_, start, prefixLength);
        buffer_.resize(start);
        for (uint32_t i = 0; i < count; ++i) {
            buffer_.append(scratch_);
            if (hex) {
                buffer_.push_back(kHexDigits[bytes[i] >> 4]);
                buffer_.push_back(kHexDigits[bytes[i] & 0xF]);
            } else {
                putDecimal(bytes[i]);
            }
            put("</value>");
            putLineEnd();
            spillIfLarge();
        }
    }
    closeContainer(name);
}

void VEPULoggerXmlGenBase::writeReturnStatus(std::string_view name, uint32_t status) {
    writeEnumeration(name, status, kStatusNames, "Invalid return type: 0x");
}

void VEPULoggerXmlGenBase::writeEnumeration(std::string_view name, uint32_t value, const char* const* names,
                                            size_t count, std::string_view fallback, std::string_view suffix) {
    openValue(name);
    if (value < count && names[value] != nullptr) {
        put(names[value]);
    } else {
        put(fallback);
        putHex(value, 1);
        putEscaped(suffix);
    }
    writeEndTag(name);
}

void VEPULoggerXmlGenBase::writeAttribute(std::string_view name, std::string_view value) {
    put(" ");
    put(name);
    put("=\"");
    put(value);
    put("\"");
}

void VEPULoggerXmlGenBase::writeAttribute(std::string_view name, uint64_t value) {
    put(" ");
    put(name);
    put("=\"");
    putDecimal(value);
    put("\"");
}

void VEPULoggerXmlGenBase::writeComment(std::string_view text) {
    writeIndent(false);
    putLineEnd();
    put("<!-- ");
    // A comment may not hold "--".
    for (size_t i = 0; i < text.size(); ++i) {
        buffer_.push_back(text[i] == '-' && i > 0 && text[i - 1] == '-' ? '_' : text[i]);
    }
    put(" -->");
    putLineEnd();
    putLineEnd();
    flushFile();
}

void VEPULoggerXmlGenBase::put(std::string_view text) {
    buffer_.append(text);
}

void VEPULoggerXmlGenBase::putLineEnd() {
    buffer_.append(os::kLineEnd);
}

void VEPULoggerXmlGenBase::putDecimal(uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, result.ptr);
}

void VEPULoggerXmlGenBase::putHex(uint64_t value, unsigned digits) {
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value, 16);
    const size_t length = static_cast<size_t>(result.ptr - text);
    if (length < digits) {
        buffer_.append(digits - length, '0');
    }
    buffer_.append(text, result.ptr);
}

void VEPULoggerXmlGenBase::putCleanName(std::string_view name) {
    appendCleanName(buffer_, name);
}

void VEPULoggerXmlGenBase::putEscaped(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            buffer_.append("&quot;");
            break;
        case '&':
            buffer_.append("&amp;");
            break;
        case '\'':
            buffer_.append("&apos;");
            break;
        case '<':
            buffer_.append("&lt;");
            break;
        case '>':
            buffer_.append("&gt;");
            break;
        default:
            if (c >= 0x20 && c <= 0x7E) {
                buffer_.push_back(ch);
            } else {
                const char escaped[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
                buffer_.append(escaped, sizeof escaped);
            }
        }
    }
}

void VEPULoggerXmlGenBase::moveTo(uint64_t target) {
    if (target >= bufferStart_ && target <= position()) {
        buffer_.resize(static_cast<size_t>(target - bufferStart_));
        return;
    }
    writeOut();
    bufferStart_ = target;
    seekBeforeWrite_ = true;
}

void VEPULoggerXmlGenBase::spillIfLarge() {
    if (buffer_.size() >= kSpillSize) {
        writeOut();
    }
}

void VEPULoggerXmlGenBase::writeOut() {
    if (buffer_.empty()) {
        return;
    }
    if (fileUsable_) {
        if (seekBeforeWrite_) {
            file_.seekp(static_cast<std::streamoff>(bufferStart_));
        }
        file_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    }
    seekBeforeWrite_ = false;
    bufferStart_ += buffer_.size();
    fileEnd_ = std::max(fileEnd_, bufferStart_);
    buffer_.clear();
}

void VEPULoggerXmlGenBase::flushFile() {
    // The tail is written where the buffer begins: the one seek of this flush, if any.
    writeOut();
    if (fileUsable_) {
        file_.flush();
    }
}

}  // namespace VEPU2Logger
