#include "loader/InFileLoader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "loader/FileInterface.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"
#include "loader/TextLines.h"

namespace {

constexpr std::uint32_t kTextFlags = 7;
constexpr std::uint32_t kTextType = 1;
constexpr std::size_t kMaxLineBytes = 128;
constexpr std::size_t kMaxTokenDigits = 8;

// A problem in one line; the load turns it into the error of its mode.
struct LineError {
    std::string message;
};

std::size_t skipSpace(std::string_view text, std::size_t position) {
    while (position < text.size() && isSpace(text[position])) {
        ++position;
    }
    return position;
}

// Reads hexadecimal digits at position into value; the number of digits read, or -1 past 64 bits.
int readHex(std::string_view text, std::size_t& position, std::uint64_t& value) {
    value = 0;
    int digits = 0;
    while (position < text.size() && isHexDigit(text[position])) {
        if ((value >> 60) != 0) {
            return -1;
        }
        value = (value << 4) | static_cast<unsigned>(hexDigitValue(text[position]));
        ++position;
        ++digits;
    }
    return digits;
}

class InLoad {
public:
    InLoad(FileInterface& file, ObjectLoaderRawInterface& sink, bool verbose)
        : file_(file), sink_(sink), verbose_(verbose) {
        std::size_t dot = file.name().rfind('.');
        section_ = dot == std::string::npos ? "<none>" : file.name().substr(dot);
    }

    void run();

private:
    std::string located(const std::string& message) const {
        return file_.name() + ":" + std::to_string(line_) + ": " + message;
    }
    // A symbol line: white space, a hexadecimal address, white space, the name. False when the line is empty.
    bool symbolLine(std::string_view text);
    void dataLine(std::string_view text, std::size_t position);
    void directive(std::string_view text);
    void flush();
    void loadSymbolFile();

