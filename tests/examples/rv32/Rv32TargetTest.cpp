/*
 * Tests Rv32Target, the debug interface of a core, by calling it as a debugger would. A fixture
 * joins one core and one target, so what is done through the target can be checked on the core and
 * the other way round; the core is run directly and the test announces mode changes itself. Calls
 * answer with a status, deliver counts and data through pointers, and leave a text for
 * VEPUXfaceGetError when they refuse. Helper functions write altered ELF and S-record files to
 * bring the loader to the edges of RAM. Later tests cover breakpoints, calls from other threads,
 * traces, parameters and checkpoints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Framework/dov/ScopedEnvironment.h"
#include "Rv32Target.h"
#include "checkpoint/DOVStreamInterface.h"
#include "checkpoint/TempDirectory.h"
#include "interfaces/checkpoint/CheckpointInterface.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/TraceSource.h"

namespace {

using namespace nubix;
using rv32::Rv32Core;
using rv32::Rv32Target;
using rv32::StopReason;

constexpr uint32_t kRamSize = 64u << 20;
// The value in x17 that makes an ecall end the program.
constexpr uint32_t kExitCall = 93;

VEPUAddress_t at(uint64_t address, uint32_t space = 0) {
    return VEPUAddress_t{0, VEPULocation_t{space, address}};
}

// The members build on one another: the core writes to console and the target works on the core.
// Their order gives each what it needs at construction and keeps it alive until after its user is
// destroyed.
struct Fixture {
    std::string console;
    Rv32Core core{kRamSize, [this](uint8_t byte) { console.push_back(static_cast<char>(byte)); }};
    Rv32Target target{core, "sys.cpu0"};

    // Loads the firmware through the debug face, as a loader writing into memory space 0 does.
    void loadFirmware() {
        std::ifstream in(RV32_FIRMWARE_DIR "/hello.bin", std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(image.empty());
        uint32_t written = 0;
        // Units of one byte let an image of any length through, and make the count returned equal
        // to the number of bytes.
        ASSERT_EQ(target.VEPUMemWrite(at(Rv32Core::kRamBase), static_cast<uint32_t>(image.size()), 1, image.data(),
                                      &written, 0),
                  VEPU_STATUS_OK);
        ASSERT_EQ(written, image.size());
        // The PC is written as a register, without a reset of the core.
        writeRegister(Rv32Target::kPcRegister, Rv32Core::kRamBase);
    }
    // Hands back the status instead of checking it, so that tests can also use it for writes that
    // must be refused. The value is copied into the record's byte array in the host's byte order,
    // and readRegister copies it out the same way.
    VEPUReturn_t writeRegister(uint32_t number, uint32_t value) {
        VEPUReg_t reg;
        reg.regNumber = number;
        std::memcpy(reg.bytes, &value, sizeof value);
        uint32_t written = 0;
        return target.VEPURegWrite(1, &reg, &written, 0);
    }
    // ASSERT cannot be used in a function that returns a value, so a failed read is reported and
    // the function goes on to return what the record holds.
    uint32_t readRegister(uint32_t number) {
        VEPUReg_t reg;
        reg.regNumber = number;
        uint32_t read = 0;
        EXPECT_EQ(target.VEPURegRead(1, &reg, &read, 0), VEPU_STATUS_OK);
        uint32_t value = 0;
        std::memcpy(&value, reg.bytes, sizeof value);
        return value;
    }
};

TEST(Rv32Target, DescribesItselfWithExactCountsWhenMoreAreAsked) {
    Fixture f;
    VEPUTargetFeatures_t features;
    ASSERT_EQ(f.target.VEPUXfaceGetFeatures(&features), VEPU_STATUS_OK);
    EXPECT_EQ(features.nPCRegNum, Rv32Target::kPcRegister);
    EXPECT_NE(features.handledBreakpoints & VEPU_TARGET_FEATURE_BPT_PROGRAM, 0);
    VEPUTargetInfo_t info;
    ASSERT_EQ(f.target.VEPUGetTargetInfo(&info), VEPU_STATUS_OK);
    EXPECT_EQ(fieldText(info.instanceName), "sys.cpu0");
    EXPECT_EQ(info.executesSoftware, 1);

    // The odd start value shows whether a call really sets the count.
    uint32_t actual = 99;
    std::vector<VEPURegInfo_t> registers(40);
    for (uint32_t group : {0u, VEPU_REG_ALLGROUPS}) {
        // One more register is asked for than exists. The answer is 33, x0 to x31 and the PC, and
        // asking for all groups gives the same as group 0.
        ASSERT_EQ(f.target.VEPURegGetMap(group, 0, 34, &actual, registers.data()), VEPU_STATUS_OK);
        EXPECT_EQ(actual, 33u);
    }
    EXPECT_EQ(fieldText(registers[0].name), "x0");
    EXPECT_EQ(fieldText(registers[31].name), "x31");
    EXPECT_EQ(fieldText(registers[32].name), "pc");
    EXPECT_EQ(registers[32].bitsWide, 32u);
    ASSERT_EQ(f.target.VEPURegGetMap(0, 30, 2, &actual, registers.data()), VEPU_STATUS_OK);
    EXPECT_EQ(actual, 2u);
    // Results fill the array from its beginning whatever the first index asked for: starting at
    // 30, x30 is entry 0 and x31 entry 1.
    EXPECT_EQ(fieldText(registers[1].name), "x31");
    // A start just past the last register is no error and yields nothing, while a group that does
    // not exist is refused.
    ASSERT_EQ(f.target.VEPURegGetMap(0, 33, 1, &actual, registers.data()), VEPU_STATUS_OK);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(f.target.VEPURegGetMap(1, 0, 1, &actual, registers.data()), VEPU_STATUS_IllegalArgument);

    VEPURegGroup_t groups[2];
    ASSERT_EQ(f.target.VEPURegGetGroups(0, 2, &actual, groups), VEPU_STATUS_OK);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(groups[0].numRegsInGroup, 33u);
    VEPUMemSpaceInfo_t spaces[2];
    ASSERT_EQ(f.target.VEPUMemGetSpaces(0, 2, &actual, spaces), VEPU_STATUS_OK);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(spaces[0].memSpaceId, 0u);
    EXPECT_EQ(spaces[0].isProgramMemory, 1u);
    EXPECT_EQ(spaces[0].minAddress, 0x80000000u);
    // The highest address belongs to the range: 0x80000000 + 0x04000000 - 1.
    EXPECT_EQ(spaces[0].maxAddress, 0x83FFFFFFu);
    VEPUMemBlockInfo_t blocks[2];
    ASSERT_EQ(f.target.VEPUMemGetBlocks(0, 0, 2, &actual, blocks), VEPU_STATUS_OK);
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(blocks[0].endAddr, 0x83FFFFFFu);
    // The count pointer is required. Without it the call is refused.
    EXPECT_EQ(f.target.VEPUMemGetSpaces(0, 1, nullptr, spaces), VEPU_STATUS_IllegalArgument);
}

TEST(Rv32Target, ReadsAndWritesRegistersAndMemoryWithinBounds) {
    Fixture f;
    ASSERT_EQ(f.writeRegister(5, 0xCAFEF00Du), VEPU_STATUS_OK);
    // Writing x0 succeeds but has no effect, as the read below shows.
    ASSERT_EQ(f.writeRegister(0, 0x1234u), VEPU_STATUS_OK);
    EXPECT_EQ(f.readRegister(5), 0xCAFEF00Du);
    EXPECT_EQ(f.readRegister(0), 0u);
    // Numbers 0 to 31 are the general registers and 32 is the PC, so 33 is the first one that does
    // not exist.
    EXPECT_EQ(f.writeRegister(33, 1), VEPU_STATUS_IllegalArgument);
    ASSERT_EQ(f.writeRegister(Rv32Target::kPcRegister, 0x80000100u), VEPU_STATUS_OK);
    EXPECT_EQ(f.target.VEPUGetPC(), 0x80000100u);

    const uint32_t end = Rv32Core::kRamBase + kRamSize;
    uint8_t data[32];
    for (uint8_t k = 0; k < sizeof data; ++k) {
        // Every byte differs, so a shifted or swapped unit shows in the comparison. The 32 bytes
        // are enough for four units of the largest size, 8 bytes.
        data[k] = static_cast<uint8_t>(0xA0 + k);
    }
    uint8_t back[32]{};
    uint32_t actual = 0;
    // Each case moves four units.
    struct Case {
        const char* name;
        uint64_t address;
        uint32_t space;
        uint32_t unitSize;
        VEPUReturn_t status;
        uint32_t units;
        const char* error;
    };
    // Whole units are moved until the first one that leaves memory. From end - 8, four units of 4
    // bytes move two before the call is refused. 0x180000000 cut to 32 bits would be the RAM base,
    // so its count of 0 shows that the address is checked at full width.
    const Case cases[] = {
        {"bytes inside", end - 4, 0, 1, VEPU_STATUS_OK, 4, ""},
        {"double words inside", end - 32, 0, 8, VEPU_STATUS_OK, 4, ""},
        {"bytes across the end", end - 2, 0, 1, VEPU_STATUS_IllegalArgument, 2, "the range reaches outside memory"},
        {"words across the end", end - 8, 0, 4, VEPU_STATUS_IllegalArgument, 2, "the range reaches outside memory"},
        {"below RAM", Rv32Core::kRamBase - 1, 0, 1, VEPU_STATUS_IllegalArgument, 0, "the range reaches outside memory"},
        {"beyond 32 bits", 0x180000000ull, 0, 4, VEPU_STATUS_IllegalArgument, 0, "the range reaches outside memory"},
        {"other space", Rv32Core::kRamBase, 1, 1, VEPU_STATUS_IllegalArgument, 0, "no memory space 1"},
        {"unaligned words", Rv32Core::kRamBase + 2, 0, 4, VEPU_STATUS_ArgNotSupported, 0,
         "0x80000002 is not aligned to units of 4 bytes"},
        {"three-byte units", Rv32Core::kRamBase, 0, 3, VEPU_STATUS_ArgNotSupported, 0,
         "memory is accessed in units of 1, 2, 4 or 8 bytes"},
        {"sixteen-byte units", Rv32Core::kRamBase, 0, 16, VEPU_STATUS_ArgNotSupported, 0,
         "memory is accessed in units of 1, 2, 4 or 8 bytes"},
    };
    const auto lastError = [&] {
        uint32_t length = 0;
        char text[256];
        EXPECT_EQ(f.target.VEPUXfaceGetError(sizeof text, &length, text), VEPU_STATUS_OK);
        // The reported length includes the terminating zero.
        EXPECT_EQ(length, std::strlen(text) + 1);
        return std::string(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        actual = 99;
        EXPECT_EQ(f.target.VEPUMemWrite(at(c.address, c.space), 4, c.unitSize, data, &actual, 0), c.status);
        EXPECT_EQ(actual, c.units);
        // Clearing the buffer keeps bytes of an earlier case from passing for a result of this
        // one.
        std::memset(back, 0, sizeof back);
        actual = 99;
        EXPECT_EQ(f.target.VEPUMemRead(at(c.address, c.space), 4, c.unitSize, back, &actual, 0), c.status);
        EXPECT_EQ(actual, c.units);
        // Just the units reported as moved are compared. Where none moved, the size is 0 and the
        // comparison holds.
        EXPECT_EQ(std::memcmp(back, data, size_t{c.units} * c.unitSize), 0);
        if (c.status != VEPU_STATUS_OK) {
            // Both the write and the read are refused, so the text read here is the one left by
            // the read.
            EXPECT_EQ(lastError(), c.error);
        }
    }
}

// RAM answers units of 1, 2, 4 and 8 bytes, little-endian, and says so: whatever the unit of the write, every unit
// reads the same bytes back.
TEST(Rv32Target, MemoryAnswersUnitsOfOneTwoFourAndEightBytesLittleEndian) {
    Fixture f;
    uint32_t actual = 0;
    VEPUMemSpaceInfo_t space;
    ASSERT_EQ(f.target.VEPUMemGetSpaces(0, 1, &actual, &space), VEPU_STATUS_OK);
    EXPECT_EQ(space.endianness, 1u);
    VEPUMemBlockInfo_t block;
    ASSERT_EQ(f.target.VEPUMemGetBlocks(0, 0, 1, &actual, &block), VEPU_STATUS_OK);
    EXPECT_EQ(block.endianness, 1u);
    // Copies the four sizes and one entry more, because a zero ends the list.
    const std::vector<uint32_t> multiples(block.supportedMultiplesOfMAU, block.supportedMultiplesOfMAU + 5);
    EXPECT_EQ(multiples, (std::vector<uint32_t>{1, 2, 4, 8, 0}));

    // The address is a multiple of 8, which every unit size accepts.
    const uint32_t address = Rv32Core::kRamBase + 0x1000;
    const uint32_t units[] = {1, 2, 4, 8};
    uint8_t pattern = 0;
    for (uint32_t writeUnit : units) {
        SCOPED_TRACE("written in units of " + std::to_string(writeUnit));
        uint8_t data[16];
        for (uint8_t& byte : data) {
            // The pattern runs on from one write size to the next: 1 to 16, then 17 to 32, and so
            // on. A write that did nothing would leave the earlier bytes and fail.
            byte = ++pattern;
        }
        // The count is in units, not bytes: the same 16 bytes are 16, 8, 4 or 2 units.
        ASSERT_EQ(f.target.VEPUMemWrite(at(address), 16 / writeUnit, writeUnit, data, &actual, 0), VEPU_STATUS_OK);
        EXPECT_EQ(actual, 16 / writeUnit);
        for (uint32_t readUnit : units) {
            SCOPED_TRACE("read in units of " + std::to_string(readUnit));
            uint8_t back[16]{};
            ASSERT_EQ(f.target.VEPUMemRead(at(address), 16 / readUnit, readUnit, back, &actual, 0), VEPU_STATUS_OK);
            EXPECT_EQ(actual, 16 / readUnit);
            EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
        }
    }
}

// Debuggers load an image through the application operation: it lands in RAM with the PC at its entry, and the
// program runs from there.
TEST(Rv32Target, LoadsAnApplicationForDebuggersOnlyWhileTheCoreIsHeld) {
    Fixture f;
    const std::string elf = RV32_FIRMWARE_DIR "/hello.elf";
    // The PC is moved away from the RAM base first. Otherwise the check after the load could not
    // tell whether the load had set it.
    ASSERT_EQ(f.writeRegister(Rv32Target::kPcRegister, 0x80000100u), VEPU_STATUS_OK);
    ASSERT_EQ(f.target.VEPUExecLoadApplication(elf.c_str(), true, false, nullptr), VEPU_STATUS_OK);
    EXPECT_EQ(f.readRegister(Rv32Target::kPcRegister), Rv32Core::kRamBase);
    EXPECT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);
    EXPECT_EQ(f.core.exitStatus(), 0);
    EXPECT_NE(f.console.find("fib(30) = 832040"), std::string::npos);

    const std::string missing = testing::TempDir() + "/missing.elf";
    struct Case {
        const char* name;
        const char* file;
        const char* parameters;
        VEPUReturn_t status;
    };
    // The unreadable file comes last, because the text checked after the loop is the one left by
    // the last refusal.
    const Case cases[] = {
        {"no file", nullptr, nullptr, VEPU_STATUS_IllegalArgument},
        {"parameters", elf.c_str(), "-v", VEPU_STATUS_ArgNotSupported},
        {"unreadable file", missing.c_str(), nullptr, VEPU_STATUS_GeneralError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.target.VEPUExecLoadApplication(c.file, true, false, c.parameters), c.status);
    }
    char text[512];
    uint32_t length = 0;
    ASSERT_EQ(f.target.VEPUXfaceGetError(sizeof text, &length, text), VEPU_STATUS_OK);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the file's path.
    EXPECT_EQ(std::string(text).rfind(missing, 0), 0u) << text;

    // A running core keeps its program.
    f.target.notifyMode(VEPU_EXECMODE_Run);
    // The core is not executing here. The target goes by the mode it was last told, and refuses
    // the load until it hears of a stop.
    EXPECT_EQ(f.target.VEPUExecLoadApplication(elf.c_str(), true, false, nullptr), VEPU_STATUS_TargetBusy);
    f.target.notifyMode(VEPU_EXECMODE_Stop);
    EXPECT_EQ(f.target.VEPUExecLoadApplication(elf.c_str(), true, false, nullptr), VEPU_STATUS_OK);
}

// Returns the bytes unchanged, or an empty string if the file cannot be opened.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads the firmware in one of its forms and counts the packets that reached RAM, from the loader's packet traces.
size_t packetsOfLoad(Fixture& f, const std::string& file) {
    // The setting lasts as long as this object and so covers the load. The output is captured
    // around the load alone, so other output does not enter the count.
    dov::test::ScopedEnvironment packets("OBJECT_LOADER_VERBOSE", "0x20");
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.target.VEPUExecLoadApplication(file.c_str(), true, false, nullptr), VEPU_STATUS_OK);
    const std::string trace = testing::internal::GetCapturedStdout();
    size_t count = 0;
    // Each search starts one character after the last hit, so every trace line of a packet is
    // counted once.
    for (size_t at = trace.find("ObjectLoader: putPacket("); at != std::string::npos;
         at = trace.find("ObjectLoader: putPacket(", at + 1)) {
        ++count;
    }
    return count;
}

// Images go to RAM in chunks, a packet for each record or segment, unless the loader's parameters turn chunks off;
// then each byte is a packet of its own. Either way the firmware runs.
TEST(Rv32Target, LoadsImagesInChunksUnlessTheLoaderParametersTurnThemOff) {
    const size_t imageBytes = slurp(RV32_FIRMWARE_DIR "/hello.bin").size();
    // The two bounds below need a real distance between them. For an image of 800 bytes, loading
    // in chunks may take at most 100 packets, and byte by byte takes at least 800.
    ASSERT_GT(imageBytes, 256u);
    struct Case {
        const char* name;
        std::optional<std::string> parameters;
        bool chunks;
    };
    // Only a value that reads as zero turns chunks off, in decimal or hexadecimal. 0x has no
    // digits and changes nothing, and the name has to match as a whole, not just at its end.
    const Case cases[] = {
        {"no parameters", std::nullopt, true},
        {"chunks asked for", "putPacketChunks=1", true},
        {"chunks turned off", "putPacketChunks=0", false},
        {"chunks turned off in hexadecimal", "putPacketChunks=0x0", false},
        {"a value that is no number", "putPacketChunks=0x", true},
        {"an unknown name that ends in the words", "noPutPacketChunks=0", true},
    };
    for (const char* form : {"hello.srec", "hello.hex", "hello.elf"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form) + ", " + c.name);
            // The parameters are set before the load and apply to this case alone. The fixture is
            // new as well, so no case finds RAM already filled by another.
            dov::test::ScopedEnvironment parameters("OBJECT_LOADER_PARAMETERS", c.parameters);
            Fixture f;
            const size_t packets = packetsOfLoad(f, std::string(RV32_FIRMWARE_DIR "/") + form);
            if (c.chunks) {
                EXPECT_LE(packets, imageBytes / 8);
            } else {
                EXPECT_GE(packets, imageBytes);
            }
            EXPECT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);
            EXPECT_NE(f.console.find("fib(30) = 832040"), std::string::npos);
        }
    }
}

// The firmware's ELF file with its last loadable segment claiming extra more bytes of zero fill.
std::string withZeroFillClaim(uint32_t extra, const std::string& name) {
    std::string elf = slurp(RV32_FIRMWARE_DIR "/hello.elf");
    // Reads a 32-bit field at a byte offset of the file. The copy avoids unaligned access and
    // takes the host's byte order, which has to be the file's little-endian order.
    const auto u32 = [&](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, elf.data() + at, sizeof value);
        return value;
    };
    // The offsets are those of a 32-bit ELF header: 28 for the position of the program headers, 42
    // for the size of one and 44 for their number. The last two are 16 bits wide, so the mask
    // removes the neighbouring field that was read along with them.
    const uint32_t phoff = u32(28);
    const uint32_t phentsize = u32(42) & 0xFFFF;
    const uint32_t phnum = u32(44) & 0xFFFF;
    // Zero can stand for none found, because the file begins with the ELF header and no program
    // header starts there.
    size_t last = 0;
    for (uint32_t k = 0; k < phnum; ++k) {
        if (u32(phoff + k * phentsize) == 1) {  // PT_LOAD
            last = phoff + k * phentsize;
        }
    }
    EXPECT_NE(last, 0u);
    // Offset 20 holds the segment's size in memory. Its size in the file stays the same, so the
    // whole addition becomes zero fill. The sum must stay below 2^32: with 0xF0000000 added, the
    // segment itself has to be smaller than 256 MiB.
    const uint32_t memsz = u32(last + 20) + extra;
    std::memcpy(elf.data() + last + 20, &memsz, sizeof memsz);
    const std::string path = testing::TempDir() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << elf;
    return path;
}

// Zero fill inside RAM costs no page; zero fill that reaches past RAM fails the load at its first piece there,
// naming the file, and what was loaded runs from the image's entry.
TEST(Rv32Target, ZeroFillInsideRamIsFreeAndBeyondItFailsTheLoad) {
    Fixture plain;
    ASSERT_EQ(plain.target.VEPUExecLoadApplication(RV32_FIRMWARE_DIR "/hello.elf", true, false, nullptr),
              VEPU_STATUS_OK);
    // The pages that the unchanged file needs. Both altered files have to end with the same
    // number.
    const size_t pages = plain.core.memory().pages().size();
    struct Case {
        const char* name;
        uint32_t extra;
        VEPUReturn_t status;
    };
    const Case cases[] = {
        {"32 MiB more, inside RAM", 32u << 20, VEPU_STATUS_OK},
        {"3.75 GiB more, past RAM", 0xF0000000u, VEPU_STATUS_GeneralError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = withZeroFillClaim(c.extra, "zero-fill.elf");
        Fixture f;
        ASSERT_EQ(f.writeRegister(Rv32Target::kPcRegister, 0x80000100u), VEPU_STATUS_OK);
        EXPECT_EQ(f.target.VEPUExecLoadApplication(file.c_str(), true, false, nullptr), c.status);
        // Holds for the failed load too: the fill that was accepted before RAM ended allocated
        // nothing.
        EXPECT_EQ(f.core.memory().pages().size(), pages);
        if (c.status != VEPU_STATUS_OK) {
            char text[512];
            uint32_t length = 0;
            ASSERT_EQ(f.target.VEPUXfaceGetError(sizeof text, &length, text), VEPU_STATUS_OK);
            // The message starts with the file's path and a colon, then tells what went wrong.
            EXPECT_EQ(std::string(text).rfind(file + ": ", 0), 0u) << text;
            EXPECT_NE(std::string(text).find("zero fill"), std::string::npos) << text;
        }
        // The PC was at 0x80000100 before the load, so even the load that fails sets it to the
        // image's entry.
        EXPECT_EQ(f.readRegister(Rv32Target::kPcRegister), Rv32Core::kRamBase);
        EXPECT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);
        EXPECT_EQ(f.core.exitStatus(), 0);
        EXPECT_NE(f.console.find("fib(30) = 832040"), std::string::npos);
    }
}

// An S-record file of one S3 data record and its end record.
std::string sRecordImage(uint32_t address, const std::vector<uint8_t>& data, const std::string& name) {
    // The first byte counts what follows it: four address bytes, the data and the checksum. Four
    // data bytes give 4 + 4 + 1 = 9. The count is a single byte, so a record holds at most 250
    // data bytes. The address follows with its highest byte first.
    std::vector<uint8_t> record = {static_cast<uint8_t>(4 + data.size() + 1), static_cast<uint8_t>(address >> 24),
                                   static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address)};
    record.insert(record.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t byte : record) {
        sum = static_cast<uint8_t>(sum + byte);
    }
    // The checksum is the complement of the low byte of the sum over count, address and data. The
    // end record written below follows the same rule: 05 + 80 is 85, and its complement is 7A.
    record.push_back(static_cast<uint8_t>(~sum));
    std::string text = "S3";
    // Room for two digits and the terminating zero.
    char hex[3];
    for (uint8_t byte : record) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    const std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text << "\nS705800000007A\n";
    return path;
}

// A record that crosses an edge of RAM loads its part inside and names the bytes outside, alike in chunks and a
// byte at a time.
TEST(Rv32Target, APieceAcrossAnEdgeOfRamLoadsItsPartInsideAndNamesTheBytesOutside) {
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t length;
        uint32_t inside;  // the first byte inside RAM
        const char* error;
    };
    const uint32_t end = Rv32Core::kRamBase + kRamSize;
    // In the first case three bytes fill RAM up to 0x83FFFFFF and the fourth falls on 0x84000000.
    // In the last, two of the six bytes lie below the base and four are loaded. The message
    // changes its wording between one byte and several.
    const Case cases[] = {
        {"one byte past the end", end - 3, 4, end - 3, "1 byte at 0x84000000 reaches outside RAM"},
        {"16 bytes past the end", end - 16, 32, end - 16, "16 bytes at 0x84000000 reach outside RAM"},
        {"2 bytes below the start", Rv32Core::kRamBase - 2, 6, Rv32Core::kRamBase,
         "2 bytes at 0x7ffffffe reach outside RAM"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(c.length);
        for (uint32_t k = 0; k < c.length; ++k) {
            data[k] = static_cast<uint8_t>(0x40 + k);
        }
        const std::string file = sRecordImage(c.address, data, "edge.srec");
        // Both ways must give the same message. When bytes arrive one at a time, the 16 refused
        // ones still have to be reported as one range and not singly.
        for (const char* parameters : {"putPacketChunks=1", "putPacketChunks=0"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + parameters);
            dov::test::ScopedEnvironment environment("OBJECT_LOADER_PARAMETERS", parameters);
            Fixture f;
            EXPECT_EQ(f.target.VEPUExecLoadApplication(file.c_str(), true, false, nullptr), VEPU_STATUS_GeneralError);
            char text[512];
            uint32_t length = 0;
            ASSERT_EQ(f.target.VEPUXfaceGetError(sizeof text, &length, text), VEPU_STATUS_OK);
            EXPECT_EQ(std::string(text), file + ": " + c.error);
            // The part inside ends at the end of RAM or at the end of the record, whichever comes
            // first. The record that starts below RAM ends at base + 4, far from the other edge.
            const uint32_t insideEnd = std::min(end, c.address + c.length);
            std::vector<uint8_t> back(insideEnd - c.inside);
            ASSERT_TRUE(f.core.memory().read(c.inside, back.data(), static_cast<uint32_t>(back.size())));
            // The offsets are relative to the record: for the one that starts 2 bytes early,
            // data[2] to data[5] have to be in RAM.
            EXPECT_EQ(back, std::vector<uint8_t>(data.begin() + (c.inside - c.address),
                                                 data.begin() + (insideEnd - c.address)));
        }
    }
}

TEST(Rv32Target, BreakpointsStopTheFirmwareAndClearingOneKeepsAnotherAtTheSameAddress) {
    Fixture f;
    f.loadFirmware();
    VEPUBptRequest_t request;
    request.address = at(Rv32Core::kRamBase + 8);
    request.enabled = 1;
    uint32_t first = 0;
    uint32_t second = 0;
    ASSERT_EQ(f.target.VEPUBptSet(&request, &first), VEPU_STATUS_OK);
    ASSERT_EQ(f.target.VEPUBptSet(&request, &second), VEPU_STATUS_OK);
    // Two requests for one address are two breakpoints with numbers of their own.
    EXPECT_NE(first, second);
    VEPUBptInfo_t list[3];
    uint32_t actual = 0;
    ASSERT_EQ(f.target.VEPUBptGetList(0, 3, &actual, list), VEPU_STATUS_OK);
    EXPECT_EQ(actual, 2u);

    ASSERT_EQ(f.core.run(UINT64_MAX), StopReason::Breakpoint);
    EXPECT_EQ(f.target.VEPUGetPC(), Rv32Core::kRamBase + 8);
    // Either of the two numbers would be right here, so the test asks only that there is one.
    EXPECT_NE(f.target.breakpointAtPc(), 0u);
    ASSERT_EQ(f.target.VEPUBptClear(first), VEPU_STATUS_OK);
    f.core.reset(Rv32Core::kRamBase);
    // The second breakpoint is still set at this address. Had clearing the first removed the stop
    // from the core, the firmware would run to its exit.
    ASSERT_EQ(f.core.run(UINT64_MAX), StopReason::Breakpoint);
    ASSERT_EQ(f.target.VEPUBptClear(second), VEPU_STATUS_OK);
    // A number is gone once cleared, and clearing it again is refused.
    EXPECT_EQ(f.target.VEPUBptClear(second), VEPU_STATUS_IllegalArgument);
    f.core.reset(Rv32Core::kRamBase);
    EXPECT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);

    // The request still has its address, so the refusal is due to the range type alone.
    request.type = VEPU_BPT_PROGRAM_RANGE;
    EXPECT_EQ(f.target.VEPUBptSet(&request, &first), VEPU_STATUS_ArgNotSupported);
}

TEST(Rv32Target, ADisabledBreakpointStaysListedButStopsNothingUntilEnabledAgain) {
    Fixture f;
    f.loadFirmware();
    VEPUBptRequest_t request;
    request.address = at(Rv32Core::kRamBase + 8);
    request.enabled = 1;
    uint32_t number = 0;
    ASSERT_EQ(f.target.VEPUBptSet(&request, &number), VEPU_STATUS_OK);
    ASSERT_EQ(f.target.VEPUBptConfigure(number, VEPU_BPT_Disable), VEPU_STATUS_OK);
    VEPUBptInfo_t list[2];
    uint32_t actual = 0;
    ASSERT_EQ(f.target.VEPUBptGetList(0, 2, &actual, list), VEPU_STATUS_OK);
    ASSERT_EQ(actual, 1u);
    EXPECT_EQ(list[0].bptNumber, number);
    EXPECT_EQ(list[0].bptInfo.enabled, 0);
    // The program passes the address of the disabled breakpoint and runs to its end.
    EXPECT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);

    // The reset brings the halted core back to the entry without a new load. The breakpoint comes
    // after two instructions, so what the first run left in RAM does not matter.
    f.core.reset(Rv32Core::kRamBase);
    ASSERT_EQ(f.target.VEPUBptConfigure(number, VEPU_BPT_Enable), VEPU_STATUS_OK);
    EXPECT_EQ(f.core.run(UINT64_MAX), StopReason::Breakpoint);
    // With a single breakpoint set, the number at the PC is known exactly.
    EXPECT_EQ(f.target.breakpointAtPc(), number);

    // Neither an unknown number nor an action other than enable or disable is accepted.
    EXPECT_EQ(f.target.VEPUBptConfigure(number + 1, VEPU_BPT_Disable), VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(f.target.VEPUBptConfigure(number, 2), VEPU_STATUS_IllegalArgument);
}

TEST(Rv32Target, CallsFromOtherThreadsGoThroughTheProxy) {
    Fixture f;
    ASSERT_EQ(f.writeRegister(7, 42), VEPU_STATUS_OK);
    int proxied = 0;
    VEPUReturn_t answer = VEPU_STATUS_OK;
    // The proxy stands for the simulation's queue. It runs the call when answer is OK and
    // otherwise refuses without running it. All the locals it captures are declared in this test
    // and live until the other thread has been joined.
    f.target.setProxy([&](hx::Runnable& runnable) {
        ++proxied;
        if (answer == VEPU_STATUS_OK) {
            runnable.run();
        }
        return answer;
    });
    EXPECT_EQ(f.readRegister(7), 42u);  // the simulation thread calls directly
    EXPECT_EQ(proxied, 0);

    uint32_t value = 0;
    VEPUReturn_t refused = VEPU_STATUS_OK;
    uint64_t pc = 0;
    std::thread debugger([&] {
        value = f.readRegister(7);
        // The fixture loaded nothing and set no PC, so this reads the value that a new core starts
        // with, the RAM base.
        pc = f.target.VEPUGetPC();
        answer = VEPU_STATUS_TargetBusy;
        VEPUReg_t reg;
        reg.regNumber = 7;
        uint32_t read = 0;
        refused = f.target.VEPURegRead(1, &reg, &read, 0);
    });
    debugger.join();
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(pc, Rv32Core::kRamBase);
    // The proxy's own status comes back to the caller of the register read.
    EXPECT_EQ(refused, VEPU_STATUS_TargetBusy);
    // Two register reads and one PC read. The refused call counts, because it reached the proxy
    // too.
    EXPECT_EQ(proxied, 3);
}

// Collects what the trace callbacks see. The callbacks capture nothing and reach this object
// through the user pointer given at registration, so it has to outlive the run.
struct Seen {
    std::vector<uint32_t> pcs;
    std::vector<std::string> exits;
};

TEST(Rv32Target, TracesEachInstructionAndTheExitCode) {
    Fixture f;
    f.loadFirmware();
    auto* trace = nubix::obtain<TQX::v1::ComponentTraceInterface>(&f.target);
    ASSERT_NE(trace, nullptr);
    TQX::v1::TraceSource* inst = trace->SourceByName("INST");
    TQX::v1::TraceSource* exit = trace->SourceByName("ArchMsg.Error.exit_code");
    ASSERT_NE(inst, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(inst->FieldByName("PC"), nullptr);
    EXPECT_EQ(inst->FieldByName("OPCODE")->FieldSize(), 4u);
    EXPECT_EQ(exit->FieldByName("EXITCODE")->FieldKind(), TQX::v1::EventFieldKind::SignedInt);

    Seen seen;
    // The mask has one bit for each field of the source. Bit 0 alone selects the PC, so the record
    // holds nothing else.
    TQX::v1::EventClass* pcOnly = inst->EventClassForMask(1);
    ASSERT_EQ(pcOnly->AddCallback(
                  [](void* user, TQX::v1::EventClass* c, const uint8_t* record) {
                      uint32_t pc = 0;
                      // The record is plain bytes, so the value is copied out at the offset that
                      // the class gives and not read through a cast pointer.
                      std::memcpy(&pc, record + c->ClassFieldOffset(0), sizeof pc);
                      static_cast<Seen*>(user)->pcs.push_back(pc);
                  },
                  &seen),
              TQX::v1::TraceStatus::Ok);
    // Mask 7 selects the first three fields. The callback reads the first as a signed status and
    // the second as text lying in the record itself.
    TQX::v1::EventClass* all = exit->EventClassForMask(7);
    ASSERT_EQ(all->AddCallback(
                  [](void* user, TQX::v1::EventClass* c, const uint8_t* record) {
                      int32_t status = 0;
                      std::memcpy(&status, record + c->ClassFieldOffset(0), sizeof status);
                      const char* kind = reinterpret_cast<const char*>(record + c->ClassFieldOffset(1));
                      static_cast<Seen*>(user)->exits.push_back(std::to_string(status) + " " + kind);
                  },
                  &seen),
              TQX::v1::TraceStatus::Ok);

    ASSERT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);
    // The run alone leaves no exit event. The test reports it here with the status from the core,
    // and exactly one entry is expected.
    f.target.reportExit(f.core.exitStatus(), "exit", "ecall");
    ASSERT_EQ(seen.pcs.size(), f.core.instructionCount());
    EXPECT_EQ(seen.pcs.front(), Rv32Core::kRamBase);
    EXPECT_EQ(seen.exits, std::vector<std::string>{"0 exit"});
    // x17 still holds the call number with which the firmware ended.
    EXPECT_EQ(f.readRegister(17), kExitCall);
    uint64_t count = 0;
    ASSERT_EQ(f.target.VEPUGetInstructionCount(count), VEPU_STATUS_OK);
    EXPECT_EQ(count, seen.pcs.size());
}

TEST(Rv32Target, ParametersDescribeThemselvesAndOnlyTheClockChangesAtRunTime) {
    Fixture f;
    VEPUParameterInfo_t infos[3];
    uint32_t count = 0;
    ASSERT_EQ(f.target.VEPUGetParameters(0, 3, &count, infos), VEPU_STATUS_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(infos[0].name, "ram_size");
    EXPECT_EQ(infos[0].isRunTime, 0u);
    EXPECT_STREQ(infos[1].name, "clock_hz");
    EXPECT_NE(infos[1].isRunTime, 0u);
    VEPUParameterInfo_t info;
    ASSERT_EQ(f.target.VEPUGetParameterInfo("clock_hz", &info), VEPU_STATUS_OK);
    EXPECT_EQ(info.id, Rv32Target::kClockParameterId);
    EXPECT_EQ(f.target.VEPUGetParameterInfo("cpu0.speed", &info), VEPU_STATUS_IllegalArgument);

    // The RAM size cannot change at run time, but naming the value it already has is accepted.
    VEPUParameterValue_t set[] = {{Rv32Target::kClockParameterId, VEPU_PARAM_INT, 25'000'000, ""},
                                  {Rv32Target::kRamSizeParameterId, VEPU_PARAM_INT, kRamSize, ""}};
    VEPUFactoryErrorMessage_t error;
    ASSERT_EQ(f.target.VEPUSetParameters(2, set, &error), VEPU_STATUS_OK);
    EXPECT_EQ(f.target.clockHz(), 25'000'000u);
    VEPUParameterValue_t values[2];
    // The values are asked for in another order than they were set. Each answer goes to the entry
    // that carries its identifier.
    values[0].parameterID = Rv32Target::kRamSizeParameterId;
    values[1].parameterID = Rv32Target::kClockParameterId;
    uint32_t read = 0;
    ASSERT_EQ(f.target.VEPUGetParameterValues(2, &read, values), VEPU_STATUS_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(values[0].intValue, kRamSize);
    EXPECT_EQ(values[1].intValue, 25'000'000);
    values[1].parameterID = 7;
    EXPECT_EQ(f.target.VEPUGetParameterValues(2, &read, values), VEPU_STATUS_IllegalArgument);
    // The entry before the unknown identifier was still read, and the count says so.
    EXPECT_EQ(read, 1u);

    // A refused list changes nothing, not even the values before the one at fault.
    const struct {
        VEPUParameterValue_t bad;
        uint32_t code;
    } refused[] = {
        {{9, VEPU_PARAM_INT, 1, ""}, VEPUFACT_ERROR_InvalidParameterId},
        {{Rv32Target::kClockParameterId, VEPU_PARAM_STRING, 0, "fast"}, VEPUFACT_ERROR_TypeMismatch},
        {{Rv32Target::kClockParameterId, VEPU_PARAM_INT, 0, ""}, VEPUFACT_ERROR_OutOfRange},
        {{Rv32Target::kClockParameterId, VEPU_PARAM_INT, static_cast<int64_t>(rv32::kMaxClockHz) + 1, ""},
         VEPUFACT_ERROR_OutOfRange},
        {{Rv32Target::kRamSizeParameterId, VEPU_PARAM_INT, kRamSize * 2, ""}, VEPUFACT_ERROR_ParameterError},
    };
    for (const auto& c : refused) {
        // A valid clock of 1,000 Hz comes before the bad entry. The clock still reads 25 MHz
        // afterwards, so the list is checked as a whole before any of it takes effect.
        VEPUParameterValue_t list[] = {{Rv32Target::kClockParameterId, VEPU_PARAM_INT, 1'000, ""}, c.bad};
        EXPECT_EQ(f.target.VEPUSetParameters(2, list, &error), VEPU_STATUS_IllegalArgument);
        EXPECT_EQ(error.errorCode, c.code);
        // The error names the entry at fault and not the valid one before it.
        EXPECT_EQ(error.erroneousParameterId, c.bad.parameterID);
        EXPECT_EQ(error.severity, VEPUFACT_SEVERITY_ERROR);
        EXPECT_EQ(f.target.clockHz(), 25'000'000u);
    }
}

TEST(Rv32Target, CheckpointRestoresRegistersAndWrittenRamSoTheProgramRunsOnTheSame) {
    TempDirectory dir;
    Fixture f;
    f.loadFirmware();
    auto* checkpoint = nubix::obtain<cp::CheckpointInterface>(&f.target);
    ASSERT_NE(checkpoint, nullptr);
    // The budget ends the run in the middle of the program, at an instruction count that the
    // restore has to bring back.
    ASSERT_EQ(f.core.run(5'000), StopReason::Budget);
    const uint32_t pc = f.core.pc();
    const uint32_t sp = f.core.reg(2);
    const std::string before = f.console;
    dov::DOVStreamInterface streams(dir.string(), "sys.cpu0");
    ASSERT_TRUE(checkpoint->save(&streams));

    ASSERT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);
    // What the program printed after the save. The restored run has to print exactly this.
    const std::string output = f.console.substr(before.size());
    const uint64_t total = f.core.instructionCount();
    const uint8_t scribble = 0xAB;
    ASSERT_TRUE(f.core.memory().write(Rv32Core::kRamBase + (32u << 20), &scribble, 1));  // a page unknown to the save

    // The core has exited by now. The restore has to lift that state as well, since the run below
    // must execute again.
    ASSERT_TRUE(checkpoint->restore(&streams));
    EXPECT_EQ(f.core.pc(), pc);
    EXPECT_EQ(f.core.reg(2), sp);
    EXPECT_EQ(f.core.instructionCount(), 5'000u);
    uint8_t byte = 1;
    ASSERT_TRUE(f.core.memory().read(Rv32Core::kRamBase + (32u << 20), &byte, 1));
    // The page was written after the save, so restoring clears it instead of leaving its content
    // behind.
    EXPECT_EQ(byte, 0);
    // The console belongs to the fixture and is not part of the checkpoint. Emptying it leaves
    // just the output of the second run to compare.
    f.console.clear();
    ASSERT_EQ(f.core.run(UINT64_MAX), StopReason::Exit);
    EXPECT_EQ(f.console, output);
    EXPECT_EQ(f.core.instructionCount(), total);

    // A stream whose page lies outside RAM is refused and leaves the core as it is.
    std::string text = dir.read("sys.cpu0-state");
    const std::string key = "\"offset\" : ";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos);
    // Puts a new offset in front and turns the old number into the value of an extra member, so
    // the text stays well formed without the old number being parsed. 4294963200 is 0xFFFFF000,
    // far beyond the 64 MiB of RAM.
    text.replace(at, key.size(), key + "4294963200, \"was\" : ");
    {
        // The block closes the stream, so the changed file is fully written before the restore
        // reads it.
        std::ofstream out(dir.path() / "sys.cpu0-state", std::ios::binary | std::ios::trunc);
        out << text;
    }
    const uint32_t exitPc = f.core.pc();
    EXPECT_FALSE(checkpoint->restore(&streams));
    // The core stands where its last run ended. PC and count are unchanged, so the refusal comes
    // before any state is replaced.
    EXPECT_EQ(f.core.pc(), exitPc);
    EXPECT_EQ(f.core.instructionCount(), total);
}

}  // namespace
