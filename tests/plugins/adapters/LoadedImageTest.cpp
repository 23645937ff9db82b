/*
 * Loads a firmware ELF fixture for two targets and checks that memory reads through the adapter
 * return the bytes of the matching .bin image. The loader hands its data to a recording sink, the
 * test copies those packets into the RAM of a fake target, and the adapter built over that target
 * is then read in units of 1, 2, 4 and 8 bytes. The .bin file serves as the expected result and
 * also sets the size of the RAM.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "FakeSystem.h"
#include "kova/codec/KovaRecords.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "loader/ObjectLoader.h"
#include "loader/RecordingSink.h"
#include "plugins/adapters/VEPUKovaAdapter.h"

namespace adapters::test {
namespace {

using namespace kova::r0main;

constexpr uint64_t kRom = 0x08000000;

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Firmware loaded into a component is read back through its adapter in units of every width, byte for byte what
// the binary tools make of the same image.
TEST(AdapterMemory, ReadsOfALoadedImageEqualTheBinaryToolsImage) {
    for (const char* target : {"riscv32", "powerpc"}) {
        SCOPED_TRACE(target);
        const std::string name = std::string(DOV_LOADER_FIXTURES) + "/fw-" + target;
        const std::string rom = readWholeFile(name + ".bin");
        ASSERT_GT(rom.size(), 64u);

        RecordingSink sink;
        ObjectLoader loader(nullptr, &sink);
        loader.loadFile(name + ".elf");
        FakeTarget core("core");
        core.ramBase = kRom;
        // The size is rounded up to a multiple of 8, so 70 bytes become 72. The 0xEE filling makes
        // a byte that no packet covered differ from the image, unless the image has 0xEE there
        // too.
        core.ram.assign((rom.size() + 7) / 8 * 8, 0xEE);
        for (const RecordingSink::Packet& packet : sink.packets) {
            // A packet is copied when it lies wholly inside the image's address range, which also
            // keeps the memcpy within core.ram.
            if (packet.address >= kRom && packet.address + packet.data.size() <= kRom + rom.size()) {
                std::memcpy(core.ram.data() + (packet.address - kRom), packet.data.data(), packet.data.size());
            }
        }

        FakeEngine engine;
        KovaInstance instance(&engine.kova, "component.core", KovaInstance::kThrowOnFailure);
        nubix::VEPUTargetInfo_t info;
        hx::VEPUKovaAdapter adapter(instance, core.face(), nullptr, &info, hx::AdapterSwitches{});
        MemorySpaceInfo space;
        space.spaceId = 0;
        for (uint64_t width : {1, 2, 4, 8}) {
            SCOPED_TRACE(width);
            const uint64_t count = rom.size() / width;
            MemoryReadResult read;
            ASSERT_EQ(adapter.readMemory(space, kRom, width, count, read), 0);
            EXPECT_TRUE(read.error.empty());
            // The result holds 8-byte elements, the last perhaps partly used: 70 bytes at width 4
            // give count 17, 68 bytes and (68 + 7) / 8 = 9 elements.
            ASSERT_EQ(read.data.size(), (count * width + 7) / 8);
            EXPECT_EQ(std::memcmp(read.data.data(), rom.data(), count * width), 0);
        }
    }
}

}  // namespace
}  // namespace adapters::test
