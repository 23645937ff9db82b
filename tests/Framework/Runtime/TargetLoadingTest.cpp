/*
 * Loads data files and applications into a fake target held in memory and checks every byte,
 * command, warning and trace that comes out. The fixture wires a LoadHooks to its own counters and
 * lists, so a loader call reports through the hooks while its writes land in the target. Memory
 * spaces, program counter and refusal are plain fields of the target, which a test changes before
 * it calls the loader. Counters and lists grow over a whole test, so a test that makes several
 * calls clears what it checks next.
 */
#include "Framework/Runtime/TargetLoading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "interfaces/host/MessageIds.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "os/Process.h"

namespace dov::runtime {
namespace {

// A target with named memory spaces, a PC register and a loader command that records what it was asked.
class FakeTarget : public nubix::UnsupportedVEPU {
public:
    struct Space {
        std::string name;
        uint32_t id;
    };
    // The ids differ from the positions, and the last space is named "3" but has id 5. So "3:0"
    // must land in space 5 by name and "5:0x20" in the same space by id, while a location without
    // a space goes to the first entry, id 0.
    std::vector<Space> spaces = {{"ram", 0}, {"rom", 7}, {"3", 5}};
    // Keyed by space id and address with one byte per entry, so its size is the number of distinct
    // bytes written.
    std::map<std::pair<uint32_t, uint64_t>, uint8_t> memory;
    std::vector<std::pair<uint64_t, uint32_t>> writes;  // address, units
    std::vector<std::string> commands;
    uint64_t pc = 0;
    // Makes the loader command fail after it has been recorded, so a refused command still shows
    // up in commands.
    bool refuseBypass = false;

    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }

    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        // Follows the vector, so a test that clears spaces gets a target that reports no memory at
        // all.
        features->nrMemSpaces = static_cast<uint32_t>(spaces.size());
        // The register number announced here is the one that VEPURegRead and VEPURegWrite expect
        // to be asked for.
        features->nPCRegNum = 15;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* out) override {
        *actual = 0;
        // Answers in pages: start indexes into spaces and desired caps the count. Start 1 with
        // desired 1 yields rom alone; a start at or past the end yields zero entries and still OK.
        for (uint32_t i = start; i < spaces.size() && *actual < desired; ++i, ++*actual) {
            std::strcpy(out[*actual].memSpaceName, spaces[i].name.c_str());
            out[*actual].memSpaceId = spaces[i].id;
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t start, uint32_t units, uint32_t unitSize, const uint8_t* data,
                                     uint32_t* written, uint8_t) override {
        // Units are single bytes here, so units can be used directly as the byte count below.
        EXPECT_EQ(unitSize, 1u);
        writes.emplace_back(start.location.address, units);
        for (uint32_t i = 0; i < units; ++i) {
            memory[{start.location.spaceId, start.location.address + i}] = data[i];
        }
        *written = units;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUXfaceBypass(uint32_t length, const char* command, uint32_t, char*) override {
        // The length includes the terminating null: "LoadApp:app.elf" has 15 characters and must
        // arrive with length 16.
        EXPECT_EQ(length, std::strlen(command) + 1);
        commands.emplace_back(command);
        return refuseBypass ? nubix::VEPU_STATUS_GeneralError : nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegRead(uint32_t count, nubix::VEPUReg_t* reg, uint32_t* read, uint8_t) override {
        EXPECT_EQ(reg->regNumber, 15u);
        // The register travels as the eight raw bytes of pc in host byte order; VEPURegWrite
        // reverses the same copy.
        std::memcpy(reg->bytes, &pc, sizeof(pc));
        *read = count;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegWrite(uint32_t count, nubix::VEPUReg_t* reg, uint32_t* written, uint8_t) override {
        EXPECT_EQ(reg->regNumber, 15u);
        std::memcpy(&pc, reg->bytes, sizeof(pc));
        *written = count;
        return nubix::VEPU_STATUS_OK;
    }

    // An address that was never written reads as 0xEE instead of failing. File data can contain
    // 0xEE too, so a caller that needs proof of a full copy also compares memory.size() with the
    // file size.
    std::vector<uint8_t> read(uint32_t space, uint64_t address, size_t size) const {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < size; ++i) {
            auto found = memory.find({space, address + i});
            bytes.push_back(found != memory.end() ? found->second : 0xEE);
        }
        return bytes;
    }
};

class TargetLoading : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test runs that happen at the same time out of each other's
        // files.
        directory =
            std::filesystem::temp_directory_path() / ("dov_loading_" + std::to_string(os::processId()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
        // A negative stopAfterIdles means never stop. With 1, the answer turns true as soon as
        // idle has run once.
        hooks.stopRequested = [this] { return stopAfterIdles >= 0 && idles >= stopAfterIdles; };
        hooks.idle = [this] { ++idles; };
        hooks.warn = [this](const char* id, const std::string& text) {
            warnings.push_back(std::string(id) + ": " + text);
        };
        hooks.trace = [this](const std::string& text) { traces.push_back(text); };
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Writes a file of the given size and keeps the same bytes in contents for comparison. Byte i
    // is (i * 7 + size) modulo 256, so a 513-byte file starts 1, 8, 15. The next call overwrites
    // contents.
    std::string dataFile(size_t size) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<uint8_t>(i * 7 + size);
        }
        std::string path = (directory / ("data" + std::to_string(size) + ".bin")).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a loader opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        contents = bytes;
        return path;
    }

    std::filesystem::path directory;
    LoadHooks hooks;
    FakeTarget target;
    std::vector<uint8_t> contents;
    std::vector<std::string> warnings;
    std::vector<std::string> traces;
    int idles = 0;
    int stopAfterIdles = -1;
};

TEST_F(TargetLoading, DataArrivesWholeInChunksAtTheAddressAndSpace) {
    struct Case {
        size_t size;
        const char* location;
        uint32_t space;
        uint64_t address;
        size_t writes;
    };
    // Data goes out in chunks of 512 bytes, the last one shorter: 513 bytes take 2 writes, 4097
    // take 9 and an empty file none. The locations also cover number forms: "4k" is 4096 and "010"
    // is octal, hence 8.
    const Case cases[] = {{511, "0x1000", 0, 0x1000, 1}, {512, "rom:0x10", 7, 0x10, 1}, {513, "7:4k", 7, 4096, 2},
                          {1000, "3:0", 5, 0, 2},        {1024, ":010", 0, 8, 2},       {4096, "ram:0", 0, 0, 8},
                          {4097, "5:0x20", 5, 0x20, 9},  {0, "0x10", 0, 0x10, 0}};
    for (const Case& c : cases) {
        target.memory.clear();
        target.writes.clear();
        idles = 0;
        std::string file = dataFile(c.size);
        loadDataIntoTarget(target, file, c.location, "sys.core", hooks);
        EXPECT_EQ(target.read(c.space, c.address, c.size), contents) << c.location;
        // Catches bytes written outside the expected range, which the comparison above cannot see.
        EXPECT_EQ(target.memory.size(), c.size) << c.location;
        EXPECT_EQ(target.writes.size(), c.writes) << c.location;
        // The loader idles once per chunk, which gives the simulation a turn and the stop request
        // a chance to be noticed.
        EXPECT_EQ(idles, static_cast<int>(c.writes)) << c.location;
    }
    // Warnings are not cleared in the loop, so this covers all the cases.
    EXPECT_EQ(warnings, std::vector<std::string>{});
}

TEST_F(TargetLoading, BadLocationsWarnAndWriteNothing) {
    std::string file = dataFile(16);
    // Two values would hit something real if their high bits were dropped: 4294967303 is 2^32 + 7
    // and would become rom's id 7, and 16384p is 2^14 * 2^50 = 2^64 and would become address 0.
    const std::pair<const char*, std::string> cases[] = {
        {"ram", "load data failed: '" + file + "': invalid address: 'ram'"},
        {"", "load data failed: '" + file + "': invalid address: ''"},
        {"ram:", "load data failed: '" + file + "': invalid address: 'ram:'"},
        {"0x10zz", "load data failed: '" + file + "': invalid address: '0x10zz'"},
        // Beyond 64 bits, in each base and through a size suffix: not loaded at the low bits.
        {"0x10000000000000000", "load data failed: '" + file + "': invalid address: '0x10000000000000000'"},
        {"18446744073709551616", "load data failed: '" + file + "': invalid address: '18446744073709551616'"},
        {"02000000000000000000000", "load data failed: '" + file + "': invalid address: '02000000000000000000000'"},
        {"16384p", "load data failed: '" + file + "': invalid address: '16384p'"},
        {"ram:0x100000000000000001000",
         "load data failed: '" + file + "': invalid address: 'ram:0x100000000000000001000'"},
        {"flash:0", "load data failed: '" + file + "': instance 'sys.core': memory space not found: 'flash'"},
        {"4294967303:0", "load data failed: '" + file + "': instance 'sys.core': memory space not found: '4294967303'"},
    };
    for (const auto& [location, message] : cases) {
        warnings.clear();
        target.writes.clear();
        loadDataIntoTarget(target, file, location, "sys.core", hooks);
        EXPECT_EQ(warnings, std::vector<std::string>{message}) << location;
        EXPECT_TRUE(target.writes.empty()) << location;
    }
    warnings.clear();
    loadDataIntoTarget(target, (directory / "missing.bin").string(), "0", "sys.core", hooks);
    EXPECT_EQ(warnings, std::vector<std::string>{"load data failed: '" + (directory / "missing.bin").string() +
                                                 "': cannot open file"});
    warnings.clear();
    loadDataIntoTarget(target, directory.string(), "0", "sys.core", hooks);
#ifdef _WIN32
    const std::string directoryFailure = "cannot open file";  // Windows opens no directory as a file
#else
    // Here the directory can be opened, and the failure shows only on reading.
    const std::string directoryFailure = "cannot read file";
#endif
    EXPECT_EQ(warnings,
              std::vector<std::string>{"load data failed: '" + directory.string() + "': " + directoryFailure});
    // Without spaces even a location that names none has nowhere to go, which has its own message.
    target.spaces.clear();
    warnings.clear();
    loadDataIntoTarget(target, file, "0", "sys.core", hooks);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"load data failed: '" + file + "': instance 'sys.core' has no memory"});
    EXPECT_TRUE(target.memory.empty());
}