    FileInterface& file_;
    ObjectLoaderRawInterface& sink_;
    bool verbose_;
    std::string section_;
    int line_ = 0;
    bool recognized_ = false;
    std::uint64_t address_ = 0;
    std::string pending_;
};

bool InLoad::symbolLine(std::string_view text) {
    std::size_t position = skipSpace(text, 0);
    if (position == text.size()) {
        return false;
    }
    std::uint64_t address = 0;
    if (readHex(text, position, address) <= 0 || position == text.size() || !isSpace(text[position])) {
        throw ObjectLoaderError(located("parse error in hex constant or malformatted line"));
    }
    // The name ends before trailing white space, so that a carriage return never becomes part of it.
    std::string name(trimTrailingSpace(text.substr(skipSpace(text, position))));
    if (name.empty()) {
        throw ObjectLoaderError(located("missing symbol name"));
    }
    if (verbose_) {
        std::printf("defining symbol '%s': 0x%08llX (section=%s)\n", name.c_str(),
                    static_cast<unsigned long long>(address), section_.c_str());
    }
    sink_.putSymbol(name.c_str(), address, 0, section_.c_str(), 0, 0);
    return true;
}

void InLoad::flush() {
    if (!pending_.empty()) {
        sink_.putRawData(section_.c_str(), address_, pending_.size(),
                         reinterpret_cast<const std::uint8_t*>(pending_.data()), kTextFlags, kTextType);
        pending_.clear();
    }
}

void InLoad::dataLine(std::string_view text, std::size_t position) {
    position = skipSpace(text, position);
    if (position == text.size()) {
        return;
    }
    if (!isHexDigit(text[position])) {
        throw LineError{"malformatted line"};
    }
    std::string bytes;
    while (position < text.size()) {
        if (bytes.size() == kMaxLineBytes) {
            // Further text after the last byte a line holds is ignored, but further data is not silently lost.
            if (isHexDigit(text[position])) {
                throw LineError{"Too much hex data in line"};
            }
            break;
        }
        std::size_t end = position;
        while (end < text.size() && !isSpace(text[end])) {
            ++end;
        }
        std::string_view token = text.substr(position, end - position);
        if (token[0] == '+' || token[0] == '-' || (token.size() > 1 && (token[1] == 'x' || token[1] == 'X'))) {
            throw LineError{"hex data should not have a leading + or - sign or have a 0x or 0X prefix."};
        }
        std::size_t digitEnd = position;
        std::uint64_t value = 0;
        int digits = readHex(text, digitEnd, value);
        if (digits <= 0 || static_cast<std::size_t>(digits) > kMaxTokenDigits || digitEnd != end) {
            throw LineError{"parse error in hex data"};
        }
        const std::size_t size = (static_cast<std::size_t>(digits) + 1) / 2;
        if (bytes.size() + size > kMaxLineBytes) {
            throw LineError{"Too much hex data in line"};
        }
        for (std::size_t i = 0; i < size; ++i) {
            bytes += static_cast<char>(value >> (8 * i));
        }
        position = skipSpace(text, end);
    }
    pending_ += bytes;
    recognized_ = true;
}

void InLoad::directive(std::string_view text) {
    std::string_view rest = text.substr(1);
    if (rest.substr(0, 5) == "start") {
        std::size_t position = skipSpace(rest, 5);
        std::uint64_t address = 0;
        if (readHex(rest, position, address) < 0) {
            throw LineError{"invalid '#' directive"};
        }
        sink_.putProgramExecutionStartAddress(address);
        recognized_ = true;
    } else if (rest.substr(0, 4) == "line") {
        // Line directives name the source of the data that follows; the loader has no use for them.
    } else if (rest.substr(0, 6) == "symbol") {
        try {
            if (!symbolLine(rest.substr(6))) {
                throw LineError{"address and symbol name missing for #symbol line"};
            }
        } catch (const ObjectLoaderError& error) {
            if (!recognized_) {
                throw ObjectLoaderErrorFormatNotRecognized("not an In file");
            }
            throw;
        }
        recognized_ = true;
    } else {
        throw LineError{"invalid '#' directive"};
    }
}

void InLoad::run() {
    if (verbose_) {
        std::printf("file '%s' contains section '%s'\n", file_.name().c_str(), section_.c_str());
    }
    if (section_ == ".sym") {
        loadSymbolFile();
        return;
    }
    const std::uint64_t size = fileSize(file_);
    file_.rewind();
    if (size < 3) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    LineReader reader(file_, "fgets");
    std::string line;
    while (reader.next(line)) {
        ++line_;
        std::string_view text = line;
        try {
            if (text.empty() || text[0] == ';') {
                continue;
            }
            if (text[0] == '#') {
                directive(text);
                continue;
            }
            std::size_t position = 0;
            if (text[0] == '@') {
                position = 1;
                std::uint64_t address = 0;
                if (readHex(text, position, address) <= 0) {
                    throw LineError{"invalid address after '@'"};
                }
                flush();
                address_ = address;
            }
            dataLine(text, position);
        } catch (const LineError& error) {
            if (!recognized_) {
                throw ObjectLoaderErrorFormatNotRecognized("not an In file");
            }
            throw ObjectLoaderError(located(error.message));
        }
    }
    if (!recognized_) {
        throw ObjectLoaderErrorFormatNotRecognized("not an In file");
    }
    flush();
}

void InLoad::loadSymbolFile() {
    if (verbose_) {
        std::printf("Loading symbol file '%s' ... \n", file_.name().c_str());
    }
    file_.rewind();
    LineReader reader(file_, "fgets");
    std::string line;
    bool defined = false;
    while (reader.next(line)) {
        ++line_;
        try {
            defined = symbolLine(trimTrailingSpace(line)) || defined;
        } catch (const ObjectLoaderError&) {
            if (!defined) {
                throw ObjectLoaderErrorFormatNotRecognized("not a 'sym' file");
            }
            throw;
        }
    }
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderInType::load(FileInterface* file, ObjectLoaderRawInterface& rawSink,
                                                  bool verbose) {
    if (file == nullptr) {
        throwFileError("open");
    }
    InLoad(*file, rawSink, verbose).run();
}
