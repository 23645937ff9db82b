/*
 * Checks what the loader reads from DWARF data in two ways. Firmware images are loaded and the
 * resulting line references, call frames and entry trees are compared with text dumps kept beside
 * them, which small line-by-line parsers turn into plain structs. Hand-built byte arrays then go
 * straight to the readers and databases, to pin number decoding, path building, merging and the
 * handling of damaged input. The tree tests rely on a unit's entries being read when its children
 * are asked for, so walking a tree is itself part of what they test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "loader/ObjectLoader.h"
#include "loader/RecordingSink.h"
#include "loader/debuginfo/DWARFCallFrameInfoDB.h"
#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/debuginfo/DwarfNames.h"
#include "loader/debuginfo/DwarfReader.h"
#include "loader/debuginfo/LineInfoDB.h"

namespace {

const std::string kFixtures = DOV_LOADER_FIXTURES;
// A target name is completed to fw-<target> and fw2-<target>, so adding one here calls for both
// images and both .lines dumps.
const char* const kTargets[] = {"riscv32", "riscv64", "powerpc", "powerpc64", "mips", "mips64"};

std::string image(const std::string& name) {
    return kFixtures + "/" + name;
}

struct Row {
    std::uint64_t address;
    std::string file;
    std::uint32_t line;
    std::uint32_t column;
    // Bit 1 is is_stmt, 2 is basic_block and 4 is end_sequence; the filtering and merging below
    // test bit 4 by its number.
    std::uint8_t flags;
};

struct DumpedLines {
    std::vector<Row> rows;
    std::string firstFile;  // file 1 of the first line program
};

// The rows of the tool's dump of the line tables, with the file names built from the tables' directories.
DumpedLines dumpedLines(const std::string& path) {
    std::istringstream in(readWholeFile(path));
    DumpedLines dump;
    std::map<int, std::string> directories;
    std::map<int, std::string> files;
    int tables = 0;
    // The index from the latest file_names heading. The name and dir_index lines that follow carry
    // no index of their own, so the parser holds it until the entry is complete.
    int file = -1;
    std::string name;
    std::string line;
    // Takes the text between the first and the last quote, so a quote inside a name survives.
    auto quoted = [](const std::string& text) {
        auto first = text.find('"');
        return text.substr(first + 1, text.rfind('"') - first - 1);
    };
    while (std::getline(in, line)) {
        if (line.rfind("debug_line[", 0) == 0) {
            // File and directory numbers start afresh in each table. Directory 0 maps to an empty
            // string, which leaves a name with dir_index 0 without a prefix.
            directories = {{0, ""}};
            files.clear();
            ++tables;
        } else if (line.rfind("include_directories[", 0) == 0) {
            // The prefix is 20 characters long, so the conversion starts at the number and stops
            // at the closing bracket; 11 does the same for file_names.
            directories[std::stoi(line.substr(20))] = quoted(line);
        } else if (line.rfind("file_names[", 0) == 0) {
            file = std::stoi(line.substr(11));
        } else if (line.find(" name: ") != std::string::npos) {
            name = quoted(line);
        } else if (line.find(" dir_index: ") != std::string::npos) {
            // The path is built when dir_index is met, so the name line has to come first in the
            // dump. A directory number that was not listed yields an empty string, and the bare
            // name is used.
            const std::string& directory = directories[std::stoi(line.substr(line.find(':') + 1))];
            files[file] = directory.empty() ? name : directory + "/" + name;
            if (tables == 1 && file == 1) {
                dump.firstFile = files[file];
            }
        } else if (line.rfind("0x", 0) == 0) {
            std::istringstream fields(line);
            Row row{};
            std::string address;
            int fileIndex = 0;
            // A row gives address, line, column and file number in this order. The address is read
            // as text because a decimal stream read would stop at the x of its 0x prefix.
            fields >> address >> row.line >> row.column >> fileIndex;
            row.address = std::stoull(address, nullptr, 16);
            row.file = files[fileIndex];
            // Flags stand as words after the numeric columns, so they are looked up in the whole
            // line. A row with is_stmt and end_sequence becomes 5.
            row.flags = static_cast<std::uint8_t>((line.find("is_stmt") != std::string::npos ? 1 : 0) |
                                                  (line.find("basic_block") != std::string::npos ? 2 : 0) |
                                                  (line.find("end_sequence") != std::string::npos ? 4 : 0));
            dump.rows.push_back(row);
        }
    }
    return dump;
}

bool positionless(const Row& row, const DumpedLines& dump) {
    return row.line == 0 && row.file == dump.firstFile && !(row.flags & 4);
}

// The rows that the line table records: the first file of the first program is its file 0, and a row of line 0 in
// file 0 is not recorded; an end of sequence always is.
std::vector<Row> recordedRows(const DumpedLines& dump) {
    std::vector<Row> rows;
    std::copy_if(dump.rows.begin(), dump.rows.end(), std::back_inserter(rows),
                 [&dump](const Row& row) { return !positionless(row, dump); });
    return rows;
}

// The rows as the line table merges them: ordered by address, repeats of a position dropped, an end of sequence
// replaced by a row that starts a new sequence at the same address.
std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t>> merged(std::vector<Row> rows) {
    // The sort must be stable: rows of equal address keep the order of the program, so an end of
    // sequence still stands before the row that starts the next sequence there.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.address < b.address; });
    std::vector<Row> kept;
    for (const Row& row : rows) {
        if (!kept.empty()) {
            Row& last = kept.back();
            // The address is left out of the comparison on purpose of the merge rule: a row at
            // 0x104 that repeats the file, line, column and flags of the last kept row at 0x100 is
            // dropped, since the position does not change.
            bool same =
                row.file == last.file && row.line == last.line && row.column == last.column && row.flags == last.flags;
            if (same) {
                continue;
            }
            // Here an end of sequence at 0x200 gives way to a plain row at 0x200. The reverse
            // order keeps both rows, because only the last kept row is tested for the end flag.
            if (row.address == last.address && (last.flags & 4) && !(row.flags & 4)) {
                last = row;
                continue;
            }
        }
        kept.push_back(row);
    }
    std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t>> out;
    for (const Row& row : kept) {
        // Column and flags decide the merging but are dropped afterwards, as the references from
        // the sink are compared by address, file and line.
        out.emplace_back(row.address, row.file, row.line);
    }
    return out;
}

// Every image of the six targets, and optimised ARM code whose tables end functions with rows of line 0.
TEST(LineInformation, SourceReferencesMatchTheToolsLineTables) {
    std::vector<std::string> names{"fw-armO2"};
    for (const char* target : kTargets) {
        names.push_back("fw-" + std::string(target));
        names.push_back("fw2-" + std::string(target));
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const DumpedLines dump = dumpedLines(image(name + ".lines"));
        if (name == "fw-armO2") {
            ASSERT_TRUE(std::any_of(dump.rows.begin(), dump.rows.end(),
                                    [&dump](const Row& row) { return positionless(row, dump); }));
        }
        const auto expected = merged(recordedRows(dump));
        // A dump that failed to parse would give an empty list, which could match a load without
        // references; the minimum rules that out.
        ASSERT_GT(expected.size(), 10u);
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        // Source references reach the sink when this parameter is set; the next test expects none
        // from a load without it.
        loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
        loader.loadFile(image(name + ".elf"));
        std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t>> got;
        for (const auto& reference : sink.references) {
            got.emplace_back(reference.address, reference.file, reference.line);
        }
        EXPECT_EQ(got, expected);
    }
}

// Debug information of a kind that is not read changes nothing of the load and gives no source reference.
TEST(LineInformation, UnreadDebugInformationChangesNothing) {
    for (const char* name : {"fw-dwarf4.elf", "fw-dwarf5.elf", "fw-gz.elf", "fw-riscv32.elf"}) {
        SCOPED_TRACE(name);
        RecordingSink plain;
        ObjectLoader(nullptr, &plain).loadFile(image(name));
        RecordingSink withLines;
        ObjectLoader loader(nullptr, &withLines);
        loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
        loader.loadFile(image(name));
        EXPECT_EQ(withLines.memory(), plain.memory());
        EXPECT_EQ(withLines.starts, plain.starts);
        EXPECT_EQ(withLines.symbols.size(), plain.symbols.size());
        EXPECT_TRUE(plain.references.empty());
        // The two sides are compared as booleans: fw-riscv32 must give references and the other
        // three must give none. The riscv32 image thus proves that the parameter works in this
        // loop.
        EXPECT_EQ(withLines.references.empty(), std::string(name) != "fw-riscv32.elf");
    }
}

struct DumpedFrames {
    struct Cie {
        std::uint32_t offset, version, code, ra;
        std::int32_t data;
    };
    struct Fde {
        // The section offset of the CIE as the dump prints it, not an index into cies.
        std::uint32_t cie;
        // The range is half open: high is the first address after the function, whereas the
        // database stores the last address inside it.
        std::uint64_t low, high;
    };
    std::vector<Cie> cies;
    std::vector<Fde> fdes;
};

DumpedFrames dumpedFrames(const std::string& path) {
    std::istringstream in(readWholeFile(path));
    DumpedFrames frames;
    std::string line;
    // Captures line by reference, so it yields the text after the first colon of whatever line the
    // loop is at. The number conversions skip the blanks before the value.
    auto value = [&line] { return line.substr(line.find(':') + 1); };
    while (std::getline(in, line)) {
        // A CIE line opens a new element, and the header lines after it fill cies.back(); a header
        // line before the first CIE would therefore have no element to write to. FDE lines do not
        // match, since they spell cie in lower case.
        if (line.find(" CIE") != std::string::npos && line.find("ffffffff") != std::string::npos) {
            frames.cies.push_back({static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)), 0, 0, 0, 0});
        } else if (line.find("  Version:") == 0) {
            frames.cies.back().version = static_cast<std::uint32_t>(std::stoul(value()));
        } else if (line.find("  Code alignment factor:") == 0) {
            frames.cies.back().code = static_cast<std::uint32_t>(std::stoul(value()));
        } else if (line.find("  Data alignment factor:") == 0) {
            frames.cies.back().data = std::stoi(value());
        } else if (line.find("  Return address column:") == 0) {
            frames.cies.back().ra = static_cast<std::uint32_t>(std::stoul(value()));
        } else if (auto fde = line.find(" FDE cie="); fde != std::string::npos) {
            auto pc = line.find("pc=");
            auto dots = line.find("...", pc);
            // A line with "FDE cie=00000010 pc=00008000...00008100" gives the CIE offset 0x10 and
            // the range 0x8000 to 0x8100. The conversions stop at the blank or dot after the
            // digits, so no end position is needed.
            frames.fdes.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(fde + 9), nullptr, 16)),
                                   std::stoull(line.substr(pc + 3), nullptr, 16),
                                   std::stoull(line.substr(dots + 3), nullptr, 16)});
        }
    }
    return frames;
}

TEST(CallFrames, MatchTheToolsDump) {
    for (const char* name : {"fw-riscv32", "fw-mips64", "fw2-powerpc64", "fw-powerpc", "fw-dwarf4"}) {
        SCOPED_TRACE(name);
        const DumpedFrames expected = dumpedFrames(image(std::string(name) + ".frames"));
        ASSERT_FALSE(expected.cies.empty());
        ASSERT_FALSE(expected.fdes.empty());
        DWARFCallFrameInfoDB frames;
        // The root is given the call frame database alone; the null arguments show that the load
        // works without the other databases.
        DebugInfoDB::DebugInfoRoot root(nullptr, nullptr, nullptr, &frames, nullptr);
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.setDebugInfoRoot(&root);
        loader.loadFile(image(std::string(name) + ".elf"));
        EXPECT_EQ(root.startAddress, sink.starts.at(0));
        ASSERT_EQ(frames.cies().size(), expected.cies.size());
        // Entries are compared by position, so the database has to keep them in the order of the
        // dump, which the CIE lookup further down also relies on.
        for (std::size_t i = 0; i < expected.cies.size(); ++i) {
            EXPECT_EQ(frames.cies()[i].version, expected.cies[i].version);
            EXPECT_EQ(frames.cies()[i].codeAlignmentFactor, expected.cies[i].code);
            EXPECT_EQ(frames.cies()[i].dataAlignmentFactor, expected.cies[i].data);
            EXPECT_EQ(frames.cies()[i].returnAddressRegister, expected.cies[i].ra);
        }
        ASSERT_EQ(frames.fdes().size(), expected.fdes.size());
        for (std::size_t i = 0; i < expected.fdes.size(); ++i) {
            EXPECT_EQ(frames.fdes()[i].initialLocation, expected.fdes[i].low);
            EXPECT_EQ(frames.fdes()[i].lastAddress + 1, expected.fdes[i].high);
            // The database links an FDE to its CIE by index while the dump does so by offset.
            // Looking up the expected CIE at that index turns one into the other, and at() throws
            // if the index is out of range.
            EXPECT_EQ(expected.cies.at(frames.fdes()[i].cie).offset, expected.fdes[i].cie);
        }
    }
}

TEST(DebugInfoRoot, FillsUnitsAndSymbolLists) {
    DWARFInfoDB dwarf;
    DebugInfoDB::SymbolLists lists;
    DebugInfoDB::DebugInfoRoot root(nullptr, nullptr, &lists, nullptr, &dwarf);
    ObjectLoader loader(nullptr, nullptr);
    loader.setDebugInfoRoot(&root);
    loader.loadFile(image("fw-mips64.elf"));
    EXPECT_EQ(root.headerValid, 1);
    EXPECT_EQ(root.bigEndian, 1);
    const auto& units = dwarf.root().GetChildren();
    ASSERT_EQ(units.size(), 2u);
    // Only the end of the name is compared, because the producer may have recorded a directory in
    // front of it.
    EXPECT_TRUE(units[0]->GetName().ends_with("fw.c")) << units[0]->GetName();
    EXPECT_TRUE(units[1]->GetName().ends_with("two.c"));
    EXPECT_EQ(units[0]->GetStmtList(), 0u);
    ASSERT_FALSE(units[0]->GetRanges().empty());
    EXPECT_EQ(units[0]->GetRanges()[0].low, 0x08000000u);
    // The loaded count is expected to be still 0 although names, line offset and ranges of units
    // have been read: those come with the unit's own entry and do not bring in its children. The
    // match stops at "Producer: " so that the compiler's text does not matter.
    EXPECT_NE(dwarf.GetHRInfo().find("Number of compilation units total: 2\nNumber of compilation units loaded: 0\n"
                                     "Producer: "),
              std::string::npos);
    std::vector<std::string> functions;
    for (const SymbolInfo& function : lists.functions()) {
        functions.push_back(function.name);
    }
    // Sorted because the order in which the loader adds functions is not part of what is checked.
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, (std::vector<std::string>{"_start", "scale"}));
}

TEST(DebugInfoRoot, AdjustsOddFunctionStarts) {
    DebugInfoDB::SymbolLists lists;
    lists.AddFunction(SymbolInfo("odd", 0x1001, 0x1011, 0));
    lists.AddFunction(SymbolInfo("even", 0x1000, 0x1011, 0));
    // The adjustment works on the functions present at the call. An odd start moves both ends down
    // by one, 0x1001 to 0x1000 and 0x1011 to 0x1010; an even start leaves even an odd end alone,
    // and "late", added afterwards, keeps 0x2001.
    lists.AdjustQuillFunctions();
    lists.AddFunction(SymbolInfo("late", 0x2001, 0x2003, 0));
    EXPECT_EQ(lists.functions()[0].start, 0x1000u);
    EXPECT_EQ(lists.functions()[0].end, 0x1010u);
    EXPECT_EQ(lists.functions()[1].end, 0x1011u);
    EXPECT_EQ(lists.functions()[2].start, 0x2001u);
}

TEST(DwarfReader, NumbersAndBounds) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool isSigned;
        std::int64_t value;
        std::size_t consumed;
    };
    // Seven bits count per byte, lowest first: 0x65 + (0x0E << 7) + (0x26 << 14) is 0x98765. In
    // the signed cases bit 6 of the last byte is the sign, so 0x7F is -1, and 0x80 0x7F is 0x3F80
    // extended to -128.
    const Case cases[] = {
        {{0xE5, 0x8E, 0x26}, false, 0x98765, 3},
        {{0x7F}, true, -1, 1},
        {{0x80, 0x7F}, true, -128, 2},
        {{0x80, 0x80}, false, 0, 2},  // cut short: stops at the end with what it has
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, false, -1, 11},  // bits past 64 dropped
    };
    for (const Case& c : cases) {
        const std::uint8_t* cursor = c.bytes.data();
        const std::uint8_t* end = cursor + c.bytes.size();
        // The readers move the cursor themselves, which is how the consumed count is measured
        // below. Unsigned results are cast so that one column can hold both kinds; 64 set bits
        // then show as -1.
        std::int64_t value = c.isSigned ? DWARFReadSLEB128Bounded(cursor, end)
                                        : static_cast<std::int64_t>(DWARFReadULEB128Bounded(cursor, end));
        EXPECT_EQ(value, c.value);
        // The cursor has to pass the whole number even where its upper bits are dropped, otherwise
        // the next field would be read from the middle of this one.
        EXPECT_EQ(static_cast<std::size_t>(cursor - c.bytes.data()), c.consumed);
    }
    const std::uint8_t pair[] = {0x12, 0x34};
    const std::uint8_t* cursor = pair;
    EXPECT_EQ(DWARFRead16(cursor, pair + 2, true), 0x1234u);
    cursor = pair;
    EXPECT_EQ(DWARFRead16(cursor, pair + 2, false), 0x3412u);
    cursor = pair;
    // Asking for 3 bytes when 2 are left gives 0 and leaves the cursor in place, as the next check
    // shows.
    EXPECT_EQ(DWARFReadN(cursor, pair + 2, false, 3), 0u);
    EXPECT_EQ(cursor, pair);
    EXPECT_EQ(DWARFRead32(cursor, pair + 2, false), 0u);  // does not fit: nothing outside is read
    // Neither byte is zero, so no terminated string lies within the bounds and the result is
    // empty.
    EXPECT_EQ(DWARFReadString(cursor, pair + 2), "");
}

TEST(LineInfoDB, SourceFilePaths) {
    struct Case {
        const char* name;
        std::uint64_t directory;
        const char* expected;
    };
    const std::vector<std::string> directories{"", "D:\\proj", "/usr/src"};
    // Backslashes become slashes, and ".." removes the part before it: "a/../../b.c" under
    // /usr/src loses a, then src, and gives /usr/b.c. With nothing left to remove, as in
    // "../../x.c" without a directory, the dots stay. A name with a leading slash or a drive
    // ignores its directory, and index 9, past the table, leaves the name bare.
    for (const Case& c : {Case{"./src/../inc/a.h", 1, "D:/proj/inc/a.h"}, Case{"/abs/./x.c", 2, "/abs/x.c"},
                          Case{"../../x.c", 0, "../../x.c"}, Case{"a/../../b.c", 2, "/usr/b.c"},
                          Case{"C:\\x\\y.c", 2, "C:/x/y.c"}, Case{"z.c", 9, "z.c"}}) {
        DWARFLineFileEntry entry;
        entry.name = c.name;
        entry.directory = c.directory;
        EXPECT_EQ(BuildSourceFilePath(entry, directories), c.expected) << c.name;
    }
}

TEST(LineInfoDB, SortMergesRepeatedPositions) {
    LineInfoDB db;
    const std::uint16_t file = static_cast<std::uint16_t>(db.FindOrAddSourceFile("a.c"));
    db.AddLineRecord({0x200, 9, file, 0, LineInfoRecord::kIsStmt | LineInfoRecord::kEndSequence});
    db.AddLineRecord({0x100, 3, file, 0, LineInfoRecord::kIsStmt});
    db.AddLineRecord({0x100, 3, file, 0, LineInfoRecord::kIsStmt});
    db.AddLineRecord({0x104, 3, file, 0, LineInfoRecord::kIsStmt});
    db.AddLineRecord({0x200, 20, file, 0, LineInfoRecord::kIsStmt});
    db.Sort();
    ASSERT_EQ(db.records().size(), 2u);
    EXPECT_EQ(db.records()[0].address, 0x100u);
    EXPECT_EQ(db.records()[1].line, 20u);
    // A file index that was never handed out gives an empty name instead of failing.
    EXPECT_EQ(db.GetSourceFileName(7), "");
}

// A version 2 line program with the file a.c and the given opcodes.
std::vector<std::uint8_t> lineProgram(std::uint8_t lineRange, std::uint8_t opcodeBase,
                                      const std::vector<std::uint8_t>& body) {
    // In order: minimum instruction length 1, default is_stmt 1, line base -5 (0xFB as a signed
    // byte), then the two values under test.
    std::vector<std::uint8_t> header{1, 1, 0xFB, lineRange, opcodeBase};
    // One operand count for each opcode below the base, so base 13 gives 12 bytes, while base 0
    // gives none. The counts are left at zero although the programs pass operands to opcodes 2, 3
    // and 4.
    for (int i = 1; i < opcodeBase; ++i) {
        header.push_back(0);
    }
    header.push_back(0);  // no include directories
    for (char c : std::string("a.c")) {
        header.push_back(static_cast<std::uint8_t>(c));
    }
    // The zeros end the name, give directory 0, modification time 0 and length 0 for the file, and
    // close the file table.
    header.insert(header.end(), {0, 0, 0, 0, 0});
    // Version 2 in two bytes, then the length of the rest of the header in four, little-endian.
    // This length and the unit length below are stored in their lowest byte only, so the header
    // and the finished unit must stay below 256 bytes.
    std::vector<std::uint8_t> unit{2, 0, static_cast<std::uint8_t>(header.size()), 0, 0, 0};
    unit.insert(unit.end(), header.begin(), header.end());
    unit.insert(unit.end(), body.begin(), body.end());
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(unit.size()), 0, 0, 0};
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Headers that would divide by zero, lengths past the data and unknown operand sizes give no or fewer records.
TEST(LineInfoDB, DamagedProgramsGiveFewerRecords) {
    // set_address, copy, and end_sequence.
    auto program = [](std::uint8_t lineRange, std::uint8_t opcodeBase, std::uint8_t addressLength) {
        // An extended opcode is 0, a length, then the opcode. The length counts the opcode as well
        // as its operand, hence the + 1: a 4-byte address gives 0, 5, 2, 0x40, 0, 0, 0.
        std::vector<std::uint8_t> body{0, static_cast<std::uint8_t>(addressLength + 1), 2};
        for (int i = 0; i < addressLength; ++i) {
            body.push_back(i == 0 ? 0x40 : 0);
        }
        body.insert(body.end(), {1, 0, 1, 1});
        return lineProgram(lineRange, opcodeBase, body);
    };
    struct Case {
        std::uint8_t lineRange, opcodeBase, addressLength;
        std::size_t records;
    };
    // Address operands of 4 and of 8 bytes both work, although the load is told 8, and give two
    // records: the copied row and the end of sequence. A line range of 0, an opcode base of 0 or a
    // 3-byte address must give none.
    for (const Case& c :
         {Case{14, 13, 4, 2}, Case{14, 13, 8, 2}, Case{0, 13, 4, 0}, Case{14, 0, 4, 0}, Case{14, 13, 3, 0}}) {
        LineInfoDB db;
        auto bytes = program(c.lineRange, c.opcodeBase, c.addressLength);
        db.LoadDWARFLineProgram(bytes.data(), bytes.size(), false, 8);
        EXPECT_EQ(db.records().size(), c.records) << int(c.lineRange) << " " << int(c.opcodeBase);
        if (c.records != 0) {
            EXPECT_EQ(db.records()[0].address, 0x40u);
        }
        // Raising the length by one is enough: the unit then claims a single byte more than the
        // array holds, and no record at all may come from it.
        bytes[0] += 1;  // a unit length past the data
        LineInfoDB cut;
        cut.LoadDWARFLineProgram(bytes.data(), bytes.size(), false, 8);
        EXPECT_TRUE(cut.records().empty());
    }
    LineInfoDB coff;
    // Null data of length 0 is accepted and still leaves one record, at address 4.
    coff.LoadCOFF(nullptr, 0, false);
    ASSERT_EQ(coff.records().size(), 1u);
    EXPECT_EQ(coff.records()[0].address, 4u);
}

// The first file of a program is the database's file 0, whose rows of line 0 are not recorded; the program's entry 0
// becomes a file of the database only when the program selects it.
TEST(LineInfoDB, EntryZeroBelongsToItsProgram) {
    const std::vector<std::uint8_t> body{0, 5,    2, 0x40, 0, 0, 0,  // set_address 0x40
                                         1,                          // line 1 of a.c
                                         3, 0x7F, 2, 4,    1,        // line 0 of a.c: not recorded
                                         4, 0,    2, 4,    1,        // line 0 of entry 0
                                         0, 1,    1};                // end_sequence
    const auto bytes = lineProgram(14, 13, body);
    LineInfoDB db;
    db.LoadDWARFLineProgram(bytes.data(), bytes.size(), false, 4);
    std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t, bool>> got;
    for (const LineInfoRecord& record : db.records()) {
        got.emplace_back(record.address, db.GetSourceFileName(record.file), record.line,
                         (record.flags & LineInfoRecord::kEndSequence) != 0);
    }
    const std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t, bool>> expected{
        {0x40, "a.c", 1, false}, {0x48, "<invalid source file>", 0, false}, {0x48, "<invalid source file>", 0, true}};
    EXPECT_EQ(got, expected);
    // Looking up entry 0 of the program must not have displaced a.c from index 0 of the database.
    EXPECT_EQ(db.GetSourceFileName(0), "a.c");
}

TEST(CallFrames, ShortAndDanglingEntries) {
    DWARFCallFrameInfoDB frames;
    ::testing::internal::CaptureStderr();
    const std::uint8_t tiny[] = {1, 2, 3};
    // Three bytes cannot hold even the 4-byte length of an entry. The database is used again for
    // the next load, and standard error is captured over both, so the two messages are checked
    // together.
    frames.LoadDWARF(tiny, sizeof tiny, false, 4);
    // One CIE at 0, one FDE that names offset 0x40, one entry whose length runs past the end.
    const std::vector<std::uint8_t> section{
        9,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3,    0,    1, 0x7C, 1,           // CIE: version 3, "", 1, -4, 1
        12,   0, 0, 0, 0x40, 0,    0,    0,    0x00, 0x80, 0, 0,    0, 1, 0, 0,  // FDE at 0x8000, range 0x100
        0xF0, 0, 0, 0, 0,    0,    0,    0};
    frames.LoadDWARF(section.data(), static_cast<std::uint32_t>(section.size()), false, 4);
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("FDE list is empty"), std::string::npos);
    EXPECT_NE(errors.find("FDE entry 0 is pointing to invalid address 0x00000040"), std::string::npos);
    ASSERT_EQ(frames.cies().size(), 1u);
    EXPECT_EQ(frames.cies()[0].dataAlignmentFactor, -4);
    ASSERT_EQ(frames.fdes().size(), 1u);
    // The last address is inclusive: 0x8000 + 0x100 - 1 is 0x80FF.
    EXPECT_EQ(frames.fdes()[0].lastAddress, 0x80FFu);
    // An FDE whose CIE offset matches nothing is reported but kept, with index 0 as its CIE.
    EXPECT_EQ(frames.fdes()[0].cie, 0u);
}

}  // namespace

namespace {

// One dumped entry. The value -1 marks an attribute that the dump does not list; offsets and
// addresses in these images are not negative, so it cannot be mistaken for a real one.
struct Entry {
    std::string tag;
    std::string name;
    std::int64_t type = -1;
    std::int64_t origin = -1;
    std::int64_t low = -1;
    std::int64_t high = -1;
    // Marks entries that the comparison of low and high must pass over, as their addresses come
    // from a range list.
    bool hasRanges = false;
};

// The entries of the tool's dump of .debug_info, by offset.
std::map<std::uint32_t, Entry> dumpedEntries(const std::string& path) {
    std::istringstream in(readWholeFile(path));
    std::map<std::uint32_t, Entry> entries;
    // Points into the map, which is sound across later insertions because std::map does not move
    // its elements. Null means that attribute lines belong to no entry.
    Entry* current = nullptr;
    std::string line;
    // Reads the hexadecimal number after the first bracket and stops at the first other character,
    // so (0x0000004b "int") gives 0x4b.
    auto valueOf = [&line] { return std::stoll(line.substr(line.find('(') + 1), nullptr, 16); };
    while (std::getline(in, line)) {
        if (line.rfind("0x", 0) == 0 && line.find("DW_TAG_") != std::string::npos) {
            auto offset = static_cast<std::uint32_t>(std::stoul(line, nullptr, 16));
            current = &entries[offset];
            auto tag = line.find("DW_TAG_");
            current->tag = line.substr(tag, line.find_first_of(" \t", tag) - tag);
        } else if (line.rfind("0x", 0) == 0) {
            // A line with an offset but no tag closes the current entry, so attribute-like text
            // after it is not credited to the entry before.
            current = nullptr;
        } else if (current != nullptr) {
            auto attribute = line.find("DW_AT_");
            if (attribute == std::string::npos) {
                continue;
            }
            std::string name = line.substr(attribute, line.find('\t', attribute) - attribute);
            if (name == "DW_AT_name") {
                // Searching for the last closing pair keeps names that contain quotes or brackets
                // whole.
                auto first = line.find("(\"");
                current->name = line.substr(first + 2, line.rfind("\")") - first - 2);
            } else if (name == "DW_AT_type") {
                current->type = valueOf();
            } else if (name == "DW_AT_abstract_origin") {
                current->origin = valueOf();
            } else if (name == "DW_AT_low_pc") {
                current->low = valueOf();
            } else if (name == "DW_AT_high_pc") {
                current->high = valueOf();
            } else if (name == "DW_AT_ranges") {
                current->hasRanges = true;
            }
        }
    }
    return entries;
}

// Every node below the root, found without recursion.
std::vector<DebugInfoDB::DWARFInfoTreeNode*> allNodes(DWARFInfoDB& db) {
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> nodes;
    // Nodes still to be visited are kept on this stack in the heap, so a tree 100,000 levels deep
    // does not exhaust the call stack. The last child comes off first, so the result is not in
    // tree order; callers index it by offset or tag, or just count.
    std::vector<DebugInfoDB::DWARFInfoTreeNode*> work{&db.root()};
    while (!work.empty()) {
        auto* node = work.back();
        work.pop_back();
        if (node != &db.root()) {
            nodes.push_back(node);
        }
        // Asking a unit for its children is what reads its entries, so any messages about bad
        // input appear during this walk.
        for (auto* child : node->GetChildren()) {
            work.push_back(child);
        }
    }
    return nodes;
}

// Calls every accessor and the dump of a node; none of them may fail, whatever the input.
void touch(DebugInfoDB::DWARFInfoTreeNode& node) {
    (void)node.GetVisibility(), (void)node.GetName(), (void)node.GetDeclColumn(), (void)node.GetDeclFile();
    (void)node.GetDeclLine(), (void)node.GetAccessibility(), (void)node.IsDeclaration(), (void)node.GetAbstractOrigin();
    (void)node.GetType(), (void)node.GetByteSize(), (void)node.GetRanges(), (void)node.GetStartScope();
    (void)node.GetLocation(), (void)node.GetOwnLocation(), (void)node.GetOwnFrameBase(), (void)node.GetSegment();
    (void)node.GetConstValue(), (void)node.GetConstValueString(), (void)node.IsExternal(), (void)node.IsArtificial();
    (void)node.GetLinkageName(), (void)node.GetBitOffset(), (void)node.GetBitSize(), (void)node.GetStmtList();
    (void)node.GetLanguage(), (void)node.GetCompDir(), (void)node.GetContainingType(), (void)node.GetUpperBound();
    (void)node.GetEncoding(), (void)node.GetDataMemberLocation(), (void)node.GetSpecification(), (void)node.GetInline();
    (void)node.GetProducer(), (void)node.IsPrototyped(), (void)node.GetMacroInfo(), (void)node.GetFrameBase();
    (void)node.GetVirtuality(), (void)node.GetStrideSize();
    node.Print("  ");
}

TEST(DwarfTree, MatchesTheToolsDump) {
    for (const char* name : {"fw-riscv32", "fw2-mips64", "fw-powerpc64", "fw-dwarf4", "fw-lto"}) {
        SCOPED_TRACE(name);
        const auto expected = dumpedEntries(image(std::string(name) + ".info"));
        ASSERT_GT(expected.size(), 10u);
        DWARFInfoDB db;
        DebugInfoDB::DebugInfoRoot root(nullptr, nullptr, nullptr, nullptr, &db);
        ObjectLoader loader(nullptr, nullptr);
        loader.setDebugInfoRoot(&root);
        loader.loadFile(image(std::string(name) + ".elf"));
        std::map<std::uint32_t, DebugInfoDB::DWARFInfoTreeNode*> got;
        ::testing::internal::CaptureStdout();
        // Output is captured around this loop because touch prints every node; the text is thrown
        // away, and what counts is that the calls return.
        for (auto* node : allNodes(db)) {
            got[node->offset] = node;
            touch(*node);
        }
        ::testing::internal::GetCapturedStdout();
        // Equal counts, together with the lookup of every expected offset below, mean that the
        // tree holds exactly the dumped entries.
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [offset, entry] : expected) {
            SCOPED_TRACE(offset);
            auto found = got.find(offset);
            ASSERT_NE(found, got.end());
            const DebugInfoDB::DWARFInfoTreeNode& node = *found->second;
            std::string tag = DWARFTagName(node.tag);
            // Tags of the vendor range are named after its start, lo_user, by DWARFTagName, so
            // there is no proper name to hold against the dump.
            if (tag.find("lo_user") == std::string::npos) {
                EXPECT_EQ(tag, entry.tag);
            }
            // Compares the name field, not GetName(), because the dump shows the entry's own
            // attribute while the getter may take a name from the origin.
            EXPECT_EQ(std::string(node.name), entry.name);
            // A link is turned back into the target's offset, or -1 for none, to match how Entry
            // records it.
            EXPECT_EQ(node.type != nullptr ? std::int64_t{node.type->offset} : -1, entry.type);
            EXPECT_EQ(node.abstractOrigin != nullptr ? std::int64_t{node.abstractOrigin->offset} : -1, entry.origin);
            if (entry.low >= 0 && entry.high >= 0 && !entry.hasRanges) {
                ASSERT_FALSE(node.GetRanges().empty());
                EXPECT_EQ(node.GetRanges()[0].low, static_cast<std::uint64_t>(entry.low));
                EXPECT_EQ(node.GetRanges()[0].high, static_cast<std::uint64_t>(entry.high));
            }
        }
        // The self-referring struct's member points back at a pointer to it; names come through origins.
        EXPECT_NE(db.FindSubprogram(0x08000000), nullptr);
    }
}

}  // namespace

namespace {

// A value of a form that its reader does not take is reported once and passed over by its form: DWARF 4 allows a
// reference as DW_AT_byte_size, and the entries after it are still read from their own bytes.
TEST(DwarfTree, RefusedFormsArePassedOver) {
    const std::vector<std::uint8_t> abbrev{1, 0x11, 1, 0x03, 0x08, 0,    0,  // compile unit: name as string
                                           2, 0x24, 0, 0x03, 0x05, 0x0b, 0x13,
                                           0, 0,                             // base type: name data2, size ref4
                                           3, 0x34, 0, 0x03, 0x08, 0,    0,  // variable: name as string
                                           0};
    // The base type owns the six bytes after its code 2: two for the name and four for the size.
    // If the refused size were not skipped, 0x20 would be taken as the next abbreviation code and
    // "after" would be lost.
    const std::vector<std::uint8_t> entries{1, 'u', 0, 2, 0x41, 0x42, 0x20, 0, 0, 0, 3, 'a', 'f', 't', 'e', 'r', 0, 0};
    std::vector<std::uint8_t> info;
    // The 7 bytes added are version (2), abbreviation offset (4) and address size (1). The length
    // does not count its own four bytes.
    const auto length = static_cast<std::uint32_t>(entries.size() + 7);
    for (int i = 0; i < 4; ++i) {
        info.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    info.insert(info.end(), {4, 0, 0, 0, 0, 0, 4});
    info.insert(info.end(), entries.begin(), entries.end());

    DWARFInfoDB db;
    db.LoadDWARF(info.data(), static_cast<std::uint32_t>(info.size()), abbrev.data(),
                 static_cast<std::uint32_t>(abbrev.size()), nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
    ::testing::internal::CaptureStderr();
    // The walk makes the database read the unit, so it has to run while standard error is
    // captured. The getters below are called after the capture, which means the counted messages
    // come from the reading alone.
    const auto nodes = allNodes(db);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(nodes.size(), 3u);
    std::map<std::uint32_t, DebugInfoDB::DWARFInfoTreeNode*> byTag;
    for (auto* node : nodes) {
        byTag[node->tag] = node;
    }
    ASSERT_TRUE(byTag.count(0x24) && byTag.count(0x34));
    // Refused values act as missing ones: the name is empty and the size 0.
    EXPECT_EQ(byTag[0x24]->GetName(), "");
    EXPECT_EQ(byTag[0x24]->GetByteSize(), 0u);
    EXPECT_EQ(byTag[0x34]->GetName(), "after");
    // Counts occurrences of a text, so that a message repeated for the same value would fail the
    // test.
    auto count = [&errors](const char* text) {
        std::size_t n = 0;
        for (std::size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("ReadStringValue"), 1u) << errors;
    EXPECT_EQ(count("ReadIntValue"), 1u) << errors;
}

// A unit nested a hundred thousand blocks deep, an array that is its own element type and two variables that are
// each other's origin: reading, walking, asking and tearing down all end, without deep recursion.
TEST(DwarfTree, HostileShapesEnd) {
    constexpr int kDepth = 100000;
    const std::vector<std::uint8_t> abbrev{1, 0x11, 1, 0x03, 0x08, 0, 0,  // compile unit with children: name as string
                                           2, 0x0b, 1, 0,    0,           // lexical block with children
                                           3, 0x01, 0, 0x49, 0x13, 0, 0,  // array type: DW_AT_type as ref4
                                           4, 0x34, 0, 0x31, 0x13, 0, 0,  // variable: DW_AT_abstract_origin as ref4
                                           0};
    std::vector<std::uint8_t> entries{1, 'u', 0};
    // An entry of abbreviation 2 has no attributes, so a single byte opens a block, and each
    // following one nests inside the block before it.
    entries.insert(entries.end(), kDepth, 2);
    auto ref4 = [&entries](std::uint32_t offset) {
        for (int i = 0; i < 4; ++i) {
            entries.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        }
    };
    // Four bytes of unit length plus the seven header bytes. The references count from the start
    // of the unit, which is also the start of the section, so the same numbers work as section
    // offsets in the lookup below.
    const std::uint32_t header = 11;
    const auto array = static_cast<std::uint32_t>(header + entries.size());
    entries.push_back(3);
    ref4(array);  // its own element type
    const auto first = static_cast<std::uint32_t>(header + entries.size());
    // A variable takes five bytes, its code and a 4-byte reference, so the second one's offset is
    // known before it is written. The array lies at 11 + 3 + 100000 = 100014, the variables at
    // 100019 and 100024.
    const std::uint32_t second = first + 5;
    entries.push_back(4);
    ref4(second);
    entries.push_back(4);
    ref4(first);
    // One zero closes each block, and one more closes the unit.
    entries.insert(entries.end(), kDepth + 1, 0);
    std::vector<std::uint8_t> info;
    const auto length = static_cast<std::uint32_t>(entries.size() + 7);
    for (int i = 0; i < 4; ++i) {
        info.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    info.insert(info.end(), {3, 0, 0, 0, 0, 0, 4});
    info.insert(info.end(), entries.begin(), entries.end());

    // Held by pointer so that the tree can be torn down inside the test body, as a checked step of
    // its own.
    auto db = std::make_unique<DWARFInfoDB>();
    db->LoadDWARF(info.data(), static_cast<std::uint32_t>(info.size()), abbrev.data(),
                  static_cast<std::uint32_t>(abbrev.size()), nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
    const auto nodes = allNodes(*db);
    // The four beyond the blocks are the unit, the array and the two variables.
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(kDepth) + 4);
    int arrays = 0;
    for (auto* node : nodes) {
        if (node->tag == 0x01) {
            ++arrays;
            // The type link leads back to the node itself, so working out the size has to break
            // the cycle; the expected answer is then 1.
            EXPECT_EQ(node->GetType(), node);
            EXPECT_EQ(node->GetByteSize(), 1u);
        }
        if (node->tag == 0x34) {
            // The origin link is kept even though it is circular, and the search for a name along
            // it ends with an empty one.
            EXPECT_NE(node->GetAbstractOrigin(), nullptr);
            EXPECT_EQ(node->GetName(), "");
        }
    }
    EXPECT_EQ(arrays, 1);
    DWARFInfoDB::Offset2NodeCache cache(*db);
    auto* found = cache.Lookup(array);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->tag, 0x01u);
    ::testing::internal::CaptureStdout();
    // An offset outside the data gives null and a message on standard output, not a failure.
    EXPECT_EQ(cache.Lookup(0x7FFFFFFF), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("no (partial) compilation unit found"), std::string::npos);
    // Destroys the nested blocks here; a destructor that called itself for each level would need
    // 100,000 stack frames.
    db.reset();
}

}  // namespace

namespace {

// A version 3 unit of 4-byte addresses with the given entries, using the abbreviations at offset 0.
std::vector<std::uint8_t> unitBytes(const std::vector<std::uint8_t>& entries) {
    // Seven header bytes follow the length field, so the length is the entries' size plus 7.
    const auto length = static_cast<std::uint32_t>(entries.size() + 7);
    std::vector<std::uint8_t> unit;
    for (int i = 0; i < 4; ++i) {
        unit.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    unit.insert(unit.end(), {3, 0, 0, 0, 0, 0, 4});
    unit.insert(unit.end(), entries.begin(), entries.end());
    return unit;
}

// The names below a node, in tree order, each followed by its children in brackets.
std::string shape(DebugInfoDB::DWARFInfoTreeNode& node) {
    std::string text;
    for (auto* child : node.GetChildren()) {
        text += std::string(child->GetName());
        if (!child->GetChildren().empty()) {
            text += "(" + shape(*child) + ")";
        }
        text += " ";
    }
    return text;
}

// Damaged units whose entries lie outside their own tree: a unit entry nested in a function, an entry after the
// unit's entries ended, a unit entry that is not the unit's first. Loading a unit while the root's children are
// walked leaves that walk intact: the root keeps the entries the scan found at the top, and every entry lands once.
TEST(DwarfTree, LoadingAUnitLeavesTheRootsChildren) {
    const std::vector<std::uint8_t> abbrev{1, 0x11, 1, 0x03, 0x08, 0, 0,  // compile unit with children: name as string
                                           2, 0x2e, 1, 0x03, 0x08, 0, 0,  // subprogram with children
                                           3, 0x34, 0, 0x03, 0x08, 0, 0,  // variable
                                           4, 0x2e, 0, 0x03, 0x08, 0, 0,  // subprogram without children
                                           0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> entries;
        const char* shape;
    };
    // In the first case the three final zeros close n, f and u, so n stays a child of f even
    // though it uses the unit's tag. In the third, s follows the zero that closed u and appears
    // nowhere in the expected shape. In the last, g has no children, so both g and u stand at the
    // top.
    const Case cases[] = {
        {"a unit entry inside a function",
         {1, 'u', 0, 2, 'f', 0, 1, 'n', 0, 3, 'v', 0, 0, 0, 0},
         "u(f(n(v ) ) ) w(x ) "},
        {"a unit entry inside a function, met by the scan",
         {2, 'f', 0, 1, 'n', 0, 3, 'v', 0, 0, 0},
         "f(n(v ) ) w(x ) "},
        {"an entry after the unit's entries", {1, 'u', 0, 3, 'v', 0, 0, 3, 's', 0}, "u(v ) w(x ) "},
        {"a unit entry after a function", {4, 'g', 0, 1, 'u', 0, 3, 'v', 0, 0}, "g u(v ) w(x ) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> info = unitBytes(c.entries);
        // A sound unit follows the damaged one. Its w(x ) in each expected shape shows that damage
        // stays within its own unit.
        const auto healthy = unitBytes({1, 'w', 0, 3, 'x', 0, 0});
        info.insert(info.end(), healthy.begin(), healthy.end());
        DWARFInfoDB db;
        db.LoadDWARF(info.data(), static_cast<std::uint32_t>(info.size()), abbrev.data(),
                     static_cast<std::uint32_t>(abbrev.size()), nullptr, 0, nullptr, 0, nullptr, 0, false, 4);
        const std::size_t units = db.root().GetChildren().size();
        std::size_t walked = 0;
        // The loop holds iterators into the root's list of children while GetChildren() loads a
        // unit. If loading added to or removed from that list, the iterators could become invalid
        // and entries could be walked twice or missed; the two counts below check that it does
        // not.
        for (auto* top : db.root().GetChildren()) {
            (void)top->GetChildren();
            ++walked;
        }
        EXPECT_EQ(walked, units);
        EXPECT_EQ(db.root().GetChildren().size(), units);
        EXPECT_EQ(shape(db.root()), c.shape);
    }
}

}  // namespace
