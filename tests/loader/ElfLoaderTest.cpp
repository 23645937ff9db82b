#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "loader/ElfLoader.h"
#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/RecordingSink.h"
#include "os/Environment.h"
#include "support/util/Environment.h"

namespace {

const std::string kFixtures = DOV_LOADER_FIXTURES;
constexpr std::uint64_t kRom = 0x08000000;

// What the tools say about an image.
struct Expectation {
    std::uint64_t entry = 0;
    struct Segment {
        std::uint64_t paddr, filesz, memsz;
    };
    std::vector<Segment> segments;
    std::multiset<std::tuple<std::string, std::uint64_t, std::uint64_t>> symbols;
};

Expectation readExpectation(const std::string& image) {
    Expectation e;
    std::istringstream in(readWholeFile(kFixtures + "/" + image + ".expect"));
    std::string kind;
    while (in >> kind) {
        std::string a, b, c;
        auto number = [](const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); };
        if (kind == "entry") {
            in >> a;
            e.entry = number(a);
        } else if (kind == "load") {
            in >> a >> b >> c;
            e.segments.push_back({number(a), number(b), number(c)});
        } else {
            in >> a >> b >> c;
            // clang's line-table labels lie in .debug_line, whose symbols the loader drops.
            if (a.rfind(".Lline_table_start", 0) != 0) {
                e.symbols.insert({a, number(b), number(c)});
            }
        }
    }
    return e;
}

std::string image(const std::string& name) {
    return kFixtures + "/" + name;
}

class ElfImages : public ::testing::TestWithParam<const char*> {};

