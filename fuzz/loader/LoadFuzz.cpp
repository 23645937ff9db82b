// Loads arbitrary bytes as an image. The first bytes choose the file name (and so the section name of the text
// formats), the parameters and whether a debug-information root is attached; a sink refuses packets once its byte
// budget is spent. Only ObjectLoaderError may escape, and the packets must not depend on reading debug information.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "loader/ObjectLoader.h"
#include "loader/ObjectLoaderError.h"
#include "loader/debuginfo/COFFDebugSymbolsDB.h"
#include "loader/debuginfo/DWARFCallFrameInfoDB.h"
#include "loader/debuginfo/DWARFInfoDB.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/debuginfo/LineInfoDB.h"

namespace {

constexpr std::uint64_t kBudget = 4 << 20;
const char* const kNames[] = {"image.elf", "image.srec", "image.ihx", "image.v", "image.in", "image.sym"};

class Sink : public ObjectLoaderInterface {
public:
    bool putPacket(std::uint32_t space, std::uint64_t address, const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t, std::uint32_t type) override {
        if (budget < length) {
            return false;
        }
        budget -= length;
        // A digest, not a copy: memory stays proportional to the input.
        for (std::uint32_t i = 0; i < length; ++i) {
            digest = digest * 1099511628211u ^ (data[i] + address + i + space + type);
        }
        ++packets;
        return true;
    }
    void putSymbol(std::uint32_t, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {}
    void putProgramExecutionStartAddress(std::uint64_t address) override { digest ^= address; }
    void putSourceReference(std::uint32_t, std::uint64_t, const char*, std::uint32_t) override {}

    std::uint64_t budget = kBudget;
    std::uint64_t digest = 14695981039346656037u;
    std::uint64_t packets = 0;
};

struct Outcome {
    std::uint64_t digest;
    std::uint64_t packets;
    bool failed;
};

Outcome load(const std::string& name, const std::string& bytes, std::uint8_t choice, bool withDebug) {
    Sink sink;
    ObjectLoader loader(nullptr, &sink);
    loader.setLoaderParameter("putPacketChunks", (choice & 1) ? "1" : "0");
    loader.setLoaderParameter("ELF", "ignoreProgramHeader", (choice & 2) ? "1" : "0");
    loader.setLoaderParameter("ELF", "useVirtualAddresses", std::to_string((choice >> 2) & 3));
    loader.setLoaderParameter("ELF", "loadNOBITSRegions", std::to_string((choice >> 4) % 3));
    loader.setLoaderParameter("ELF", "tryToLoadExtLineInfo", (choice & 0x40) ? "2" : "-1");
    LineInfoDB lines;
    COFFDebugSymbolsDB coff;
    DebugInfoDB::SymbolLists lists;
    DWARFCallFrameInfoDB frames;
    DWARFInfoDB dwarf;
    DebugInfoDB::DebugInfoRoot root(&lines, &coff, &lists, &frames, &dwarf);
    if (withDebug) {
        loader.setLoaderParameter("ELF", "putLineInfoIntoSimulator", "1");
        loader.setDebugInfoRoot(&root);
    }
    bool failed = false;
    MemoryFile file(name, bytes);
    try {
        loader.load(&file);
    } catch (const ObjectLoaderError&) {
        failed = true;
    }
    return {sink.digest, sink.packets, failed};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string name = kNames[data[0] % std::size(kNames)];
    const std::uint8_t choice = data[1];
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    // The traces and warnings of hostile files are not wanted here.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    const Outcome plain = load(name, bytes, choice, false);
    const Outcome debug = load(name, bytes, choice, true);
    if (plain.digest != debug.digest || plain.packets != debug.packets || plain.failed != debug.failed) {
        std::abort();
    }
    return 0;
}
