#include "loader/VerilogHexLoader.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "loader/FileInterface.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"
#include "loader/TextLines.h"

namespace {

constexpr std::uint32_t kTextFlags = 7;
constexpr std::uint32_t kTextType = 1;
constexpr std::size_t kMaxWordBytes = 8;

// Removes the comments from one line, in one pass over it. inBlock carries an open block comment to the next line.
void stripComments(std::string_view line, bool& inBlock, std::string& out) {
    out.clear();
    std::size_t position = 0;
    if (inBlock) {
        std::size_t end = line.find("*/");
        if (end == std::string_view::npos) {
            return;
        }
        position = end + 2;
        inBlock = false;
    }
    while (position < line.size()) {
        std::size_t block = line.find("/*", position);
        std::size_t rest = line.find("//", position);
        if (rest != std::string_view::npos && (block == std::string_view::npos || rest < block)) {
            out.append(line.substr(position, rest - position));
            return;
        }
        if (block == std::string_view::npos) {
            out.append(line.substr(position));
            return;
        }
        out.append(line.substr(position, block - position));
        std::size_t end = line.find("*/", block + 2);
        if (end == std::string_view::npos) {
            inBlock = true;
            return;
        }
        position = end + 2;
    }
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderVerilogType::readWords(FileInterface& file, ObjectLoaderRawInterface* rawSink) {
    const std::string formatName = name();
    const unsigned base = numberBase();
    if (base != 2 && base != 16) {
        throw ObjectLoaderError("internal error; invalid number base.");
    }
    const std::string section = extensionSectionName(file.name(), ".hex");
    file.rewind();
    LineReader reader(file);
    std::string line;
    std::string text;
    bool inBlock = false;
    std::size_t wordSize = 0;
    std::uint64_t address = 0;
    std::uint64_t pendingWordAddress = 0;
    while (reader.next(line)) {
        if (line.find('\0') != std::string::npos) {
            throw ObjectLoaderErrorFormatNotRecognized("not a " + formatName + " file");
        }
        stripComments(line, inBlock, text);
        std::erase(text, '_');
        std::size_t position = 0;
        for (;;) {
            while (position < text.size() && isSpace(text[position])) {
                ++position;
            }
            if (position == text.size()) {
                break;
            }
            std::size_t end = position;
            while (end < text.size() && !isSpace(text[end])) {
                ++end;
            }
            std::string_view token(text.data() + position, end - position);
            position = end;
            const bool isAddress = token[0] == '@';
            const unsigned tokenBase = isAddress ? 16 : base;
            std::string_view digits = isAddress ? token.substr(1) : token;
            auto badNumber = [&] {
                return ObjectLoaderErrorFormatNotRecognized(formatName + (isAddress ? " addresses" : " records") +
                                                            " must be valid base-" + std::to_string(tokenBase) +
                                                            " numbers.");
            };
            const unsigned bitsPerDigit = tokenBase == 16 ? 4 : 1;
            std::uint64_t value = 0;
            for (char c : digits) {
                int digit = tokenBase == 16 ? hexDigitValue(c) : (c == '0' || c == '1') ? c - '0' : -1;
                // An address past 64 bits is no address; a data word that long is refused by its size below.
                if (digit < 0 || (isAddress && (value >> (64 - bitsPerDigit)) != 0)) {
                    throw badNumber();
                }
                value = (value << bitsPerDigit) | static_cast<unsigned>(digit);
            }
            if (isAddress) {
                if (digits.empty()) {
                    throw badNumber();
                }
                if (wordSize != 0) {
                    address = wordSize * value;
                } else {
                    pendingWordAddress = value;
                }
                continue;
            }
            const std::size_t size = tokenBase == 16 ? (digits.size() + 1) / 2 : (digits.size() + 1) / 8;
            if (wordSize != 0 && size != wordSize) {
                throw ObjectLoaderErrorFormatNotRecognized(formatName + ": word length changed; cannot continue.");
            }
            if (wordSize == 0) {
                if (size > kMaxWordBytes) {
                    throw ObjectLoaderErrorFormatNotRecognized("Not an " + formatName + "file: word size too large");
                }
                wordSize = size;
                address = size * pendingWordAddress;
            }
            std::uint8_t bytes[kMaxWordBytes];
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
            if (rawSink != nullptr) {
                rawSink->putRawData(section.c_str(), address, size, bytes, kTextFlags, kTextType);
            }
            address += size;
        }
    }
    if (wordSize == 0) {
        throw ObjectLoaderErrorFormatNotRecognized("Not an " + formatName + "file");
    }
}

void ObjectLoaderFormatSpecificLoaderVerilogType::load(FileInterface* file, ObjectLoaderRawInterface& rawSink,
                                                       bool /*verbose*/) {
    if (file == nullptr) {
        throwFileError("open");
    }
    // Every error of this format passes the file on to the next one, so nothing is sent until all of it is read.
    readWords(*file, nullptr);
    readWords(*file, &rawSink);
}