// Every byte of the ROM image, the zero fill of the program headers, the entry point and the named symbols.
TEST_P(ElfImages, LoadWhatTheToolsSee) {
    const std::string name = std::string("fw-") + GetParam();
    const Expectation expected = readExpectation(name);
    const std::string rom = readWholeFile(image(name + ".bin"));
    ASSERT_FALSE(rom.empty());
    for (const char* chunks : {"0", "1"}) {
        SCOPED_TRACE(chunks);
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.setLoaderParameter("putPacketChunks", chunks);
        loader.loadFile(image(name + ".elf"));

        EXPECT_EQ(sink.bytesAt(kRom, rom.size()), rom);
        for (const auto& segment : expected.segments) {
            if (segment.memsz > segment.filesz) {
                std::string zeros(segment.memsz - segment.filesz, '\0');
                EXPECT_EQ(sink.bytesAt(segment.paddr + segment.filesz, zeros.size()), zeros);
            }
        }
        for (const auto& packet : sink.packets) {
            if (packet.type == 8) {
                EXPECT_EQ(packet.data.find_first_not_of('\0'), std::string::npos);
            }
        }
        ASSERT_EQ(sink.starts.size(), 1u);
        EXPECT_EQ(sink.starts[0], expected.entry);

        std::multiset<std::tuple<std::string, std::uint64_t, std::uint64_t>> named;
        for (const auto& symbol : sink.symbols) {
            if (!symbol.name.empty()) {
                named.insert({symbol.name, symbol.address, symbol.size});
            }
        }
        EXPECT_EQ(named, expected.symbols);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, ElfImages,
                         ::testing::Values("riscv32", "riscv64", "powerpc", "powerpc64", "mips", "mips64", "x86"));

TEST(ElfLoader, ReportsClassAndByteOrder) {
    struct Case {
        const char* target;
        const char* elfClass;
        const char* endianness;
    };
    for (const Case& c : {Case{"riscv32", "32", "little"}, Case{"powerpc", "32", "big"}, Case{"powerpc64", "64", "big"},
                          Case{"riscv64", "64", "little"}}) {
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.loadFile(image(std::string("fw-") + c.target + ".elf"));
        EXPECT_EQ(sink.info["ELF:class"], c.elfClass) << c.target;
        EXPECT_EQ(sink.info["ELF:endianness"], c.endianness) << c.target;
    }
}

// .data has its load address in ROM; virtual addresses or the sections put it where the program runs it.
TEST(ElfLoader, DataAtItsVirtualAddressOnRequest) {
    for (const char* target : {"riscv32", "powerpc64", "mips64"}) {
        const std::string name = std::string("fw-") + target;
        const Expectation expected = readExpectation(name);
        const std::string rom = readWholeFile(image(name + ".bin"));
        const auto& data = expected.segments.at(1);
        const std::string dataBytes = rom.substr(data.paddr - kRom, data.filesz);
        for (const char* parameter : {"useVirtualAddresses", "ignoreProgramHeader"}) {
            SCOPED_TRACE(std::string(target) + " " + parameter);
            RecordingSink sink;
            ObjectLoader loader(nullptr, &sink);
            loader.setLoaderParameter("ELF", parameter, "1");
            loader.loadFile(image(name + ".elf"));
            EXPECT_EQ(sink.bytesAt(0x20000000, dataBytes.size()), dataBytes);
            EXPECT_EQ(sink.bytesAt(data.paddr, 1), "");
        }
    }
}

TEST(ElfLoader, ZeroFillFollowsLoadNobitsRegions) {
    const Expectation expected = readExpectation("fw-riscv32");
    const auto& bss = expected.segments.at(2);
    for (const char* value : {"0", "1", "2"}) {
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.setLoaderParameter("ELF", "loadNOBITSRegions", value);
        loader.loadFile(image("fw-riscv32.elf"));
        bool sent = !sink.bytesAt(bss.paddr, bss.memsz).empty();
        EXPECT_EQ(sent, std::string(value) != "0") << value;
    }
}

// Every cut of a real image ends in a clear error, never in a load that looks good.
TEST(ElfLoader, TruncatedImagesFail) {
    const std::string whole = readWholeFile(image("fw-riscv64.elf"));
    const std::string path = ::testing::TempDir() + "/truncated.elf";
    for (std::size_t cut :
         {std::size_t{20}, std::size_t{63}, std::size_t{64}, std::size_t{0x1010}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        writeWholeFile(path, whole.substr(0, cut));
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        try {
            loader.loadFile(path);
            ADD_FAILURE() << "a truncated image loaded";
        } catch (const ObjectLoaderErrorFormatNotRecognized&) {
            ADD_FAILURE() << "a truncated ELF image was passed on to the other formats";
        } catch (const ObjectLoaderError& error) {
            EXPECT_NE(std::string(error.what()).find("file size does not match header information"), std::string::npos)
                << error.what();
        }
    }
    std::filesystem::remove(path);
}

// Headers that promise far more than the file holds end at once, in little memory.
TEST(ElfLoader, HostileSizes) {
    struct Case {
        const char* file;
        const char* error;  // null: the load succeeds
    };
    for (const Case& c :
         {Case{"huge-filesz.elf", "file size does not match header information"},
          Case{"huge-shsize.elf", "file size does not match header information"},
          Case{"bad-shentsize.elf", "section header entry size too small"},
          Case{"stripped.elf", "empty or no section header table found (it is optional in the file "
                               "format, but required by this loader)"},
          Case{"empty-symtab.elf", nullptr}, Case{"huge-memsz.elf", nullptr}, Case{"huge-bss.elf", nullptr}}) {
        for (const char* chunks : {"0", "1"}) {
            SCOPED_TRACE(std::string(c.file) + " chunks=" + chunks);
            RecordingSink sink;
            sink.budget = 1 << 20;  // the sink's memory ends at 1 MiB
            sink.keepPackets = false;
            ObjectLoader loader(nullptr, &sink);
            loader.setLoaderParameter("putPacketChunks", chunks);
            loader.setLoaderParameter("ELF", "ignoreProgramHeader", std::string(c.file) == "huge-bss.elf" ? "1" : "0");
            if (c.error == nullptr) {
                loader.loadFile(image(c.file));
                EXPECT_LE(sink.refused, 1u);
                continue;
            }
            try {
                loader.loadFile(image(c.file));
                ADD_FAILURE() << "loaded";
            } catch (const ObjectLoaderError& error) {
                EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
            }
        }
    }
}

// The verbose trace follows the load: the segment table is announced before the addresses chosen from it.
TEST(ElfLoader, TraceFollowsTheLoad) {
    hx::setEnVar("OBJECT_LOADER_VERBOSE", "0x80");
    ObjectLoader loader(nullptr, nullptr);
    os::unsetEnvironment("OBJECT_LOADER_VERBOSE");
    ::testing::internal::CaptureStdout();
    loader.loadFile(image("fw-riscv32.elf"));
    const std::string output = ::testing::internal::GetCapturedStdout();
    std::size_t at = 0;
    for (const char* line :
         {"ELF loader: 32 bit, little-endian\n", "ELF loader: loading segments from program header table ...\n",
          "ELF loader: finally using physical addresses of program headers\n", "ELF loader: loading data of segment ",
          "ELF loader: first pass: declaring sections\n", "ELF loader: second pass: done\n", "ELF loader: done\n"}) {
        const std::size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << output;
        at = found;
    }
}

TEST(ElfLoader, ParametersTakeWholeNumbersInTheirRangeAndARefusedValueLeavesThePreviousOne) {
    ObjectLoaderFormatSpecificLoaderELFType elf;
    elf.setLoaderParameter("useVirtualAddresses", "0x3");
    elf.setLoaderParameter("loadNOBITSRegions", "02");
    elf.setLoaderParameter("tryToLoadExtLineInfo", "63");
    elf.setLoaderParameter("ignoreProgramHeader", "-1");
    elf.setLoaderParameter("localFunctionPrefix", "x;");
    const ObjectLoaderFormatSpecificLoaderELFType::Parameters set = elf.parameters();
    EXPECT_EQ(set.useVirtualAddresses, 3);
    EXPECT_EQ(set.loadNOBITSRegions, 2);
    EXPECT_EQ(set.tryToLoadExtLineInfo, 63);
    EXPECT_TRUE(set.ignoreProgramHeader);
    EXPECT_EQ(set.localFunctionPrefix, "x;");

    const std::string call = "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter(";
    struct Case {
        const char* name;
        const char* value;
        const char* allowed;  // null: the name is unknown
    };
    for (const Case& c :
         {Case{"useVirtualAddresses", "4", "0, 1, 2 or 3"}, Case{"useVirtualAddresses", "x", "0, 1, 2 or 3"},
          Case{"useVirtualAddresses", "1x", "0, 1, 2 or 3"}, Case{"useVirtualAddresses", "", "0, 1, 2 or 3"},
          Case{"loadNOBITSRegions", "-1", "0, 1, or 2"}, Case{"loadNOBITSRegions", "08", "0, 1, or 2"},
          Case{"tryToLoadExtLineInfo", "99", "-1 or a shift from 0 to 63"},
          Case{"tryToLoadExtLineInfo", "-2", "-1 or a shift from 0 to 63"},
          Case{"tryToLoadExtLineInfo", "4294967298", "-1 or a shift from 0 to 63"},
          Case{"tryToLoadExtLineInfo", "99999999999999999999", "-1 or a shift from 0 to 63"},
          Case{"ignoreProgramHeader", "x", "a number"}, Case{"ignoreProgramHeader", "0x", "a number"},
          Case{"putLineInfoIntoSimulator", "yes", "a number"}, Case{"loadDWARFDebugInfo", "1 ", "a number"},
          Case{"noSuch", "1", nullptr}}) {
        try {
            elf.setLoaderParameter(c.name, c.value);
            ADD_FAILURE() << c.name << "=" << c.value;
        } catch (const ObjectLoaderError& error) {
            EXPECT_EQ(error.what(),
                      c.allowed == nullptr
                          ? "ObjectLoaderFormatSpecificLoaderELFType::setLoaderParameter: unknown "
                            "loader parameter '" +
                                std::string(c.name) + "'!"
                          : call + "\"" + c.name + "\", \"" + c.value + "\"): value must be " + c.allowed);
        }
        const ObjectLoaderFormatSpecificLoaderELFType::Parameters& now = elf.parameters();
        EXPECT_EQ(now.useVirtualAddresses, set.useVirtualAddresses) << c.name << "=" << c.value;
        EXPECT_EQ(now.loadNOBITSRegions, set.loadNOBITSRegions) << c.name << "=" << c.value;
        EXPECT_EQ(now.tryToLoadExtLineInfo, set.tryToLoadExtLineInfo) << c.name << "=" << c.value;
        EXPECT_TRUE(now.ignoreProgramHeader);
        EXPECT_FALSE(now.putLineInfoIntoSimulator);
        EXPECT_TRUE(now.loadDWARFDebugInfo);
    }
}

}  // namespace
