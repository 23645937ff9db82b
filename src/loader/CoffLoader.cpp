#include "loader/CoffLoader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "loader/ByteReader.h"
#include "loader/FileInterface.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"

namespace {

constexpr std::uint16_t kMagic = 25;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kOptionalHeaderSize = 28;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSectionNameSize = 8;
constexpr std::uint32_t kNotLoaded = 0xE12;   // bits 0x002, 0x010, 0x200, 0x400 and 0x800
constexpr std::uint32_t kNotCounted = 0xE13;  // the same and 0x001, for the size check of the headers
constexpr std::uint32_t kTextFlags = 7;
constexpr std::uint32_t kTextType = 1;
constexpr std::size_t kDumpedBytes = 8;

struct SectionHeader {
    std::string name;
    std::uint32_t paddr = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t size = 0;
    std::uint32_t scnptr = 0;
    std::uint32_t relptr = 0;
    std::uint32_t lnnoptr = 0;
    std::uint16_t nreloc = 0;
    std::uint16_t nlnno = 0;
    std::uint32_t flags = 0;
};

}  // namespace

void ObjectLoaderFormatSpecificLoaderCOFFType::load(FileInterface* file, ObjectLoaderRawInterface& rawSink,
                                                    bool verbose) {
    if (file == nullptr) {
        throwFileError("open");
    }
    const std::uint64_t size = fileSize(*file);
    file->rewind();
    if (size < kFileHeaderSize) {
        throw ObjectLoaderErrorFormatNotRecognized("not an COFF file (size too small)");
    }
    const std::string header = readFileRange(*file, 0, kFileHeaderSize, size);
    const auto first = static_cast<std::uint8_t>(header[0]);
    const auto second = static_cast<std::uint8_t>(header[1]);
    const bool littleEndian = (first | (second << 8)) == kMagic;
    if (!littleEndian && ((first << 8) | second) != kMagic) {
        throw ObjectLoaderErrorFormatNotRecognized("not a COFF file (no coff header found)");
    }
    if (verbose) {
        std::printf("target processor is 'ParthusCeva OAK'\n");
    }
    try {
        ByteReader in(header, !littleEndian);
        in.skip(2);
        const std::uint16_t sectionCount = in.u16();
        in.skip(4 + 4 + 4);  // f_timdat, f_symptr, f_nsyms
        const std::uint16_t optionalSize = in.u16();
        if (sectionCount == 0) {
            throw ObjectLoaderError("empty section header table found");
        }
        if (optionalSize != kOptionalHeaderSize) {
            throw ObjectLoaderError("optional header has invalid size");
        }
        const std::string optional = readFileRange(*file, kFileHeaderSize, kOptionalHeaderSize, size);
        ByteReader opt(optional, !littleEndian);
        opt.skip(2 + 2 + 4 + 4 + 4);  // magic, vstamp, tsize, dsize, bsize
        const std::uint32_t entry = opt.u32();
        if (entry != 0) {
            rawSink.putProgramExecutionStartAddress(entry);
        }

        const std::uint64_t tableOffset = kFileHeaderSize + kOptionalHeaderSize;
        const std::string table =
            readFileRange(*file, tableOffset, std::uint64_t{sectionCount} * kSectionHeaderSize, size);
        ByteReader sections(table, !littleEndian);
        std::vector<SectionHeader> headers;
        std::uint64_t claimed = tableOffset + table.size();
        for (std::uint16_t i = 0; i < sectionCount; ++i) {
            SectionHeader section;
            std::string_view name = sections.bytes(kSectionNameSize);
            section.name.assign(name.substr(0, name.find('\0')));
            section.paddr = sections.u32();
            section.vaddr = sections.u32();
            section.size = sections.u32();
            section.scnptr = sections.u32();
            section.relptr = sections.u32();
            section.lnnoptr = sections.u32();
            section.nreloc = sections.u16();
            section.nlnno = sections.u16();
            section.flags = sections.u32();
            if ((section.flags & kNotCounted) == 0) {
                claimed += section.size;
            }
            headers.push_back(section);
        }
        if (claimed > size) {
            throw ObjectLoaderError("file size does not match header information");
        }
        // Every section that is read must lie inside the file, before anything of the file is sent.
        for (const SectionHeader& section : headers) {
            if (section.size != 0 && (section.flags & kNotLoaded) == 0) {
                checkFileRange(*file, section.scnptr, section.size, size);
            }
        }
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const SectionHeader& section = headers[i];
            if (verbose) {
                std::printf("section %d: name=%s flags=%X addr=%x size=%X\n", static_cast<int>(i), section.name.c_str(),
                            section.flags, section.paddr, section.size);
            }
            if (section.size == 0) {
                if (verbose) {
                    std::printf("  (not loaded.)\n");
                }
                continue;
            }
            if ((section.flags & kNotLoaded) != 0) {
                continue;
            }
            const std::string data = readFileRange(*file, section.scnptr, section.size, size);
            if (verbose) {
                std::printf("  %08X:", section.paddr);
                for (std::size_t b = 0; b < kDumpedBytes && b < data.size(); ++b) {
                    std::printf(" %02x", static_cast<std::uint8_t>(data[b]));
                }
                std::printf("\n");
            }
            rawSink.putRawData(section.name.c_str(), section.paddr, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), kTextFlags, kTextType);
        }
    } catch (const ByteReader::Overrun&) {
        throw ObjectLoaderError("file size does not match header information");
    }
}
