#include "loader/ElfLoader.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "loader/ByteReader.h"
#include "loader/ElfDebugInfo.h"
#include "loader/FileInterface.h"
#include "loader/LoaderParameterValue.h"
#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/ObjectLoaderInterface.h"

namespace {

constexpr std::size_t kIdentSize = 16;
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kDataLittle = 1;
constexpr std::uint8_t kDataBig = 2;

constexpr std::uint32_t kShtProgbits = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint32_t kShtDynsym = 11;
constexpr std::uint32_t kShtMipsDwarf = 0x7000001E;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kSttSection = 3;
constexpr std::uint16_t kMachineWithEntryFlag = 40;
constexpr std::uint16_t kPhnumFromSection0 = 0xFFFF;
constexpr std::uint64_t kLargeSection = std::uint64_t{1} << 32;
constexpr std::uint64_t kShfCompressed = 0x800;

constexpr std::uint32_t kFlagWrite = 1;
constexpr std::uint32_t kFlagAllocate = 2;
constexpr std::uint32_t kFlagExecute = 4;
constexpr std::uint32_t kPfExecute = 1;
constexpr std::uint32_t kPfWrite = 2;

// Minimum entry sizes of the tables, by class.
struct ClassSizes {
    std::size_t fileHeader;
    std::size_t sectionHeader;
    std::size_t programHeader;
    std::size_t symbol;
};
constexpr ClassSizes kSizes32{52, 40, 32, 16};
constexpr ClassSizes kSizes64{64, 64, 56, 24};

constexpr const char* kDebugSections[] = {".debug_line",   ".debug_line_ext", ".debug_frame", ".debug_info",
                                          ".debug_abbrev", ".debug_loc",      ".debug_str",   ".debug_ranges",
                                          "dbg_syms",      "dbg_strs",        "dbg_line",     ".line"};

bool isDebugSection(std::string_view name) {
    for (const char* debug : kDebugSections) {
        if (name == debug) {
            return true;
        }
    }
    return false;
}

const char* sectionTypeName(std::uint32_t type, char (&buffer)[40]) {
    switch (type) {
    case 0:
        return "SHT_NULL";
    case 1:
        return "SHT_PROGBITS";
    case 2:
        return "SHT_SYMTAB";
    case 3:
        return "SHT_STRTAB";
    case 4:
        return "SHT_RELA";
    case 5:
        return "SHT_HASH";
    case 6:
        return "SHT_DYNAMIC";
    case 7:
        return "SHT_NOTE";
    case 8:
        return "SHT_NOBITS";
    case 9:
        return "SHT_REL";
    case 10:
        return "SHT_SHLIB";
    case 11:
        return "SHT_DYNSYM";
    case 0x70000003:
        return "SHT_ZYN_ATTR";
    case 0x7000001E:
        return "SHT_MIPS_DWARF";
    default:
        std::snprintf(buffer, sizeof buffer, "(unknown type 0x%08X)", type);
        return buffer;
    }
}

struct FileHeader {
    std::uint16_t type = 0;
    std::uint16_t machine = 0;
    std::uint32_t version = 0;
    std::uint64_t entry = 0;
    std::uint64_t phoff = 0;
    std::uint64_t shoff = 0;
    std::uint32_t flags = 0;
    std::uint16_t ehsize = 0;
    std::uint16_t phentsize = 0;
    std::uint16_t phnum = 0;
    std::uint16_t shentsize = 0;
    std::uint16_t shnum = 0;
    std::uint16_t shstrndx = 0;
};

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t addr = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
    std::uint64_t addralign = 0;
    std::uint64_t entsize = 0;
};

struct ProgramHeader {
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t paddr = 0;
    std::uint64_t filesz = 0;
    std::uint64_t memsz = 0;
    std::uint64_t align = 0;
};

struct Symbol {
    std::uint32_t name = 0;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint8_t info = 0;
    std::uint8_t other = 0;
    std::uint16_t shndx = 0;
};

