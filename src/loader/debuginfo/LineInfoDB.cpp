/*
 * Builds a table that maps addresses to source files and lines, from COFF line entries or from
 * DWARF line programs. File names are stored once in files_, with fileIndex_ as the lookup, and
 * records refer to them by position. The loaders append records in input order and leave the table
 * dirty; Sort() then orders it by address and drops redundant rows. LoadDWARF() starts from an
 * empty database, while the COFF loaders add to what is there. The loaders derive recordLimit_
 * from the input size before they add rows.
 */
#include "loader/debuginfo/LineInfoDB.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "loader/debuginfo/COFFDebugSymbolsDB.h"
#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DwarfReader.h"

namespace {

constexpr std::size_t kMinimumProgram = 16;
constexpr std::uint32_t kLength64 = 0xFFFFFFFF;
constexpr std::size_t kCoffEntry = 6;
// Marks a file entry that has not joined the database yet; in a line program only entry 0 starts
// this way.
constexpr std::uint32_t kUnresolvedFile = 0xFFFFFFFF;
constexpr const char* kInvalidSourceFile = "<invalid source file>";

enum StandardOpcode : std::uint8_t {
    kExtended = 0,
    kCopy = 1,
    kAdvancePc = 2,
    kAdvanceLine = 3,
    kSetFile = 4,
    kSetColumn = 5,
    kNegateStmt = 6,
    kSetBasicBlock = 7,
    kConstAddPc = 8,
    kFixedAdvancePc = 9,
    kSetPrologueEnd = 10,
    kSetEpilogueBegin = 11,
    kSetIsa = 12,
};

enum ExtendedOpcode : std::uint8_t {
    kEndSequence = 1,
    kSetAddress = 2,
    kDefineFile = 3,
};

// Leaves the address out on purpose, since Sort() uses this to find neighbours that differ in
// nothing else. The end flag takes part, so an end marker is not merged into an ordinary row.
bool samePosition(const LineInfoRecord& a, const LineInfoRecord& b) {
    constexpr std::uint8_t kMeaningful =
        LineInfoRecord::kIsStmt | LineInfoRecord::kBasicBlock | LineInfoRecord::kEndSequence;
    return a.file == b.file && a.line == b.line && a.column == b.column &&
           (a.flags & kMeaningful) == (b.flags & kMeaningful);
}

bool validAddressSize(std::uint64_t size) {
    return size == 2 || size == 4 || size == 8;
}

}  // namespace

void LineInfoDB::Clear() {
    files_.clear();
    fileIndex_.clear();
    records_.clear();
    dirty_ = false;
    extendedAddressShift = 0;
    recordLimit_ = 0;
}

std::uint32_t LineInfoDB::FindOrAddSourceFile(const std::string& name) {
    // The size is taken before the new file is pushed, so it is the position the file will get.
    // For a known name emplace changes nothing and the old position is returned.
    auto [found, added] = fileIndex_.emplace(name, static_cast<std::uint32_t>(files_.size()));
    if (added) {
        files_.push_back(LineInfoSourceFile{name, -1});
    }
    return found->second;
}

void LineInfoDB::SetSourceFileIndex(const std::string& name, std::int64_t externalNumber) {
    // A name set twice keeps the last number, as happens when two line programs list the same path
    // at different positions.
    files_[FindOrAddSourceFile(name)].externalNumber = externalNumber;
}

void LineInfoDB::AddLineRecord(const LineInfoRecord& record) {
    records_.push_back(record);
    dirty_ = true;
}

const std::string& LineInfoDB::GetSourceFileName(std::uint32_t index) const {
    return index < files_.size() ? files_[index].name : invalidFileName_;
}

void LineInfoDB::Sort() {
    if (!dirty_) {
        return;
    }
    // Stability matters: records with equal addresses stay in load order, and the merge below
    // depends on which of them comes first.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const LineInfoRecord& a, const LineInfoRecord& b) { return a.address < b.address; });
    std::vector<LineInfoRecord> merged;
    merged.reserve(records_.size());
    for (const LineInfoRecord& record : records_) {
        if (merged.empty()) {
            merged.push_back(record);
            continue;
        }
        LineInfoRecord& kept = merged.back();
        if (samePosition(record, kept)) {
            continue;
        }
        const bool keptEnds = (kept.flags & LineInfoRecord::kEndSequence) != 0;
        const bool recordEnds = (record.flags & LineInfoRecord::kEndSequence) != 0;
        // Where one sequence ends at the address at which another begins, the starting row
        // replaces the end marker, so the address belongs to the code that follows.
        if (record.address == kept.address && keptEnds && !recordEnds) {
            kept = record;
        } else {
            merged.push_back(record);
        }
    }
    records_ = std::move(merged);
    dirty_ = false;
}