TEST_F(TargetLoading, CopyEndsAtTheTopOfTheAddressSpaceAndOnStop) {
    std::string file = dataFile(1024);
    // 0xFFFFFFFFFFFFFE00 + 512 is exactly 2^64, so the first chunk just fits. The second would
    // start at 2^64, which the message prints in full, with 17 hex digits, and not as a wrapped 0.
    loadDataIntoTarget(target, file, "0xFFFFFFFFFFFFFE00", "sys.core", hooks);
    EXPECT_EQ(target.writes.size(), 1u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("error writing to memory at address 0x10000000000000000"), std::string::npos);

    target.writes.clear();
    warnings.clear();
    // Only 256 bytes remain above this address, so the first 512-byte chunk is refused whole
    // instead of being written in part.
    loadDataIntoTarget(target, file, "0xFFFFFFFFFFFFFF00", "sys.core", hooks);
    EXPECT_TRUE(target.writes.empty());
    EXPECT_EQ(warnings, std::vector<std::string>{"load data failed: '" + file +
                                                 "': instance 'sys.core': error writing to memory at address "
                                                 "0xFFFFFFFFFFFFFF00"});

    target.writes.clear();
    warnings.clear();
    idles = 0;
    // The 4096 bytes would need 8 writes. The stop request holds after the first idle, so the copy
    // ends after one write and without a warning, since stopping is no failure.
    stopAfterIdles = 1;
    loadDataIntoTarget(target, dataFile(4096), "0", "sys.core", hooks);
    EXPECT_EQ(target.writes.size(), 1u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(TargetLoading, SmpApplicationLoadsOnceAndCopiesThePc) {
    FakeTarget second, third;
    target.pc = 0x80001234;
    // Order matters: the first entry receives the loader command, and the others get its program
    // counter.
    std::vector<LoadTarget> cores = {{"sys.cpu0", &target}, {"sys.cpu1", &second}, {"sys.cpu2", &third}};
    loadApplicationIntoTargets(cores, "app.elf", "sys.cpu*", hooks);
    EXPECT_EQ(target.commands, std::vector<std::string>{"LoadApp:app.elf"});
    EXPECT_TRUE(second.commands.empty());
    EXPECT_EQ(second.pc, 0x80001234u);
    EXPECT_EQ(third.pc, 0x80001234u);
    EXPECT_EQ(idles, 3);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(traces.back(), "loadApplication(): PC set to 0x80001234 on 'sys.cpu2'");

    idles = 0;
    // With a single core there is no program counter to copy, and the loader does not idle.
    loadApplicationIntoTargets({{"sys.core", &target}}, "one.elf", "sys.core", hooks);
    EXPECT_EQ(idles, 0);

    target.refuseBypass = true;
    // target.pc still holds 0x80001234, so a copy made despite the refused command would show up
    // here as a non-zero value.
    second.pc = 0;
    loadApplicationIntoTargets(cores, "bad.elf", "sys.cpu*", hooks);
    EXPECT_EQ(second.pc, 0u);
    EXPECT_EQ(warnings, std::vector<std::string>{"load application failed: 'bad.elf' (instance 'sys.cpu0'):\n"
                                                 "Unknown Error"});

    warnings.clear();
    // A null target stands for an instance that was not found; it gives a warning and no load.
    loadApplicationIntoTargets({{"sys.dev", nullptr}}, "x.elf", "sys.dev", hooks);
    EXPECT_EQ(warnings, std::vector<std::string>{"target instance not found: 'sys.dev' (application: 'x.elf')"});
}

}  // namespace
}  // namespace dov::runtime
