#include "loader/IntelHexLoader.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "loader/FileInterface.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"
#include "loader/TextLines.h"

namespace {

constexpr std::uint32_t kTextFlags = 7;
constexpr std::uint32_t kTextType = 1;
constexpr std::size_t kMinimumRecord = 10;   // ':' and the shortest digits a line may hold before it is checked
constexpr std::size_t kRecordOverhead = 11;  // ':', count, offset, type and checksum

void requireCount(std::size_t count, std::size_t wanted, const char* message) {
    if (count != wanted) {
        throw ObjectLoaderError(message);
    }
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderHexType::load(FileInterface* file, ObjectLoaderRawInterface& rawSink,
                                                   bool /*verbose*/) {
    if (file == nullptr) {
        throwFileError("open");
    }
    const std::string section = extensionSectionName(file->name(), ".hex");
    const char* fileName = file->name().c_str();
    file->rewind();
    LineReader reader(*file);
    std::string line;
    int lineNumber = 0;
    bool recognized = false;
    std::uint32_t base = 0;
    std::vector<std::uint8_t> record;  // the decoded pairs of one line
    while (reader.next(line)) {
        ++lineNumber;
        if (line.find('\0') != std::string::npos) {
            throw ObjectLoaderErrorFormatNotRecognized("not an Intel Hex file");
        }
        std::string_view text = trimSpace(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') {
            continue;
        }
        if (text[0] == 'L') {
            LineReference reference;
            if (parseLineReference(text, reference)) {
                rawSink.putSourceReference(reference.address, section.c_str(), reference.fileName.c_str(),
                                           reference.lineNumber);
            } else {
                std::printf("%s:%d: warning: malformatted L-Record in Intel-Hex formated file\n", fileName, lineNumber);
            }
            continue;
        }
        if (text.size() < kMinimumRecord || text[0] != ':') {
            if (!recognized) {
                throw ObjectLoaderErrorFormatNotRecognized("not an Intel-Hex file");
            }
            std::printf("%s:%d: warning: ignoring line in Intel-Hex formated file:\n%s\n", fileName, lineNumber,
                        std::string(text).c_str());
            continue;
        }
        // One pass decodes the pairs and checks every digit.
        record.clear();
        unsigned sum = 0;
        for (std::size_t position = 1; position < text.size(); position += 2) {
            const int high = hexDigitValue(text[position]);
            const int low = position + 1 < text.size() ? hexDigitValue(text[position + 1]) : 0;
            if (high < 0 || low < 0) {
                throw ObjectLoaderError("All characters in an Intel-Hex record must be hex digits.");
            }
            const auto byte = static_cast<std::uint8_t>(high * 16 + low);
            record.push_back(byte);
            sum += byte;
        }
        if (text.size() % 2 == 0) {
            throw ObjectLoaderErrorFormatNotRecognized("Intel-Hex records must have an even number of hex digits.");
        }
        if ((sum & 0xFF) != 0) {
            std::printf("%s:%d: warning: checksum error in Intel-Hex file, should be zero instead of 0x%02x.\n",
                        fileName, lineNumber, sum & 0xFF);
        }
        const std::size_t count = record[0];
        const std::uint32_t offset = (std::uint32_t{record[1]} << 8) | record[2];
        const std::uint8_t type = record[3];
        const std::size_t held = (text.size() - kRecordOverhead) / 2;
        if (count != held) {
            std::printf("%s:%d: warning: line length and length field of Intel-Hex record differ.\n", fileName,
                        lineNumber);
            // Data beyond the line would be the checksum and invented bytes.
            if (count > held) {
                throw ObjectLoaderError("line length and length field of Intel-Hex record differ.", lineNumber);
            }
        }
        const std::uint8_t* data = record.data() + 4;
        std::uint64_t value = 0;
        for (std::size_t i = 0; type != 0 && i < count; ++i) {
            value = (value << 8) | data[i];
        }
        switch (type) {
        case 0:
            rawSink.putRawData(section.c_str(), static_cast<std::uint32_t>(base + offset), count, data, kTextFlags,
                               kTextType);
            break;
        case 1:
            requireCount(count, 0, "EOF record with non empty content field in Intel-Hex file.");
            return;
        case 2:
            requireCount(count, 2, "Length of content in a Intel-Hex extended segment address record must be 2 bytes.");
            base = static_cast<std::uint32_t>(value << 4);
            break;
        case 3:
            requireCount(count, 4, "Length of content in a Intel-Hex start segment address record must be 4 bytes.");
            rawSink.putProgramExecutionStartAddress((value >> 16) * 16 + (value & 0xFFFF));
            break;
        case 4:
            requireCount(count, 2, "Length of content in a Intel-Hex extended linear address record must be 2 bytes.");
            base = static_cast<std::uint32_t>(value << 16);
            break;
        case 5:
            requireCount(count, 4, "Length of content in a Intel-Hex start linear address record must be 4 bytes.");
            rawSink.putProgramExecutionStartAddress(value);
            break;
        default:
            std::printf("%s:%d: warning: ignoring Intel-Hex record of unknown type '%02x'.\n", fileName, lineNumber,
                        type);
            continue;
        }
        recognized = true;
    }
    if (!recognized) {
        throw ObjectLoaderErrorFormatNotRecognized("Not an Intel-Hex file");
    }
}