void LineInfoDB::LoadCOFF(const std::uint8_t* data, std::uint32_t size, bool bigEndian) {
    // The extra one leaves space for the closing record, which is added without asking
    // roomForRecord().
    recordLimit_ += size + 1;
    DwarfReader in(data, data + (data != nullptr ? size : 0), bigEndian);
    std::int64_t current = 0;
    std::uint32_t lastValue = 0;
    std::uint16_t lastLine = 0;
    // The division drops an incomplete last entry: 20 bytes hold 3 entries.
    const std::uint32_t entries = data != nullptr ? size / kCoffEntry : 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint32_t value = in.u32();
        const std::uint16_t line = in.u16();
        lastValue = value;
        lastLine = line;
        if (line == 0) {
            current = -1;
            for (std::size_t f = 0; f < files_.size(); ++f) {
                // The value widens as unsigned, so 0xFFFFFFFF does not match the -1 of files that
                // have no number.
                if (files_[f].externalNumber == static_cast<std::int64_t>(value)) {
                    current = static_cast<std::int64_t>(f);
                    break;
                }
            }
            if (current < 0) {
                std::printf("LineInfoDB::LoadCOFF() error: at offset 0x%016" PRIx64
                            " cannot determine source file index for COFF file index %d\n",
                            std::uint64_t{i} * kCoffEntry, static_cast<int>(value));
            }
            continue;
        }
        // After a file number that was not found, current is -1 and lines are dropped silently
        // until another file entry succeeds.
        if (current >= 0 && static_cast<std::uint64_t>(current) < files_.size()) {
            if (roomForRecord()) {
                AddLineRecord({value, line, static_cast<std::uint16_t>(current), 0, LineInfoRecord::kIsStmt});
            }
        } else if (current != -1) {
            // Reached only when no file is registered and no file entry has been seen, with
            // current still at its starting 0.
            std::printf("LineInfoDB::LoadCOFF(): error: srcfileIdx (%d) out of range (max %d)\n",
                        static_cast<int>(current), static_cast<int>(files_.size()));
        }
    }
    // The end marker gives the last row an upper bound. It is added even when there are no
    // entries. Without a current file it carries 0xFFFF as its file.
    AddLineRecord({static_cast<std::uint32_t>(lastValue + 4), lastLine,
                   static_cast<std::uint16_t>(current < 0 ? 0xFFFF : current), 0,
                   LineInfoRecord::kIsStmt | LineInfoRecord::kEndSequence});
}

void LineInfoDB::LoadCOFFLine(const std::uint8_t* data, std::uint32_t size, const std::uint8_t* symbols,
                              std::uint32_t symbolsSize, bool /*bigEndian*/, const std::string& /*fileName*/,
                              const std::vector<COFFSourceFile>& sourceFiles) {
    constexpr std::size_t kEntry = 8;
    constexpr std::uint64_t kBaseLineOffset = 47;
    if (data == nullptr) {
        return;
    }
    recordLimit_ += size;
    std::size_t fileIndex = 0;
    // Without a source-file list the records name the empty file.
    auto resolve = [&] {
        return FindOrAddSourceFile(sourceFiles.empty() ? std::string() : sourceFiles[fileIndex].name);
    };
    std::uint32_t current = resolve();
    std::uint32_t baseLine = 0;
    std::uint32_t previousFunction = 0;
    DwarfReader in(data, data + size, true);
    for (std::uint32_t i = 0; i < size / kEntry; ++i) {
        const std::uint32_t value = in.u32();
        in.skip(2);
        const std::uint16_t line = in.u16();
        if (line == 0) {
            // Function offsets grow within one source file, so a drop means the next file has
            // begun: after 18 and 90, an offset of 36 moves on. At the last file the index stays
            // put.
            if (value < previousFunction && fileIndex + 1 < sourceFiles.size()) {
                ++fileIndex;
                current = resolve();
            }
            previousFunction = value;
            // The sum is formed in 64 bits so that it cannot wrap around and pass the bound check
            // below.
            const std::uint64_t position =
                (sourceFiles.empty() ? 0 : std::uint64_t{sourceFiles[fileIndex].position}) + kBaseLineOffset + value;
            baseLine = symbols != nullptr && position < symbolsSize ? symbols[position] : 0;
            continue;
        }
        if (roomForRecord()) {
            // The 32-bit address is sign-extended: 0x80001000 becomes 0xFFFFFFFF80001000.
            const auto address =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
            AddLineRecord(
                {address, baseLine + line - 1, static_cast<std::uint16_t>(current), 0, LineInfoRecord::kIsStmt});
        }
    }
}

