// Loading large images into a memory sink: text formats of 16 MiB and an ELF image of 64 MiB with a large .bss, in
// both packet modes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "loader/ObjectLoader.h"

namespace {

// The sizes are those of the binary image, not of the text made from it. They must stay multiples
// of 16, because intelHex and verilog read full rows of 16 bytes without checking for a shorter
// last one.
constexpr std::size_t kTextImage = 16 << 20;
constexpr std::size_t kElfImage = 64 << 20;
constexpr std::uint32_t kBss = 256 << 20;

class MemorySink : public ObjectLoaderInterface {
public:
    bool putPacket(std::uint32_t, std::uint64_t address, const std::uint8_t* data, std::uint32_t length, std::uint32_t,
                   std::uint32_t) override {
        // A packet that would end past the buffer is refused whole, and nothing of it is copied.
        if (address + length > memory_.size()) {
            return false;
        }
        std::copy(data, data + length, memory_.begin() + static_cast<std::ptrdiff_t>(address));
        return true;
    }
    void putSymbol(std::uint32_t, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {}
    void putProgramExecutionStartAddress(std::uint64_t) override {}
    void putSourceReference(std::uint32_t, std::uint64_t, const char*, std::uint32_t) override {}

private:
    // Holds 256 + 64 + 1 MiB: the ELF segment starts at address 0 and takes 320 MiB with its zero
    // fill, and 1 MiB is to spare. Raising kBss or kElfImage raises this too.
    std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(std::size_t{kBss} + kElfImage + (1 << 20));
};

// The fixed seed gives the same bytes in each run, so a file kept from an earlier run holds the
// same image as a new one would.
std::string randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Pads with zeros to the given number of digits but does not cut a longer value, so callers mask
// first: hex(0x1F, 4) gives "001F".
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string srecords(const std::string& image) {
    std::string out;
    for (std::size_t offset = 0; offset < image.size(); offset += 32) {
        const auto length = static_cast<unsigned>(std::min<std::size_t>(32, image.size() - offset));
        // The count covers four address bytes, the data and the checksum, hence length + 5: 37, or
        // 0x25, for a full row. The checksum is the complement of the low byte of the sum, so 32
        // zero bytes at address 0 end in DA.
        unsigned sum = length + 5;
        std::string line = "S3" + hex(length + 5, 2) + hex(static_cast<std::uint32_t>(offset), 8);
        for (int shift = 0; shift < 32; shift += 8) {
            sum += (offset >> shift) & 0xFF;
        }
        for (unsigned i = 0; i < length; ++i) {
            const auto byte = static_cast<std::uint8_t>(image[offset + i]);
            sum += byte;
            line += hex(byte, 2);
        }
        out += line + hex(~sum & 0xFF, 2) + "\n";
    }
    return out;
}

std::string intelHex(const std::string& image) {
    std::string out;
    for (std::size_t offset = 0; offset < image.size(); offset += 16) {
        // Data records carry just the low 16 bits of the address, so each 64 KiB starts with a
        // record that sets the upper 16. Its checksum is the two's complement of 2 + 4 plus the
        // two address bytes: for high = 1 the sum is 7 and the checksum F9. The outer mask turns
        // 0x100 into 00.
        if (offset % 0x10000 == 0) {
            const auto high = static_cast<std::uint32_t>(offset >> 16);
            out +=
                ":02000004" + hex(high, 4) + hex((0x100 - ((6 + (high >> 8) + (high & 0xFF)) & 0xFF)) & 0xFF, 2) + "\n";
        }
        // Starts with the length and the two address bytes; the record type is 00 and adds
        // nothing.
        unsigned sum = 16 + ((offset >> 8) & 0xFF) + (offset & 0xFF);
        std::string line = ":10" + hex(static_cast<std::uint32_t>(offset & 0xFFFF), 4) + "00";
        for (unsigned i = 0; i < 16; ++i) {
            const auto byte = static_cast<std::uint8_t>(image[offset + i]);
            sum += byte;
            line += hex(byte, 2);
        }
        out += line + hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\n";
    }
    return out + ":00000001FF\n";
}

std::string verilog(const std::string& image) {
    // One address at the start is enough, as the bytes follow without gaps.
    std::string out = "@00000000\n";
    for (std::size_t offset = 0; offset < image.size(); offset += 16) {
        for (std::size_t i = 0; i < 16; ++i) {
            out += hex(static_cast<std::uint8_t>(image[offset + i]), 2) + (i == 15 ? "\n" : " ");
        }
    }
    return out;
}

// An ELF32 image with one loadable segment of data and a zero fill of kBss bytes after it.
std::string elfImage(const std::string& data) {
    std::string out;
    // Appends the low size bytes of value, lowest first, so put(243, 2) gives F3 00.
    auto put = [&out](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            out += static_cast<char>(value >> (8 * i));
        }
    };
    const std::uint32_t dataOffset = 0x1000;
    const char names[] = "\0.text\0.shstrtab";
    const auto namesOffset = static_cast<std::uint32_t>(dataOffset + data.size());
    // The names take 17 bytes, including the leading and the final zero. The section table follows
    // them directly, so this must match the order of the appends below.
    const std::uint32_t sectionsOffset = namesOffset + sizeof names;
    // The literal is split after \x7F because the E of ELF would otherwise be read as another hex
    // digit. The explicit length and the nine zeros make up the 16 identification bytes.
    out += std::string("\x7F"
                       "ELF\x01\x01\x01",
                       7) +
           std::string(9, '\0');
    // The rest of the 52-byte file header: an executable for machine 243, RISC-V, with its program
    // header at offset 52, three section headers, and the names in section 2.
    put(2, 2), put(243, 2), put(1, 4), put(0, 4), put(52, 4), put(sectionsOffset, 4), put(0, 4);
    put(52, 2), put(32, 2), put(1, 2), put(40, 2), put(3, 2), put(2, 2);
    // The segment's size in memory exceeds its size in the file by kBss; a loader has to fill that
    // difference with zeros.
    put(1, 4), put(dataOffset, 4), put(0, 4), put(0, 4), put(data.size(), 4), put(data.size() + kBss, 4), put(7, 4),
        put(0x1000, 4);
    // The headers end at byte 84; padding to dataOffset has to come before the data, or the
    // offsets written above would be wrong.
    out.resize(dataOffset, '\0');
    out += data;
    out.append(names, sizeof names);
    // Section 0 is the empty entry that ELF requires. The name offsets 1 and 7 in the next two
    // entries point at .text and .shstrtab.
    out += std::string(40, '\0');
    put(1, 4), put(1, 4), put(6, 4), put(0, 4), put(dataOffset, 4), put(data.size(), 4), put(0, 4), put(0, 4),
        put(4, 4), put(0, 4);
    put(7, 4), put(3, 4), put(0, 4), put(0, 4), put(namesOffset, 4), put(sizeof names, 4), put(0, 4), put(0, 4),
        put(1, 4), put(0, 4);
    return out;
}

// The file stays in the temporary directory, and later runs reuse it without calling make. After a
// change to a generator or a size, delete the old file, or the change has no effect.
std::string writeOnce(const std::string& name, std::string (*make)(const std::string&), std::size_t size) {
    const std::string path = (std::filesystem::temp_directory_path() / ("dov_loader_bench_" + name)).string();
    if (!std::filesystem::exists(path)) {
        std::ofstream(path, std::ios::binary) << make(randomBytes(size));
    }
    return path;
}

void load(benchmark::State& state, const std::string& path) {
    MemorySink sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setLoaderParameter("putPacketChunks", state.range(0) != 0 ? "1" : "0");
    for (auto _ : state) {
        loader.loadFile(path);
    }
    // Counts bytes of the file, not of the image. An S-record row spends 79 characters on 32
    // bytes, so rates of different formats do not compare by image size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

void LoadSRecords(benchmark::State& state) {
    load(state, writeOnce("image.srec", srecords, kTextImage));
}
void LoadIntelHex(benchmark::State& state) {
    load(state, writeOnce("image.hex", intelHex, kTextImage));
}
void LoadVerilog(benchmark::State& state) {
    load(state, writeOnce("image.v", verilog, kTextImage));
}
void LoadElf(benchmark::State& state) {
    load(state, writeOnce("image.elf", elfImage, kElfImage));
}

}  // namespace

// The argument selects the value of putPacketChunks, "0" or "1".
BENCHMARK(LoadSRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadIntelHex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadVerilog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadElf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
