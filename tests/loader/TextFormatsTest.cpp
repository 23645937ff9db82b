/*
 * Feeds text object files to the loader and compares what reaches a RecordingSink with the
 * expected bytes, symbols and start addresses. The inputs are either fixture files or records that
 * srec, srecSymbol and ihex assemble with matching counts and checksums. Most tests write a
 * temporary file and go through loadPath, which runs the complete ObjectLoader with its choice of
 * format; one calls the Verilog loader directly to see its refusals before another format is
 * tried. The fixture class deletes the temporary files after each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "loader/FileInterface.h"
#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/RecordingSink.h"
#include "loader/VerilogHexLoader.h"

namespace {

const std::string kFixtures = DOV_LOADER_FIXTURES;
constexpr std::uint64_t kRom = 0x08000000;

std::string hexByte(unsigned byte) {
    char text[3];
    // The mask lets callers pass a shifted address or a complemented sum as it is; two digits and
    // the terminator fill the buffer exactly.
    std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
    return text;
}

// One S-record of the given type with a correct count and checksum.
std::string srec(char type, int addressBytes, std::uint32_t address, const std::string& data) {
    std::string bytes;
    for (int i = addressBytes - 1; i >= 0; --i) {
        bytes += static_cast<char>(address >> (8 * i));
    }
    bytes += data;
    // The count covers the address, the data and the checksum byte, and is itself part of the sum.
    // The checksum is the complement of the low byte: type '9' with a two-byte address 0 has count
    // 3 and sum 3, which gives S9030000FC.
    unsigned sum = static_cast<unsigned>(bytes.size() + 1);
    std::string line = std::string("S") + type + hexByte(sum);
    for (char c : bytes) {
        sum += static_cast<unsigned char>(c);
        line += hexByte(static_cast<unsigned char>(c));
    }
    return line + hexByte(~sum) + "\n";
}

// An S4 symbol record.
std::string srecSymbol(std::uint32_t address, const std::string& name) {
    std::string body = hexByte(address >> 24) + hexByte(address >> 16) + hexByte(address >> 8) + hexByte(address);
    // The 6 stands for four address bytes, the comma and the checksum. Unlike the data in srec,
    // the name goes into the line as plain text, but its characters still count in the sum.
    // "entry" at 0x08000010 has count 0x0B and sum 0x281, which gives S40B08000010entry,7E.
    unsigned sum = static_cast<unsigned>(name.size() + 6) + ((address >> 24) & 0xFF) + ((address >> 16) & 0xFF) +
                   ((address >> 8) & 0xFF) + (address & 0xFF) + ',';
    for (char c : name) {
        sum += static_cast<unsigned char>(c);
    }
    return "S4" + hexByte(static_cast<unsigned>(name.size() + 6)) + body + name + "," + hexByte(~sum) + "\n";
}

std::string ihex(unsigned type, unsigned offset, const std::string& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::string line =
        ":" + hexByte(static_cast<unsigned>(data.size())) + hexByte(offset >> 8) + hexByte(offset) + hexByte(type);
    for (char c : data) {
        sum += static_cast<unsigned char>(c);
        line += hexByte(static_cast<unsigned char>(c));
    }
    // The checksum brings the sum of all bytes to 0 modulo 256. An end record has sum 1 and so FF;
    // a sum whose low byte is 0 gives 0x100, which hexByte cuts to 00.
    return line + hexByte(0x100 - (sum & 0xFF)) + "\n";
}

// Loads a file through the object loader and keeps what was printed.
struct Loaded {
    RecordingSink sink;
    std::string output;
};

std::unique_ptr<Loaded> loadPath(const std::string& path, bool chunks = true) {
    auto loaded = std::make_unique<Loaded>();
    ObjectLoader loader(nullptr, &loaded->sink);
    loader.setLoaderParameter("putPacketChunks", chunks ? "1" : "0");
    ::testing::internal::CaptureStdout();
    try {
        loader.loadFile(path);
    } catch (...) {
        // The capture has to end on this path too, since googletest allows only one stdout capture
        // at a time and the next load would otherwise fail. The recorded data is lost with the
        // exception, so a failed load can be judged only by what it throws.
        loaded->output = ::testing::internal::GetCapturedStdout();
        throw;
    }
    loaded->output = ::testing::internal::GetCapturedStdout();
    return loaded;
}

class TempFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        std::string path = ::testing::TempDir() + "/" + name;
        writeWholeFile(path, text);
        paths_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& path : paths_) {
            // A test may write the same name several times and so list a path twice; removing a
            // file that is already gone only returns false.
            std::filesystem::remove(path);
        }
    }

    // The error message of loading the file, or "" when it loads.
    std::string errorOf(const std::string& path) {
        // Only ObjectLoaderError is turned into text; an exception of another type passes through
        // and fails the test.
        try {
            loadPath(path);
        } catch (const ObjectLoaderError& error) {
            return error.what();
        }
        return "";
    }

private:
    std::vector<std::string> paths_;
};

// What both tools write for a little- and a big-endian image arrives as the binary image, without a warning.
TEST(TextFormats, ToolOutputGivesTheImage) {
    struct Case {
        const char* file;
        const char* image;
    };
    for (const Case& c : {Case{"fw-riscv32.srec", "fw-riscv32"}, Case{"fw-riscv32.ihx", "fw-riscv32"},
                          Case{"fw-riscv32-llvm.hex", "fw-riscv32"}, Case{"fw-riscv32.v", "fw-riscv32"},
                          Case{"fw-powerpc.srec", "fw-powerpc"}, Case{"fw-powerpc.ihx", "fw-powerpc"},
                          Case{"fw-powerpc-llvm.hex", "fw-powerpc"}, Case{"fw-powerpc.v", "fw-powerpc"},
                          Case{"fw4-riscv32.v", "fw-riscv32"}, Case{"lf.srec", "fw-riscv32"},
                          Case{"lf.hex", "fw-riscv32"}, Case{"lf.vmem", "fw-riscv32"}}) {
        const std::string rom = readWholeFile(kFixtures + "/" + c.image + ".bin");
        // Without this an unreadable image would match trivially, as bytesAt returns the empty
        // text for length 0.
        ASSERT_FALSE(rom.empty());
        for (bool chunks : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (chunks ? " chunks" : " units"));
            auto loaded = loadPath(kFixtures + "/" + c.file, chunks);
            EXPECT_EQ(loaded->sink.bytesAt(kRom, rom.size()), rom);
            // Together with the comparison above, an equal count shows that no byte was sent
            // outside the image.
            EXPECT_EQ(loaded->sink.memory().size(), rom.size());
            EXPECT_EQ(loaded->output.find("warning"), std::string::npos) << loaded->output;
        }
    }
}

TEST_F(TempFiles, InFileAndSymbols) {
    // Each group of digits is one value stored last byte first, so 0203 arrives as 03 02 and
    // 07080900 as 00 09 08 07. The groups of 1, 2, 3 and 4 bytes make the 10 bytes of a single
    // packet. The line ends and the blank after the symbol's name must not become part of a value.
    auto in = loadPath(write("app.in", "; a comment\r\n@100\r\n01 0203 040506 07080900\r\n#start 8000\r\n"
                                       "#symbol 1000 main \r\n"));
    ASSERT_EQ(in->sink.packets.size(), 1u);
    EXPECT_EQ(in->sink.packets[0].address, 0x100u);
    EXPECT_EQ(in->sink.packets[0].data, std::string("\x01\x03\x02\x06\x05\x04\x00\x09\x08\x07", 10));
    EXPECT_EQ(in->sink.starts, std::vector<std::uint64_t>{0x8000});
    ASSERT_EQ(in->sink.symbols.size(), 1u);
    EXPECT_EQ(in->sink.symbols[0].name, "main");
    EXPECT_EQ(in->sink.symbols[0].address, 0x1000u);

    // Mixed word sizes make this an in-file; nothing of the Verilog attempt may reach memory.
    auto mixed = loadPath(write("mixed.in", "#symbol 40 early\n@100\n0203 01\n"));
    ASSERT_EQ(mixed->sink.packets.size(), 1u);
    EXPECT_EQ(mixed->sink.packets[0].address, 0x100u);
    EXPECT_EQ(mixed->sink.packets[0].data, "\x03\x02\x01");

    // Leading and trailing blanks, a tab as separator and an empty last line are all accepted.
    auto sym = loadPath(write("app.sym", "1000 main\r\n  2000\tinit_fn  \r\n\r\n"));
    EXPECT_TRUE(sym->sink.packets.empty());
    ASSERT_EQ(sym->sink.symbols.size(), 2u);
    EXPECT_EQ(sym->sink.symbols[1].name, "init_fn");
    EXPECT_EQ(sym->sink.symbols[1].address, 0x2000u);
}

TEST_F(TempFiles, SRecordExtensions) {
    // The explicit length keeps the two zeros that pad the name in the header record. The S5
    // record carries 2, which agrees with the S1 and S3 records before it, and the S7 record gives
    // the start address.
    const std::string file = srec('0', 2, 0, std::string("code\0\0", 6)) + srecSymbol(0x08000010, "entry") +
                             "L08000010 main.c:42\n" + srec('1', 2, 0x10, "\x11\x22\x33") +
                             srec('3', 4, 0x08000000, "\xAA\xBB") + srec('5', 2, 2, "") + srec('7', 4, 0x08000010, "");
    auto loaded = loadPath(write("ext.srec", file));
    EXPECT_EQ(loaded->sink.bytesAt(0x10, 3), "\x11\x22\x33");
    EXPECT_EQ(loaded->sink.bytesAt(kRom, 2), "\xAA\xBB");
    EXPECT_EQ(loaded->sink.packets.size(), 2u);
    ASSERT_EQ(loaded->sink.symbols.size(), 1u);
    EXPECT_EQ(loaded->sink.symbols[0].name, "entry");
    EXPECT_EQ(loaded->sink.symbols[0].type, 2u);  // a function, by the section's name
    ASSERT_EQ(loaded->sink.references.size(), 1u);
    EXPECT_EQ(loaded->sink.references[0].file, "main.c");
    EXPECT_EQ(loaded->sink.references[0].line, 42u);
    EXPECT_EQ(loaded->sink.starts, std::vector<std::uint64_t>{0x08000010});
    EXPECT_EQ(loaded->output.find("warning"), std::string::npos) << loaded->output;
}

TEST_F(TempFiles, IntelHexAddressing) {
    // The type 4 record sets the upper half of the address, so offset 0x10 lands at 0x08000010.
    // The type 2 record replaces that base by 0x1000 * 16, and offset 0xFFF0 lands at 0x1FFF0. The
    // type 3 record holds 1234:5678, which makes the start 0x12340 + 0x5678 = 0x179B8. Nothing
    // after the end record is parsed.
    const std::string file = ihex(4, 0, std::string("\x08\x00", 2)) + ihex(0, 0x10, "\x01\x02") +
                             ihex(2, 0, std::string("\x10\x00", 2)) + ihex(0, 0xFFF0, "\x03") +
                             ihex(3, 0, "\x12\x34\x56\x78") + ihex(1, 0, "") + ":zz garbage after the end\n";
    auto loaded = loadPath(write("prog.ihx", file));
    EXPECT_EQ(loaded->sink.bytesAt(0x08000010, 2), "\x01\x02");
    EXPECT_EQ(loaded->sink.bytesAt(0x0001FFF0, 1), "\x03");
    EXPECT_EQ(loaded->sink.starts, std::vector<std::uint64_t>{0x179B8});
}

// Errors of files that are recognised as one format, and the fall-through of files that are not.
TEST_F(TempFiles, Errors) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Each text starts with a line or two that settle the format, so that the faulty line is
    // reported and not passed over as unrecognised; nosym.sym is the exception. In the in-files
    // the groups 01 and 0203 differ in size, which rules out Verilog.
    const Case cases[] = {
        {"short.srec", srec('1', 2, 0, "\x01") + "S4051234567800\n" + srec('9', 2, 0, ""),
         "record is too short for number of address bytes and empty data (line 2)"},
        {"count.ihx", ihex(0, 0, "\x01\x02") + ":05000000010203F5\n",
         "line length and length field of Intel-Hex record differ. (line 2)"},
        {"digits.ihx", ":0100000001FE\n:01000000zzFE\n", "All characters in an Intel-Hex record must be hex digits."},
        {"eof.ihx", ":0100000001FE\n:01000001FFFF\n", "EOF record with non empty content field in Intel-Hex file."},
        {"toomuch.in",
         [] {
             std::string line = "@0\n01 0203\n0102 ";
             // 0102 gives two bytes and the loop 127 more, 129 in all and one over the limit.
             for (int i = 0; i < 127; ++i) {
                 line += "1 ";
             }
             return line + "\n";
         }(),
         "toomuch.in:3: Too much hex data in line"},
        {"prefix.in", "@0\n01 0203\n01 0x12\n",
         "prefix.in:3: hex data should not have a leading + or - sign or have a 0x or "
         "0X prefix."},
        {"zero.in", std::string("@0\n01 0203\n01 02\0 03\n", 21), "zero.in:3: parse error in hex data"},
        {"nosym.sym", "main\n", "file format not recognized"},
        {"late.sym", "10 a\nmain\n", "late.sym:2: parse error in hex constant or malformatted line"},
        // Refused as Verilog, then read as an in-file.
        {"bad.v", "@10\n1122 3344\nxyz\n", "bad.v:3: malformatted line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write(c.name, c.text);
        std::string error = errorOf(path);
        if (c.error == nullptr) {
            EXPECT_EQ(error, "");
        } else {
            // Only a part of the message is compared, as the directory of the file varies. The ""
            // of a file that loads does not contain it either, so an unexpected success fails
            // here.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// A data word too long for 64 bits is judged by its size, as every long word is; only an address that overflows is
// not a number.
TEST_F(TempFiles, VerilogWordErrors) {
    // The first word has 18 digits, or 9 bytes. The 17 digits in the second text follow a 4-byte
    // word, so the change of length is reported and not the size. The same 17 digits after '@' do
    // not fit 64 bits.
    const std::pair<const char*, const char*> cases[] = {
        {"112233445566778899\n", "Not an Verilog-Hexfile: word size too large"},
        {"11223344\n11223344556677889\n", "Verilog-Hex: word length changed; cannot continue."},
        {"@11223344556677889\n11\n", "Verilog-Hex addresses must be valid base-16 numbers."},
        {"@\n11\n", "Verilog-Hex addresses must be valid base-16 numbers."},
        {"11 xyz\n", "Verilog-Hex records must be valid base-16 numbers."},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        RawFileInterface file(write("words.v", text));
        // A new loader for each text, so that nothing learnt from one, such as its word length,
        // can affect the next.
        ObjectLoaderFormatSpecificLoaderVerilogHexType loader;
        RecordingSink sink;
        ObjectLoader owner(nullptr, &sink);
        try {
            loader.load(&file, owner, false);
            ADD_FAILURE() << "loaded";
        } catch (const ObjectLoaderErrorFormatNotRecognized& error) {
            EXPECT_STREQ(error.what(), message);
        }
        EXPECT_TRUE(sink.packets.empty());
    }
}

// A hexadecimal token after the 128th byte of an in-file line is refused; other text there is ignored.
TEST_F(TempFiles, InFileLineLimit) {
    std::string line;
    for (int i = 0; i < 128; ++i) {
        line += "5 ";
    }
    auto loaded = loadPath(write("full.in", "@0\n" + line + "; the rest is text\n"));
    EXPECT_EQ(loaded->sink.bytesAt(0, 128), std::string(128, '\x05'));
}

// A file that fails part-way as Verilog sends nothing before it is passed on to the in-file loader, whose '@'
// counts bytes.
TEST_F(TempFiles, RefusedVerilogSendsNothing) {
    // The single byte 99 breaks the word length of 4, so the in-file loader takes over and the
    // addresses stay 0x10 and 0x20. The total of 9 bytes shows that the first line was not also
    // sent to 0x40.
    auto mixed = loadPath(write("words.v", "@10\n11223344 55667788\n@20 99\n"));
    EXPECT_EQ(mixed->sink.bytesAt(0x10, 8), "\x44\x33\x22\x11\x88\x77\x66\x55");
    EXPECT_EQ(mixed->sink.bytesAt(0x20, 1), "\x99");
    EXPECT_EQ(mixed->sink.memory().size(), 9u);
    // Here the words all have 4 bytes, so '@' counts words: 0x10 becomes 0x40 and 0x20 becomes
    // 0x80. Neither the comment across two lines nor the 99 in the tail adds data, and the
    // underscores are dropped from the last word.
    auto loaded =
        loadPath(write("good.v", "@10\n11223344 /* a\ncomment */ 55667788 // tail 99\n@20 1_2_3_4_5_6_7_8\n"));
    EXPECT_EQ(loaded->sink.bytesAt(0x40, 8), "\x44\x33\x22\x11\x88\x77\x66\x55");
    EXPECT_EQ(loaded->sink.bytesAt(0x80, 4), "\x78\x56\x34\x12");
}

}  // namespace