void LineInfoDB::LoadDWARF(const std::uint8_t* line, std::uint32_t lineSize, const std::uint8_t* info,
                           std::uint32_t infoSize, const std::uint8_t* abbrev, std::uint32_t abbrevSize,
                           const std::uint8_t* loc, std::uint32_t locSize, const std::uint8_t* str,
                           std::uint32_t strSize, const std::uint8_t* ranges, std::uint32_t rangesSize, bool bigEndian,
                           std::uint32_t addressSize) {
    Clear();
    if (line == nullptr) {
        return;
    }
    recordLimit_ = lineSize;
    // The tree serves only to find where the units' line programs start; it is dropped when
    // loading ends.
    DWARFInfoDB tree;
    tree.LoadDWARF(info, infoSize, abbrev, abbrevSize, loc, locSize, str, strSize, ranges, rangesSize, bigEndian,
                   addressSize);
    // Many units may name one program; each is run once.
    std::set<std::uint32_t> run;
    for (DebugInfoDB::DWARFInfoTreeNode* unit : tree.root().GetChildren()) {
        const std::uint32_t offset = unit->GetStmtList();
        // The insertion comes last in the test, so run holds only offsets that lie inside the
        // section.
        if (offset != DebugInfoDB::kNoValue && offset < lineSize && run.insert(offset).second) {
            LoadDWARFLineProgram(line + offset, lineSize - offset, bigEndian, addressSize);
        }
    }
    // No unit gave a usable offset, so the program at the start of the section is tried instead.
    if (run.empty()) {
        LoadDWARFLineProgram(line, lineSize, bigEndian, addressSize);
    }
}

