#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct COFFSourceFile;

// One source file of the line table.
struct LineInfoSourceFile {
    std::string name;                  // a normalised path for DWARF input, the symbol name for COFF input
    std::int64_t externalNumber = -1;  // the COFF FILE symbol index or the DWARF file number; -1 when none
};

// One row of the line table.
struct LineInfoRecord {
    static constexpr std::uint8_t kIsStmt = 1;
    static constexpr std::uint8_t kBasicBlock = 2;
    static constexpr std::uint8_t kEndSequence = 4;

    std::uint64_t address = 0;
    std::uint32_t line = 0;
    std::uint16_t file = 0;  // index into the source files
    std::uint16_t column = 0;
    std::uint8_t flags = 0;
};

// One entry of a line program's file table.
struct DWARFLineFileEntry {
    std::string name;
    std::uint64_t directory = 0;
    std::uint64_t modificationTime = 0;
    std::uint64_t length = 0;
};

// The mapping from code addresses to source positions of one image, from DWARF line programs (versions 2 and 3) and
// COFF line tables. Damaged input gives fewer records; nothing throws. At most one record is kept for each byte of
// the input, so that memory stays proportional to it. Single-threaded.
class LineInfoDB {
public:
    LineInfoDB() = default;
    ~LineInfoDB() = default;
    LineInfoDB(const LineInfoDB&) = delete;
    LineInfoDB& operator=(const LineInfoDB&) = delete;

    void Clear();
    std::uint32_t FindOrAddSourceFile(const std::string& name);
    void SetSourceFileIndex(const std::string& name, std::int64_t externalNumber);
    void AddLineRecord(const LineInfoRecord& record);
    // The empty name for an index out of range.
    const std::string& GetSourceFileName(std::uint32_t index) const;
    // Orders the records by address and merges rows that repeat a position; does nothing when nothing was added.
    void Sort();

    // A COFF ".line" table: (32-bit value, 16-bit line) entries in the image's byte order.
    void LoadCOFF(const std::uint8_t* data, std::uint32_t size, bool bigEndian);
    // A COFF "dbg_line" table: (32-bit value, 2 ignored bytes, 16-bit line) entries, always big-endian; each
    // function's base line is a byte of the COFF symbol data, and the files come from the COFF source-file list.
    void LoadCOFFLine(const std::uint8_t* data, std::uint32_t size, const std::uint8_t* symbols,
                      std::uint32_t symbolsSize, bool bigEndian, const std::string& fileName,
                      const std::vector<COFFSourceFile>& sourceFiles);
    // A ".debug_line" or ".debug_line_ext" section, with the programs that the units of .debug_info name.
    void LoadDWARF(const std::uint8_t* line, std::uint32_t lineSize, const std::uint8_t* info, std::uint32_t infoSize,
                   const std::uint8_t* abbrev, std::uint32_t abbrevSize, const std::uint8_t* loc, std::uint32_t locSize,
                   const std::uint8_t* str, std::uint32_t strSize, const std::uint8_t* ranges, std::uint32_t rangesSize,
                   bool bigEndian, std::uint32_t addressSize);
    // The one line program at the start of data.
    void LoadDWARFLineProgram(const std::uint8_t* data, std::uint64_t size, bool bigEndian, std::uint32_t addressSize);

    const std::vector<LineInfoRecord>& records() const { return records_; }
    const std::vector<LineInfoSourceFile>& sourceFiles() const { return files_; }

    std::uint32_t extendedAddressShift = 0;

private:
    bool roomForRecord() const { return records_.size() < recordLimit_; }

    std::vector<LineInfoSourceFile> files_;
    std::unordered_map<std::string, std::uint32_t> fileIndex_;
    std::vector<LineInfoRecord> records_;
    bool dirty_ = false;
    std::string invalidFileName_;
    std::uint64_t recordLimit_ = 0;  // grows with the bytes of input read
};

// The normalised path of a file entry: its directory put in front of a relative name, '\' made '/', "." and ".."
// components resolved.
std::string BuildSourceFilePath(const DWARFLineFileEntry& entry, const std::vector<std::string>& directories);