// The state of one load of one ELF file.
class ElfLoad {
public:
    ElfLoad(FileInterface& file, ObjectLoaderRawInterface& sink, ObjectLoader* owner, bool verbose,
            const ObjectLoaderFormatSpecificLoaderELFType::Parameters& parameters)
        : file_(file),
          sink_(sink),
          owner_(owner),
          verbose_(verbose),
          parameters_(parameters),
          debug_(parameters, owner, verbose) {}

    void run();

private:
    std::uint64_t address(ByteReader& in) const { return is64_ ? in.u64() : in.u32(); }
    ByteReader reader(std::string_view bytes) const { return ByteReader(bytes, bigEndian_); }
    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    void readFileHeader();
    void checkHeader(bool useProgramHeader);
    SectionHeader sectionHeader(std::uint32_t index) const;
    std::string sectionData(const SectionHeader& header);
    std::string nameIn(const std::string& table, std::uint32_t offset, const char* error) const;
    bool sendZeros(const char* sectionName, std::uint64_t address, std::uint64_t size, std::uint32_t flags);
    bool zeroFillAllowed() const;

    std::size_t loadSegments();
    void declareSections();
    void loadSections(bool useProgramHeader);
    void loadSymbols(const SectionHeader& table);
    std::string symbolSectionName(std::uint16_t index);
    void debugSection(const std::string& name, const SectionHeader& section);

    FileInterface& file_;
    ObjectLoaderRawInterface& sink_;
    ObjectLoader* owner_;
    bool verbose_;
    const ObjectLoaderFormatSpecificLoaderELFType::Parameters& parameters_;

    std::uint64_t fileSize_ = 0;
    bool is64_ = false;
    bool bigEndian_ = false;
    ClassSizes sizes_ = kSizes32;
    FileHeader header_;
    std::string sectionTable_;
    std::string sectionNames_;
    std::map<std::uint16_t, std::string> nameTable_;
    bool hasLineSection_ = false;
    ElfDebugInfo debug_;
};