// Runs one line program in three steps: check the header, load the directory and file tables, then
// execute the opcodes on a row state that is copied out as records. A header that fails its checks
// adds no file or row. A program that breaks off later keeps the rows it has already produced.
void LineInfoDB::LoadDWARFLineProgram(const std::uint8_t* data, std::uint64_t size, bool bigEndian,
                                      std::uint32_t addressSize) {
    if (data == nullptr || size < kMinimumProgram) {
        return;
    }
    // Called from LoadDWARF(), this keeps the limit of the whole section; called directly, it uses
    // this program's size. A row costs at least one opcode byte, so a byte count leaves enough
    // room for one program.
    recordLimit_ = std::max(recordLimit_, size);
    DwarfReader in(data, data + size, bigEndian);
    std::uint64_t unitLength = in.u32();
    const bool form64 = unitLength == kLength64;
    if (form64) {
        unitLength = in.u64();
    }
    if (unitLength > in.remaining()) {
        return;
    }
    DwarfReader unit = in.sub(unitLength);
    const std::uint16_t version = unit.u16();
    const std::uint64_t headerLength = form64 ? unit.u64() : unit.u32();
    if (headerLength > unit.remaining()) {
        return;
    }
    DwarfReader header = unit;  // the header fields, then the program after headerLength
    DwarfReader program = unit;
    program.skip(headerLength);
    const std::uint8_t minimumInstructionLength = header.u8();
    const std::uint8_t defaultIsStmt = header.u8();
    const auto lineBase = static_cast<std::int8_t>(header.u8());
    const std::uint8_t lineRange = header.u8();
    const std::uint8_t opcodeBase = header.u8();
    // The header copy inherits a failure from the unit reads above, so this one test covers them
    // too. lineRange is a divisor below and must not be 0.
    if (header.failed() || (version != 2 && version != 3) || defaultIsStmt > 1 || minimumInstructionLength == 0 ||
        lineRange == 0 || opcodeBase == 0 || header.remaining() < static_cast<std::size_t>(opcodeBase - 1)) {
        return;
    }
    // Indexed by opcode; slot 0 stays unused because opcode 0 introduces extended operations.
    std::vector<std::uint8_t> standardLengths(opcodeBase, 0);
    for (std::size_t i = 1; i < opcodeBase; ++i) {
        standardLengths[i] = header.u8();
    }
    // Directory 0 is the empty text, so entries that name it get no prefix and the listed
    // directories count from 1.
    std::vector<std::string> directories{""};
    while (!header.atEnd()) {
        std::string_view directory = header.cstring();
        if (directory.empty()) {
            break;
        }
        directories.emplace_back(directory);
    }
    // The database index of each file entry, its path built once. Entry 0 names no file: it belongs to this program
    // alone and joins the database only when the program selects it, so that the first real file of a load is the
    // database's file 0.
    std::vector<std::uint32_t> fileIndices{kUnresolvedFile};
    auto databaseIndex = [&](std::size_t entry) {
        if (fileIndices[entry] == kUnresolvedFile) {
            fileIndices[entry] = FindOrAddSourceFile(kInvalidSourceFile);
        }
        return static_cast<std::uint16_t>(fileIndices[entry]);
    };
    auto readFileEntry = [&](DwarfReader& from) {
        DWARFLineFileEntry entry;
        entry.name.assign(from.cstring());
        if (entry.name.empty()) {
            return false;
        }
        entry.directory = from.uleb128();
        entry.modificationTime = from.uleb128();
        entry.length = from.uleb128();
        std::string path = BuildSourceFilePath(entry, directories);
        // The number is the entry's position in this program, 1 for the first file, because entry
        // 0 already occupies the list.
        SetSourceFileIndex(path, static_cast<std::int64_t>(fileIndices.size()));
        fileIndices.push_back(FindOrAddSourceFile(path));
        return true;
    };
    // The condition does the work: each call adds one file, and an empty name ends the table.
    while (!header.atEnd() && readFileEntry(header)) {
    }

    // A 64-bit image may carry 8-byte or 4-byte operands: the opcode's own length tells which.
    const bool addressSizeUsable = form64 || validAddressSize(addressSize);
    LineInfoRecord state;
    auto reset = [&] {
        state = LineInfoRecord{};
        state.line = 1;
        state.flags = defaultIsStmt ? LineInfoRecord::kIsStmt : 0;
        // A sequence starts at file 1, or at 0 while the program has no files. Files defined by an
        // opcode count from the next reset on.
        state.file = fileIndices.size() > 1 ? databaseIndex(1) : 0;
    };
    reset();
    auto emitRow = [&] {
        if ((state.line != 0 || state.file != 0) && roomForRecord()) {
            AddLineRecord(state);
        }
        // The basic block mark belongs to a single row, so it is cleared even when that row was
        // not stored.
        state.flags &= static_cast<std::uint8_t>(~LineInfoRecord::kBasicBlock);
    };
    while (!program.atEnd() && !program.failed()) {
        const std::uint8_t opcode = program.u8();
        // This test must come before the switch: with an opcodeBase of 10, opcodes 10 to 12 are
        // special opcodes and not the standard ones of those numbers.
        if (opcode >= opcodeBase) {
            // One byte moves both address and line. With opcodeBase 13, lineBase -5, lineRange 14
            // and instruction length 1, opcode 75 gives 62: the address grows by 62 / 14 = 4 and
            // the line by -5 + 62 % 14 = 1.
            const unsigned adjusted = opcode - opcodeBase;
            state.address += std::uint64_t{adjusted / lineRange} * minimumInstructionLength;
            state.line += static_cast<std::uint32_t>(lineBase + static_cast<int>(adjusted % lineRange));
            emitRow();
            continue;
        }
        switch (opcode) {
        case kCopy:
            emitRow();
            break;
        case kAdvancePc:
            state.address += program.uleb128() * minimumInstructionLength;
            break;
        case kAdvanceLine:
            // A negative step becomes a large unsigned number, and the wrapping addition then
            // subtracts as intended.
            state.line += static_cast<std::uint32_t>(program.sleb128());
            break;
        case kSetFile: {
            const std::uint64_t n = program.uleb128();
            // An unknown file number leaves the current file in place.
            if (n < fileIndices.size()) {
                state.file = databaseIndex(static_cast<std::size_t>(n));
            }
            break;
        }
        case kSetColumn:
            state.column = static_cast<std::uint16_t>(program.uleb128());
            break;
        case kNegateStmt:
            state.flags ^= LineInfoRecord::kIsStmt;
            break;
        case kSetBasicBlock:
            state.flags |= LineInfoRecord::kBasicBlock;
            break;
        case kConstAddPc:
            // Advances the address as special opcode 255 would, but leaves the line alone and
            // emits no row: (255 - 13) / 14 = 17 instructions with the values above.
            state.address += std::uint64_t{(255u - opcodeBase) / lineRange} * minimumInstructionLength;
            break;
        case kFixedAdvancePc:
            // Unlike the other advances, this operand is not multiplied by the instruction length.
            state.address += program.u16();
            break;
        case kSetPrologueEnd:
        case kSetEpilogueBegin:
            break;
        case kSetIsa:
            // The operand is not used but must be consumed, or its bytes would run as opcodes.
            program.uleb128();
            break;
        case kExtended: {
            const std::uint64_t length = program.uleb128();
            if (length > program.remaining()) {
                return;  // an operation that reaches past its unit ends the program
            }
            // The program now stands behind the whole operation, so an unknown or partly read one
            // is skipped. Length 0 reads as sub-opcode 0 and does nothing.
            DwarfReader operation = program.sub(length);
            const std::uint8_t sub = operation.u8();
            if (sub == kEndSequence) {
                state.flags |= LineInfoRecord::kEndSequence;
                // Added directly, without emitRow()'s test for line and file 0, so that the end of
                // a sequence is not lost to it.
                if (roomForRecord()) {
                    AddLineRecord(state);
                }
                reset();
            } else if (sub == kSetAddress) {
                // The length includes the sub-opcode byte, so a length of 9 means an 8-byte
                // address.
                const std::uint64_t operandSize = length - 1;
                if (!addressSizeUsable || !validAddressSize(operandSize)) {
                    return;
                }
                state.address = operation.sized(static_cast<std::size_t>(operandSize));
            } else if (sub == kDefineFile) {
                readFileEntry(operation);
            }
            break;
        }
        default:
            // Opcodes without a case here are stepped over using the operand counts from the
            // header.
            for (std::size_t i = 0; i < standardLengths[opcode]; ++i) {
                program.uleb128();
            }
            break;
        }
    }
}

