/*
 * Builds small COFF files byte by byte, writes them to the test's temporary directory and loads
 * them through ObjectLoader, with a RecordingSink taking what the loader sends. CoffWriter lays
 * out the headers and data, and can let a section header claim a size that its data does not have.
 * One test checks the packet and start address in both byte orders; the other checks that headers
 * claiming too much raise ObjectLoaderError with nothing sent.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/RecordingSink.h"

namespace {

const std::string kFixtures = DOV_LOADER_FIXTURES;

// Writes COFF files with magic 25 in either byte order: file header, optional header, section headers, data.
class CoffWriter {
public:
    explicit CoffWriter(bool bigEndian) : bigEndian_(bigEndian) {}

    struct Section {
        std::string name;
        std::uint32_t address;
        std::string data;
        std::uint32_t flags = 0;
        std::uint32_t sizeOverride = 0;  // non-zero: the size the header claims
    };

    std::string write(std::uint32_t entry, const std::vector<Section>& sections) const {
        std::string out;
        put(out, 25, 2);
        put(out, sections.size(), 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, 28, 2);
        put(out, 0, 2);
        put(out, 0x10B, 2);  // optional header
        put(out, 0, 2);
        for (int i = 0; i < 3; ++i) {
            put(out, 0, 4);
        }
        put(out, entry, 4);
        put(out, 0, 4);
        put(out, 0, 4);
        // The file header takes 20 bytes and the optional header 28, which makes 48; a section
        // header takes 40. With three sections the first data therefore starts at 168. A field
        // added to the puts must be counted here too.
        std::uint32_t dataOffset = static_cast<std::uint32_t>(48 + 40 * sections.size());
        for (const Section& s : sections) {
            // The name field is exactly 8 bytes: longer names are cut and shorter ones padded with
            // zeros, so the fields after it keep their places.
            std::string name = s.name.substr(0, 8);
            name.resize(8, '\0');
            out += name;
            put(out, s.address, 4);
            put(out, s.address, 4);
            // An override changes the size field alone: dataOffset still advances by the real
            // data, so the sections that follow keep correct file offsets.
            put(out, s.sizeOverride != 0 ? s.sizeOverride : s.data.size(), 4);
            put(out, dataOffset, 4);
            put(out, 0, 4);
            put(out, 0, 4);
            put(out, 0, 2);
            put(out, 0, 2);
            put(out, s.flags, 4);
            dataOffset += static_cast<std::uint32_t>(s.data.size());
        }
        for (const Section& s : sections) {
            out += s.data;
        }
        return out;
    }

private:
    void put(std::string& out, std::uint64_t value, int size) const {
        for (int i = 0; i < size; ++i) {
            // For the 2-byte value 25, the big-endian shifts 8 and 0 give 00 19, and the
            // little-endian shifts 0 and 8 give 19 00.
            int shift = bigEndian_ ? 8 * (size - 1 - i) : 8 * i;
            out += static_cast<char>(value >> shift);
        }
    }

    bool bigEndian_;
};

TEST(CoffLoader, LoadsTheImageInBothByteOrders) {
    const std::string rom = readWholeFile(kFixtures + "/fw-riscv32.bin");
    const std::string path = ::testing::TempDir() + "/fw.coff";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        CoffWriter writer(bigEndian);
        writeWholeFile(
            path, writer.write(0x08000000,
                               {{"text", 0x08000000, rom}, {"skipped", 0x100, "abcd", 0x10}, {"empty", 0x200, ""}}));
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.setLoaderParameter("putPacketChunks", "1");
        loader.loadFile(path);
        ASSERT_EQ(sink.packets.size(), 1u);
        EXPECT_EQ(sink.packets[0].address, 0x08000000u);
        EXPECT_EQ(sink.packets[0].data, rom);
        EXPECT_EQ(sink.starts, std::vector<std::uint64_t>{0x08000000});
    }
    std::filesystem::remove(path);
}

// Sections that claim more than the file holds end the load before anything is sent, whatever their flags.
TEST(CoffLoader, ClaimsBeyondTheFileFail) {
    const std::string path = ::testing::TempDir() + "/bad.coff";
    CoffWriter writer(false);
    struct Case {
        std::vector<CoffWriter::Section> sections;
        std::size_t cut;  // bytes cut from the end
    };
    // With two sections the data starts at 128 and the second section's at 132. Cutting 2 of the
    // 136 bytes removes the end of that section, while 132 + 0xFFFFFFF0 comes to 116 in 32 bits,
    // which would seem to fit.
    const Case cases[] = {
        {{{"a", 0, "1234"}, {"b", 0x10, "5678"}}, 2},
        {{{"a", 0, "1234"}, {"huge", 0x10, "5678", 0, 0xFFFFFFF0}}, 0},  // wrapped the 32-bit size check
        {{{"a", 0, "1234"}, {"bit1", 0x10, "5678", 0x001, 0x1000}}, 0},  // loaded but left out of the size check
    };
    for (const Case& c : cases) {
        std::string bytes = writer.write(0, c.sections);
        writeWholeFile(path, bytes.substr(0, bytes.size() - c.cut));
        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        try {
            loader.loadFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const ObjectLoaderError& error) {
            EXPECT_NE(std::string(error.what()).find("file size does not match header information"), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(sink.packets.empty());
    }
    std::filesystem::remove(path);
}

}  // namespace