void ElfLoad::trace(const char* format, ...) const {
    if (!verbose_) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void ElfLoad::readFileHeader() {
    std::string bytes = readFileRange(file_, 0, sizes_.fileHeader, fileSize_);
    ByteReader in = reader(bytes);
    in.skip(kIdentSize);
    header_.type = in.u16();
    header_.machine = in.u16();
    header_.version = in.u32();
    header_.entry = address(in);
    header_.phoff = address(in);
    header_.shoff = address(in);
    header_.flags = in.u32();
    header_.ehsize = in.u16();
    header_.phentsize = in.u16();
    header_.phnum = in.u16();
    header_.shentsize = in.u16();
    header_.shnum = in.u16();
    header_.shstrndx = in.u16();
}

void ElfLoad::checkHeader(bool useProgramHeader) {
    if (header_.version != 1) {
        throw ObjectLoaderError("ELF file version must be EV_CURRENT");
    }
    // A stripped table can leave e_shentsize 0, so the table's presence is looked at first.
    if (header_.shoff == 0 || header_.shnum == 0) {
        throw ObjectLoaderError(
            "empty or no section header table found (it is optional in the file format, but required by this "
            "loader)");
    }
    if (header_.shentsize < sizes_.sectionHeader) {
        throw ObjectLoaderError("section header entry size too small");
    }
    if (header_.shstrndx == 0) {
        throw ObjectLoaderError("no section name string table found");
    }
    if (useProgramHeader && header_.phentsize < sizes_.programHeader) {
        throw ObjectLoaderError("program header entry size too small");
    }
    sectionTable_ = readFileRange(file_, header_.shoff, std::uint64_t{header_.shnum} * header_.shentsize, fileSize_);
}

SectionHeader ElfLoad::sectionHeader(std::uint32_t index) const {
    if (index >= header_.shnum) {
        throw ObjectLoaderError("invalid section header table index");
    }
    ByteReader in = reader(std::string_view(sectionTable_).substr(std::size_t{index} * header_.shentsize));
    SectionHeader section;
    section.name = in.u32();
    section.type = in.u32();
    section.flags = address(in);
    section.addr = address(in);
    section.offset = address(in);
    section.size = address(in);
    section.link = in.u32();
    section.info = in.u32();
    section.addralign = address(in);
    section.entsize = address(in);
    return section;
}

std::string ElfLoad::sectionData(const SectionHeader& header) {
    if (header.type == kShtNobits) {
        return {};
    }
    if (header.size >= kLargeSection) {
        std::printf("warning: large section (size=0x%llX >= 4GB)\n", static_cast<unsigned long long>(header.size));
    }
    return readFileRange(file_, header.offset, header.size, fileSize_);
}

std::string ElfLoad::nameIn(const std::string& table, std::uint32_t offset, const char* error) const {
    if (offset >= table.size()) {
        throw ObjectLoaderError(error);
    }
    // A name without its terminator ends at the end of the table.
    std::size_t end = table.find('\0', offset);
    return table.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

bool ElfLoad::zeroFillAllowed() const {
    switch (parameters_.loadNOBITSRegions) {
    case 0:
        return false;
    case 2:
        return header_.machine != kMachineWithEntryFlag;
    default:
        return true;
    }
}

bool ElfLoad::sendZeros(const char* sectionName, std::uint64_t address, std::uint64_t size, std::uint32_t flags) {
    if (owner_ != nullptr && &sink_ == owner_) {
        return owner_->putZeroData(sectionName, address, size, flags, kShtNobits);
    }
    // Another raw sink gets the zeros in pieces from one buffer as well.
    static const std::string zeros(std::size_t{1} << 20, '\0');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(zeros.data());
    for (std::uint64_t offset = 0; offset < size; offset += zeros.size()) {
        std::uint64_t piece = std::min<std::uint64_t>(zeros.size(), size - offset);
        sink_.putRawData(sectionName, address + offset, piece, bytes, flags, kShtNobits);
    }
    return true;
}

std::size_t ElfLoad::loadSegments() {
    trace("ELF loader: loading segments from program header table ...\n");
    std::uint64_t count = header_.phnum;
    if (header_.phnum == kPhnumFromSection0) {
        count = sectionHeader(0).info;
        trace("ELF loader: using %d program headers because e_phnum is 0xFFFF\n", static_cast<int>(count));
    }
    std::string table = readFileRange(file_, header_.phoff, count * header_.phentsize, fileSize_);
    std::vector<ProgramHeader> segments;
    for (std::uint64_t i = 0; i < count; ++i) {
        ByteReader in = reader(std::string_view(table).substr(i * header_.phentsize));
        ProgramHeader ph;
        ph.type = in.u32();
        if (is64_) {
            ph.flags = in.u32();
            ph.offset = in.u64();
            ph.vaddr = in.u64();
            ph.paddr = in.u64();
            ph.filesz = in.u64();
            ph.memsz = in.u64();
            ph.align = in.u64();
        } else {
            ph.offset = in.u32();
            ph.vaddr = in.u32();
            ph.paddr = in.u32();
            ph.filesz = in.u32();
            ph.memsz = in.u32();
            ph.flags = in.u32();
            ph.align = in.u32();
        }
        segments.push_back(ph);
    }

    bool virtualAddresses = parameters_.useVirtualAddresses == 1 || parameters_.useVirtualAddresses == 3;
    if (parameters_.useVirtualAddresses >= 2) {
        std::uint64_t physical = 0;
        std::uint64_t virtual_ = 0;
        for (const ProgramHeader& ph : segments) {
            if (ph.type == kPtLoad) {
                physical |= ph.paddr;
                virtual_ |= ph.vaddr;
            }
        }
        if (!virtualAddresses && physical == 0) {
            trace("ELF loader: using virtual addresses of program headers because physical addresses are all zero\n");
            virtualAddresses = true;
        } else if (virtualAddresses && virtual_ == 0) {
            trace("ELF loader: using physical addresses of program headers because virtual addresses are all zero\n");
            virtualAddresses = false;
        }
    }
    trace("ELF loader: finally using %s addresses of program headers\n", virtualAddresses ? "virtual" : "physical");

    std::size_t nonEmpty = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const ProgramHeader& ph = segments[i];
        if (ph.type != kPtLoad) {
            continue;
        }
        const std::uint64_t base = virtualAddresses ? ph.vaddr : ph.paddr;
        std::uint32_t flags = kFlagAllocate;
        flags |= (ph.flags & kPfWrite) ? kFlagWrite : 0;
        flags |= (ph.flags & kPfExecute) ? kFlagExecute : 0;
        if (ph.filesz != 0) {
            trace("ELF loader: loading data of segment %d from file[0x%08llX..0x%08llX] (size 0x%08llX) into "
                  "mem[0x%08llX..0x%08llX] (size 0x%08llX)\n",
                  static_cast<int>(i), static_cast<unsigned long long>(ph.offset),
                  static_cast<unsigned long long>(ph.offset + ph.filesz - 1),
                  static_cast<unsigned long long>(ph.filesz), static_cast<unsigned long long>(base),
                  static_cast<unsigned long long>(base + ph.filesz - 1), static_cast<unsigned long long>(ph.filesz));
            std::string data = readFileRange(file_, ph.offset, ph.filesz, fileSize_);
            sink_.putRawData("PT_LOAD", base, ph.filesz, reinterpret_cast<const std::uint8_t*>(data.data()), flags,
                             kShtProgbits);
        }
        if (ph.memsz > ph.filesz) {
            const std::uint64_t zeroBase = base + ph.filesz;
            const std::uint64_t zeroSize = ph.memsz - ph.filesz;
            const char* verb = zeroFillAllowed() ? "loading" : "suppressing";
            trace("ELF loader: %s zeroes of segment %d into mem[0x%08llX..0x%08llX] (size 0x%08llX)\n", verb,
                  static_cast<int>(i), static_cast<unsigned long long>(zeroBase),
                  static_cast<unsigned long long>(zeroBase + zeroSize - 1), static_cast<unsigned long long>(zeroSize));
            if (zeroFillAllowed()) {
                sendZeros("PT_LOAD", zeroBase, zeroSize, flags);
            }
        }
        if (ph.memsz != 0) {
            ++nonEmpty;
        }
    }
    return nonEmpty;
}

void ElfLoad::declareSections() {
    trace("ELF loader: first pass: declaring sections\n");
    for (std::uint32_t index = 0; index < header_.shnum; ++index) {
        SectionHeader section = sectionHeader(index);
        std::string name = nameIn(sectionNames_, section.name, "invalid section name string table index");
        nameTable_[static_cast<std::uint16_t>(index)] = name;
        hasLineSection_ = hasLineSection_ || name == ".line";
        std::string pad(name.size() < 15 ? 15 - name.size() : 0, ' ');
        trace("ELF loader: declaring section %2d (%s):%s", static_cast<int>(index), name.c_str(), pad.c_str());
        if (section.type == kShtProgbits || section.type == kShtNobits || section.type == kShtMipsDwarf) {
            trace("PROGBITS, NOBITS or MIPS_DWARF: addr=%08llX, size=%08llX\n",
                  static_cast<unsigned long long>(section.addr), static_cast<unsigned long long>(section.size));
            sink_.putRawData(name.c_str(), 0, 0, nullptr, static_cast<std::uint32_t>(section.flags), section.type);
        } else {
            trace("ignored\n");
        }
    }
}

void ElfLoad::loadSections(bool useProgramHeader) {
    trace("ELF loader: second pass: loading data and symbols and debug info from sections\n");
    for (std::uint32_t index = 0; index < header_.shnum; ++index) {
        SectionHeader section = sectionHeader(index);
        const std::string& name = nameTable_[static_cast<std::uint16_t>(index)];
        std::string pad(name.size() < 15 ? 15 - name.size() : 0, ' ');
        trace("ELF loader: considering section %2d (%s):%s", static_cast<int>(index), name.c_str(), pad.c_str());
        if (section.type == kShtSymtab || section.type == kShtDynsym) {
            loadSymbols(section);
            continue;
        }
        if (section.type != kShtProgbits && section.type != kShtNobits && section.type != kShtMipsDwarf) {
            char buffer[40];
            trace("ELF loader: section type %s ignored\n", sectionTypeName(section.type, buffer));
            continue;
        }
        trace("PROGBITS, NOBITS or MIPS_DWARF: addr=%08llX, size=%08llX\n",
              static_cast<unsigned long long>(section.addr), static_cast<unsigned long long>(section.size));
        if (isDebugSection(name)) {
            // Debug sections are never memory contents.
            debugSection(name, section);
            continue;
        }
        if (useProgramHeader) {
            trace("ELF loader: \tnot loaded because using program header table to load all data\n");
            continue;
        }
        const auto flags = static_cast<std::uint32_t>(section.flags);
        if (section.type != kShtProgbits && !zeroFillAllowed()) {
            trace("ELF loader: \tsuppressing zero data for address 0x%08llX (size=0x%08llX, flags=0x%08llX, "
                  "type=0x%08X)\n",
                  static_cast<unsigned long long>(section.addr), static_cast<unsigned long long>(section.size),
                  static_cast<unsigned long long>(section.flags), section.type);
            continue;
        }
        trace("ELF loader: \tloading raw data to address 0x%08llX (size=0x%08llX, flags=0x%08llX, type=0x%08X)\n",
              static_cast<unsigned long long>(section.addr), static_cast<unsigned long long>(section.size),
              static_cast<unsigned long long>(section.flags), section.type);
        if (section.type == kShtNobits) {
            sendZeros(name.c_str(), section.addr, section.size, flags);
            continue;
        }
        std::string data = sectionData(section);
        sink_.putRawData(name.c_str(), section.addr, section.size, reinterpret_cast<const std::uint8_t*>(data.data()),
                         flags, section.type);
    }
    trace("ELF loader: second pass: done\n");
}

void ElfLoad::debugSection(const std::string& name, const SectionHeader& section) {
    // Compressed sections and sizes beyond 32 bits are not read: such a section counts as absent.
    if ((section.flags & kShfCompressed) != 0 || section.size > 0xFFFFFFFFu) {
        return;
    }
    if (!debug_.wants(name)) {
        debug_.section(name, nullptr);
        return;
    }
    std::string data;
    if (section.type != kShtNobits && !readFileRangeIfPresent(file_, section.offset, section.size, fileSize_, data)) {
        return;  // damaged debug data never ends the load
    }
    debug_.section(name, &data);
}

std::string ElfLoad::symbolSectionName(std::uint16_t index) {
    auto found = nameTable_.find(index);
    if (found == nameTable_.end()) {
        SectionHeader section = sectionHeader(index);
        found =
            nameTable_.emplace(index, nameIn(sectionNames_, section.name, "invalid section name string table index"))
                .first;
    }
    return found->second == "<SHN_ABS>" ? std::string() : found->second;
}

void ElfLoad::loadSymbols(const SectionHeader& table) {
    trace("SYMTAB or DYNSYM: entsize=%08llX, size=%08llX\n", static_cast<unsigned long long>(table.entsize),
          static_cast<unsigned long long>(table.size));
    if (table.entsize < sizes_.symbol) {
        throw ObjectLoaderError("symbol table entries too small");
    }
    std::string symbols = sectionData(table);
    std::string strings = sectionData(sectionHeader(table.link));
    const std::uint64_t count = symbols.size() / table.entsize;
    for (std::uint64_t number = 0; number < count; ++number) {
        ByteReader in = reader(std::string_view(symbols).substr(number * table.entsize));
        Symbol symbol;
        symbol.name = in.u32();
        if (is64_) {
            symbol.info = in.u8();
            symbol.other = in.u8();
            symbol.shndx = in.u16();
            symbol.value = in.u64();
            symbol.size = in.u64();
        } else {
            symbol.value = in.u32();
            symbol.size = in.u32();
            symbol.info = in.u8();
            symbol.other = in.u8();
            symbol.shndx = in.u16();
        }
        std::string name = nameIn(strings, symbol.name, "invalid symbol name string table index");
        const std::uint32_t type = symbol.info & 15;
        const std::uint32_t binding = symbol.info >> 4;
        if (symbol.name == 0 && type != kSttSection) {
            continue;
        }
        std::string section = symbolSectionName(symbol.shndx);
        sink_.putSymbol(name.c_str(), symbol.value, symbol.size, section.c_str(), binding, type);
        debug_.symbol(number, name, symbol.value, symbol.size, type, binding);
    }
}

void ElfLoad::run() {
    fileSize_ = fileSize(file_);
    file_.rewind();
    if (fileSize_ < kIdentSize) {
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (size too small)");
    }
    unsigned char ident[kIdentSize];
    if (readExact(ident, sizeof ident, file_) != sizeof ident || ident[0] != 0x7F || ident[1] != 'E' ||
        ident[2] != 'L' || ident[3] != 'F') {
        throw ObjectLoaderErrorFormatNotRecognized("not an ELF file (no elf header found)");
    }
    if (ident[4] != kClass32 && ident[4] != kClass64) {
        throw ObjectLoaderError("ELF file class must be ELFCLASS32 or ELFCLASS64");
    }
    if (ident[5] != kDataLittle && ident[5] != kDataBig) {
        throw ObjectLoaderError("ELF data encoding must be either ELFDATA2LSB or ELFDATA2MSB");
    }
    if (ident[6] != 1) {
        throw ObjectLoaderError("ELF file version must be EV_CURRENT");
    }
    is64_ = ident[4] == kClass64;
    bigEndian_ = ident[5] == kDataBig;
    sizes_ = is64_ ? kSizes64 : kSizes32;
    readFileHeader();

    char number[24];
    sink_.putSpecificObjectInfo("ELF:class", nullptr, is64_ ? "64" : "32", 0, nullptr);
    sink_.putSpecificObjectInfo("ELF:endianness", nullptr, bigEndian_ ? "big" : "little", 0, nullptr);
    std::snprintf(number, sizeof number, "0x%08llX", static_cast<unsigned long long>(header_.type));
    sink_.putSpecificObjectInfo("ELF:type", nullptr, number, 0, nullptr);
    std::snprintf(number, sizeof number, "0x%08llX", static_cast<unsigned long long>(header_.machine));
    sink_.putSpecificObjectInfo("ELF:machine", nullptr, number, 0, nullptr);
    std::snprintf(number, sizeof number, "0x%08llX", static_cast<unsigned long long>(header_.flags));
    sink_.putSpecificObjectInfo("ELF:flags", nullptr, number, 0, nullptr);
    trace("ELF loader: %d bit, %s-endian\n", is64_ ? 64 : 32, bigEndian_ ? "big" : "little");
    trace("ELF loader: entry point: %08llX\n", static_cast<unsigned long long>(header_.entry));

    bool useProgramHeader = header_.phoff != 0 && header_.phnum != 0 && !parameters_.ignoreProgramHeader;
    checkHeader(useProgramHeader);

    if (header_.entry != 0 || (header_.machine == kMachineWithEntryFlag && (header_.flags & 2) != 0)) {
        sink_.putProgramExecutionStartAddress(header_.entry);
    }
    if (useProgramHeader && loadSegments() == 0) {
        trace("ELF loader: no nonempty program header table entry found: loading data from sections ...\n");
        useProgramHeader = false;
    }
    if (!useProgramHeader) {
        trace("ELF loader: loading data from sections ...\n");
    }

    trace("ELF loader: loading section name string table\n");
    sectionNames_ = sectionData(sectionHeader(header_.shstrndx));
    char reserved[32];
    for (std::uint32_t index = 0xFF00; index <= 0xFFFF; ++index) {
        std::snprintf(reserved, sizeof reserved, "<SHN_LORESERVE+0x%02X>", index - 0xFF00);
        nameTable_[static_cast<std::uint16_t>(index)] = reserved;
    }
    nameTable_[0] = "<SHN_UNDEF>";
    nameTable_[0xFFF1] = "<SHN_ABS>";
    nameTable_[0xFFF2] = "<SHN_COMMON>";

    debug_.begin(header_.machine, bigEndian_, is64_);
    declareSections();
    debug_.setHasLineSection(hasLineSection_);
    loadSections(useProgramHeader);
    debug_.finish(sink_);
    trace("ELF loader: done\n");
}

}  // namespace