// Joins a file entry with its directory and normalizes the result, so that different spellings of
// a path share one database file. Directory "/src/lib" with name "../inc/a.h" gives
// "/src/inc/a.h". A relative directory leaves the path relative, and a directory number beyond the
// list leaves the name alone.
std::string BuildSourceFilePath(const DWARFLineFileEntry& entry, const std::vector<std::string>& directories) {
    std::string path = entry.name;
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    const bool drive = path.size() > 1 && path[1] == ':';
    if (!absolute && !drive && entry.directory < directories.size() && !directories[entry.directory].empty()) {
        path = directories[entry.directory] + "/" + path;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool leadingSlash = !path.empty() && path[0] == '/';
    // The root slash is set aside and put back at the end, because the loop drops empty
    // components.
    if (leadingSlash) {
        path.erase(0, 1);
    }
    std::string result;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string_view component(path.data() + begin, end - begin);
        begin = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            // A ".." that has no named component to cancel is kept, so "../../a" stays as it is.
            const bool endsInParent =
                result == ".." || (result.size() >= 3 && result.compare(result.size() - 3, 3, "/..") == 0);
            if (result.empty()) {
                result = "..";
            } else if (endsInParent) {
                result += "/..";
            } else {
                // Removes the last component with its slash: "src/lib" becomes "src", and "src"
                // becomes empty.
                std::size_t slash = result.rfind('/');
                result.erase(slash == std::string::npos ? 0 : slash);
            }
            continue;
        }
        if (!result.empty()) {
            result += '/';
        }
        result.append(component);
    }
    return leadingSlash ? "/" + result : result;
}
