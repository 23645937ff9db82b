/*
 * Checks how the ELF loader takes in COFF debug sections and a line table whose addresses are
 * shifted. SetUp writes the section contents to files; each test has the objcopy tool add sections
 * to a copy of a RISC-V fixture image, loads the result, and compares the recorded line
 * references, the debug databases or the printed trace. The symbols in SetUp are shared input, so
 * changing one can change the numbers that several tests expect. Where the tool cannot be started,
 * the tests are skipped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/HostCommand.h"
#include "loader/ObjectLoader.h"
#include "loader/RecordingSink.h"
#include "loader/debuginfo/COFFDebugSymbolsDB.h"
#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "os/Environment.h"
#include "support/util/Environment.h"

namespace {

const std::string kFixtures = DOV_LOADER_FIXTURES;

// Writes COFF debug symbol tables in the byte order of an image.
class CoffSymbolWriter {
public:
    explicit CoffSymbolWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    // Appends one 20-byte entry: 8 bytes of name, 4 of value, 4 of type, the aux count, the
    // storage class and 2 more bytes. A non-empty aux adds a second block of 20 bytes, so later
    // entries move back by that much.
    void entry(const std::string& name, std::uint32_t value, std::uint32_t type, std::uint8_t storageClass,
               const std::string& aux = {}) {
        // A name of exactly 8 bytes still fits and then has no terminating zero.
        if (name.size() <= 8) {
            symbols += reversedGroups(name, 8);
        } else {
            // Four zero bytes in place of a name say that an offset into strings follows. It is
            // taken before the name is appended, so the first long name has offset 0.
            put(symbols, 0, 4);
            put(symbols, strings.size(), 4);
            strings += name + '\0';
        }
        put(symbols, value, 4);
        put(symbols, type, 4);
        symbols += static_cast<char>(aux.empty() ? 0 : 1);
        symbols += static_cast<char>(storageClass);
        put(symbols, 1, 2);
        if (!aux.empty()) {
            // Only the first 16 bytes of aux are kept; the 4 zero bytes after them fill the block
            // up to the size of an entry.
            std::string auxEntry = reversedGroups(aux, 16);
            auxEntry.resize(20, '\0');
            symbols += auxEntry;
        }
    }
    // Writes the low size bytes of value: 0x08000010 in 4 bytes becomes 10 00 00 08 in
    // little-endian order and 08 00 00 10 in big-endian order.
    void put(std::string& out, std::uint64_t value, int size) const {
        for (int i = 0; i < size; ++i) {
            out += static_cast<char>(value >> (bigEndian_ ? 8 * (size - 1 - i) : 8 * i));
        }
    }

    std::string symbols;
    std::string strings;

private:
    // Pads or cuts the text to size, then turns each group of four bytes round: ".file" in 8 bytes
    // becomes "lif." and then three zeros and "e". The size must be a multiple of 4, as whole
    // groups are swapped.
    static std::string reversedGroups(std::string text, std::size_t size) {
        text.resize(size, '\0');
        for (std::size_t group = 0; group < size; group += 4) {
            std::swap(text[group], text[group + 3]);
            std::swap(text[group + 1], text[group + 2]);
        }
        return text;
    }

    bool bigEndian_;
};

std::string bigEndianLine(std::uint32_t value, std::uint16_t line) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift);
    }
    out += std::string(2, '\0');
    out += static_cast<char>(line >> 8);
    out += static_cast<char>(line);
    return out;
}

class CoffDebug : public ::testing::Test {
protected:
    void SetUp() override {
        // The images are made by a tool of the build host.
        if (!dovtest::hostCommandRuns(DOV_LLVM_OBJCOPY)) {
            // The skip leaves SetUp at once and the test body does not run, but TearDown still
            // does. dir_ is empty then, so there is nothing for it to remove.
            GTEST_SKIP() << DOV_LLVM_OBJCOPY << " cannot be started from this program";
        }
        dir_ = ::testing::TempDir() + "/coffdebug";
        std::filesystem::create_directories(dir_);
        hostDir_ = dovtest::hostPath(dir_);
        CoffSymbolWriter w(false);  // the image is little-endian
        // With its aux block this entry takes 40 bytes, so "counter" starts at byte 40 of the
        // table.
        w.entry(".file", 0, 0, 103, "fw.c");
        w.entry("counter", 0x20000008, 4, 2);
        w.entry("_start", 0x08000000, 0, 2);
        // The order of entries carries the nesting: what stands between .bf and .ef belongs to
        // _start, and the value of .ef becomes the upper end of the unit's range.
        w.entry(".bf", 0x08000000, 0, 101);
        // The value is an offset from the frame base, stored as 0xFFFFFFF8.
        w.entry("i", static_cast<std::uint32_t>(-8), 4, 1);
        w.entry(".bb", 0x08000010, 0, 100);
        // The register number sits in the upper half of the value, which the test expects back as
        // register 5.
        w.entry("tmp", 5 << 16, 14, 4);
        w.entry("odd", 0, 25, 1);  // a basic type without a node
        w.entry(".eb", 0x08000020, 0, 100);
        w.entry(".ef", 0x0800004a, 0, 101);
        w.entry(".eb", 0x08000050, 0, 100);  // nothing open: ignored
        w.entry("a_global_with_a_long_name", 0x20001000, 12, 2);
        // Kept so that tests can compare the loaded table with it and look up single bytes.
        symbols_ = w.symbols;
        writeWholeFile(dir_ + "/syms.bin", w.symbols);
        writeWholeFile(dir_ + "/strs.bin", w.strings);
        writeWholeFile(dir_ + "/line.bin",
                       bigEndianLine(0, 0) + bigEndianLine(0x08000000, 1) + bigEndianLine(0x08000010, 5));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The tool's option that adds the section from a file of dir_, as one word of the shell.
    std::string added(const std::string& section, const std::string& file) const {
        // Section name and path are quoted together, so a space in the directory does not split
        // the option. The path is the tool's name for the directory, as the tool opens the file.
        return "--add-section " + dovtest::shellWord(section + "=" + hostDir_ + "/" + file);
    }

    // The fixture image with sections and symbols added by the tool.
    std::string withSections(const std::string& options) {
        // The options go into the command unquoted, so callers quote their own words. Each call
        // writes the same image.elf: an image must be loaded before the next one is built. If the
        // tool fails, the test is marked as failed but still gets the path.
        const std::string command = dovtest::shellWord(DOV_LLVM_OBJCOPY) + " " + options + " " +
                                    dovtest::shellWord(kFixtures + "/fw-riscv32.elf") + " " +
                                    dovtest::shellWord(hostDir_ + "/image.elf");
        const dovtest::HostCommandRun run = dovtest::runHostCommand(command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.output;
        return dir_ + "/image.elf";
    }

    std::string dir_;
    std::string hostDir_;  // dir_ as the tool names it
    std::string symbols_;
};

TEST_F(CoffDebug, LineTableComesFromDbgLine) {
    const std::string image = withSections(added("dbg_syms", "syms.bin") + " " + added("dbg_strs", "strs.bin") + " " +
                                           added("dbg_line", "line.bin"));
    RecordingSink sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.loadFile(image);
    // The temporary root converts nothing, so the records name no file and their base line is the byte 47 places
    // after the file entry.
    const std::uint32_t base = static_cast<std::uint8_t>(symbols_[47]);
    ASSERT_EQ(sink.references.size(), 2u);
    EXPECT_EQ(sink.references[0].address, 0x08000000u);
    EXPECT_EQ(sink.references[0].line, base);
    EXPECT_EQ(sink.references[0].file, "");
    EXPECT_EQ(sink.references[1].address, 0x08000010u);
    EXPECT_EQ(sink.references[1].line, base + 4);
}

TEST_F(CoffDebug, SymbolsBecomeDwarfNodes) {
    const std::string image = withSections(added("dbg_syms", "syms.bin") + " " + added("dbg_strs", "strs.bin"));
    DWARFInfoDB dwarf;
    DebugInfoDB::DebugInfoRoot root(nullptr, nullptr, nullptr, nullptr, &dwarf);
    // Must be set before the load, as it goes into the frame base expression checked below: 0x70 +
    // 2 = 0x72.
    root.frameBaseRegister = 2;
    ObjectLoader loader(nullptr, nullptr);
    loader.setDebugInfoRoot(&root);
    loader.loadFile(image);
    EXPECT_EQ(root.coffSymbols, nullptr);  // made for the load and gone with it

    // Only the converted unit: the image's own DWARF is not read beside COFF symbols.
    const auto& units = dwarf.root().GetChildren();
    ASSERT_EQ(units.size(), 1u);
    DebugInfoDB::DWARFInfoTreeNode& unit = *units[0];
    EXPECT_EQ(unit.synthetic, 1);
    EXPECT_EQ(unit.offset, 0xFFFFFFFFu);
    EXPECT_EQ(unit.GetName(), "fw.c");
    ASSERT_EQ(unit.GetRanges().size(), 1u);
    EXPECT_EQ(unit.GetRanges()[0].low, 0x08000000u);
    EXPECT_EQ(unit.GetRanges()[0].high, 0x0800004au);

    std::map<std::string, DebugInfoDB::DWARFInfoTreeNode*> byName;
    for (auto* child : unit.GetChildren()) {
        byName[std::string(child->GetName())] = child;
    }
    ASSERT_TRUE(byName.count("_start"));
    DebugInfoDB::DWARFInfoTreeNode& function = *byName["_start"];
    EXPECT_EQ(function.tag, 46u);
    ASSERT_EQ(function.GetFrameBase().size(), 1u);
    EXPECT_EQ(function.GetFrameBase()[0].expression[0], 0x72);  // DW_OP_breg0 + register 2
    std::map<std::string, std::vector<std::uint8_t>> locations;
    for (auto* variable : function.GetChildren()) {
        const auto& location = variable->GetLocation();
        // Also guards the access to location[0] below; a child without a location ends the test
        // here.
        ASSERT_EQ(location.size(), 1u);
        locations[std::string(variable->GetName())].assign(location[0].expression,
                                                           location[0].expression + location[0].length);
    }
    // 0x78 is -8 as a signed LEB128 byte: bit 6 is the sign, so 120 - 128 = -8.
    EXPECT_EQ(locations["i"], (std::vector<std::uint8_t>{0x91, 0x78}));    // fbreg -8
    EXPECT_EQ(locations["tmp"], (std::vector<std::uint8_t>{0x90, 0x05}));  // regx 5
    // The three are i, tmp and odd. The last two stand inside the .bb block yet hang directly on
    // the function, and odd is kept although its type has no node.
    EXPECT_EQ(function.GetChildren().size(), 3u);

    ASSERT_TRUE(byName.count("counter"));
    ASSERT_NE(byName["counter"]->GetType(), nullptr);
    EXPECT_EQ(byName["counter"]->GetType()->GetName(), "int");
    // One operation byte and a 4-byte address; the next byte checked is the lowest of 0x20000008,
    // since the image is little-endian.
    EXPECT_EQ(byName["counter"]->GetLocation()[0].length, 5u);
    EXPECT_EQ(byName["counter"]->GetLocation()[0].expression[1], 0x08);
    ASSERT_TRUE(byName.count("a_global_with_a_long_name"));
    EXPECT_EQ(byName["a_global_with_a_long_name"]->GetType()->GetName(), "unsigned char");
}

TEST_F(CoffDebug, ExtendedLineTableIsShifted) {
    // Takes the fixture's own line table out, to be added again under another name. The output
    // dumped.elf is not read; naming it keeps the tool from rewriting the fixture in place.
    ASSERT_EQ(dovtest::runHostCommand(dovtest::shellWord(DOV_LLVM_OBJCOPY) + " --dump-section " +
                                      dovtest::shellWord(".debug_line=" + hostDir_ + "/debug_line.bin") + " " +
                                      dovtest::shellWord(kFixtures + "/fw-riscv32.elf") + " " +
                                      dovtest::shellWord(hostDir_ + "/dumped.elf"))
                  .status,
              0);
    const std::string image =
        withSections(added(".debug_line_ext", "debug_line.bin") + " --add-symbol debug_line_ext_shift_value__=2");
    // Each call has its own sink and loader, so the two runs share only the image.
    auto referencesWith = [&](const char* tryExt) {
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
        loader.setLoaderParameter("ELF", "tryToLoadExtLineInfo", tryExt);
        loader.loadFile(image);
        return sink.references;
    };
    const auto plain = referencesWith("-1");
    // The setting equals the value given to the added symbol. Both loads have to be done here,
    // before withSections writes over the image.
    const auto shifted = referencesWith("2");
    // With no references at all, the loop below would pass without comparing anything.
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(shifted.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // A shift by 2 turns 0x08000104 into 0x02000041; the line numbers stay as they are.
        EXPECT_EQ(shifted[i].address, plain[i].address >> 2);
        EXPECT_EQ(shifted[i].line, plain[i].line);
    }

    // Without the symbol the shift is 0, which a setting of 0 selects.
    const std::string unshifted =
        withSections("--remove-section .debug_line " + added(".debug_line_ext", "debug_line.bin"));
    RecordingSink sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.setLoaderParameter("ELF", "tryToLoadExtLineInfo", "0");
    loader.loadFile(unshifted);
    // The image has no .debug_line any more, so these references can only come from
    // .debug_line_ext.
    ASSERT_EQ(sink.references.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(sink.references[i].address, plain[i].address);
    }
}

// A root that holds only a COFF database gets the tables; a temporary root with a line table makes one at once.
TEST_F(CoffDebug, TablesReachACoffDatabase) {
    const std::string image = withSections(added("dbg_syms", "syms.bin") + " " + added("dbg_strs", "strs.bin"));
    COFFDebugSymbolsDB coff;
    DebugInfoDB::DebugInfoRoot root(nullptr, &coff, nullptr, nullptr, nullptr);
    ObjectLoader attached(nullptr, nullptr);
    attached.setDebugInfoRoot(&root);
    attached.loadFile(image);
    // The database holds the section byte for byte, in the order in which SetUp wrote it.
    EXPECT_EQ(coff.symbols(), symbols_);
    EXPECT_EQ(coff.hasCOFFData, 1);

    // The trace names each debug section that is kept, by its kind.
    const std::string traced = withSections(added("dbg_syms", "syms.bin") + " " + added(".line", "line.bin"));
    // The variable is set only while the loader is constructed and is gone before loadFile, so the
    // trace depends on the constructor reading it.
    hx::setEnVar("OBJECT_LOADER_VERBOSE", "0x80");
    ObjectLoader verbose(nullptr, nullptr);
    os::unsetEnvironment("OBJECT_LOADER_VERBOSE");
    verbose.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    ::testing::internal::CaptureStdout();
    verbose.loadFile(traced);
    const std::string output = ::testing::internal::GetCapturedStdout();
    // Each text is searched for on its own, so their order is not checked. The first one spans two
    // lines, which must follow each other directly.
    for (const char* line :
         {"creating dummy debug info\ncreating temp Coff Symbols -- success\n",
          "ELF loader: \tloading DWARF/.debug_line info\n", "ELF loader: \tloading DWARF/.debug_info debug info\n",
          "ELF loader: \tloading DWARF/.debug_abbrev debug info\n", "ELF loader: \tloading COFF Debug Symbols\n",
          "ELF loader: \tloading COFF LineInfo\n"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line;
    }
}

TEST_F(CoffDebug, LineSectionNamesFilesByFileSymbols) {
    std::istringstream files(readWholeFile(kFixtures + "/fw-riscv32.files"));
    std::map<std::string, std::uint32_t> index;
    std::string kind, name;
    std::uint32_t number = 0;
    // Reads triples of kind, name and number until one does not parse; of equal names the last
    // number stays.
    while (files >> kind >> name >> number) {
        index[name] = number;
    }
    // Needed because index["fw.c"] below would otherwise quietly insert 0.
    ASSERT_TRUE(index.count("fw.c"));
    std::string table;
    auto put = [&table](std::uint32_t value, std::uint16_t line) {
        for (int i = 0; i < 4; ++i) {
            table += static_cast<char>(value >> (8 * i));
        }
        table += static_cast<char>(line);
        table += static_cast<char>(line >> 8);
    };
    put(index["fw.c"], 0);
    put(0x08000100, 7);
    put(0x08000104, 8);
    writeWholeFile(dir_ + "/coffline.bin", table);
    // Without .debug_line, whose reading would start the table afresh.
    const std::string image = withSections("--remove-section .debug_line " + added(".line", "coffline.bin"));
    RecordingSink sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
    loader.loadFile(image);
    std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t>> coff;
    for (const auto& reference : sink.references) {
        coff.emplace_back(reference.address, reference.file, reference.line);
    }
    EXPECT_EQ(coff, (std::vector<std::tuple<std::uint64_t, std::string, std::uint32_t>>{
                        {0x08000100, "fw.c", 7}, {0x08000104, "fw.c", 8}, {0x08000108, "fw.c", 8}}));
}

}  // namespace