void ObjectLoaderFormatSpecificLoaderELFType::load(FileInterface* file, ObjectLoaderRawInterface& rawSink,
                                                   bool verbose) {
    if (file == nullptr) {
        throwFileError("open");
    }
    try {
        ElfLoad(*file, rawSink, owner(), verbose, parameters_).run();
    } catch (const ByteReader::Overrun&) {
        throw ObjectLoaderError("file size does not match header information");
    }
}

void ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(const std::string& name, const std::string& value) {
    Parameters& p = parameters_;
    if (name == "localFunctionPrefix") {
        p.localFunctionPrefix = value;
        return;
    }
    if (name == "weakFunctionPrefix") {
        p.weakFunctionPrefix = value;
        return;
    }
    const std::optional<long long> number = loaderParameterNumber(value);
    auto refused = [&](const char* allowed) {
        return ObjectLoaderError("ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(\"" + name + "\", \"" +
                                 value + "\"): value must be " + allowed);
    };
    // A switch takes any number, and is on for all but 0.
    auto setSwitch = [&](bool& field) {
        if (!number) {
            throw refused("a number");
        }
        field = *number != 0;
    };
    // A choice takes only the numbers it names; a refused value leaves the previous one.
    auto choose = [&](auto& field, long long lowest, long long highest, const char* allowed) {
        if (!number || *number < lowest || *number > highest) {
            throw refused(allowed);
        }
        field = static_cast<std::remove_reference_t<decltype(field)>>(*number);
    };
    if (name == "ignoreProgramHeader") {
        setSwitch(p.ignoreProgramHeader);
    } else if (name == "useVirtualAddresses") {
        choose(p.useVirtualAddresses, 0, 3, "0, 1, 2 or 3");
    } else if (name == "loadLocalFunctionsForFunctionInfo") {
        setSwitch(p.loadLocalFunctionsForFunctionInfo);
    } else if (name == "loadWeakFunctionsForFunctionInfo") {
        setSwitch(p.loadWeakFunctionsForFunctionInfo);
    } else if (name == "putLineInfoIntoSimulator") {
        setSwitch(p.putLineInfoIntoSimulator);
    } else if (name == "tryToLoadExtLineInfo") {
        choose(p.tryToLoadExtLineInfo, Parameters::kNoExtLineShift, Parameters::kMaxExtLineShift,
               "-1 or a shift from 0 to 63");
    } else if (name == "loadDWARFDebugInfo") {
        setSwitch(p.loadDWARFDebugInfo);
    } else if (name == "loadNOBITSRegions") {
        choose(p.loadNOBITSRegions, 0, 2, "0, 1, or 2");
    } else {
        throw ObjectLoaderError(
            "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown loader parameter '" + name + "'!");
    }
}
