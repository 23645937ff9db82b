#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace {

using dov::SimulationEngine;
using enginetest::ProcessorSubsystem;
using enginetest::TestHost;
using enginetest::TestSubsystem;

// A processor with two memory spaces whose bytes are a function of the address; reads may come back short.
class MemoryTarget : public nubix::UnsupportedVEPU {
public:
    uint32_t shortReadLimit = 0xFFFFFFFF;
    std::vector<uint32_t> readSizes;

    static uint8_t byteAt(uint32_t space, uint64_t address) {
        return static_cast<uint8_t>(address * 7 + (address >> 8) + space * 31);
    }

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        *features = nubix::VEPUTargetFeatures_t{};
        features->nrMemSpaces = 2;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t, uint32_t desired, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        const char* names[] = {"program", "0x1"};
        const uint32_t ids[] = {0, 5};
        *actual = std::min<uint32_t>(desired, 2);
        for (uint32_t i = 0; i < *actual; ++i) {
            spaces[i] = nubix::VEPUMemSpaceInfo_t{};
            nubix::copyToField(spaces[i].memSpaceName, names[i]);
            spaces[i].memSpaceId = ids[i];
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                                    uint32_t* actual, uint8_t) override {
        EXPECT_EQ(unitSize, 1u);
        readSizes.push_back(units);
        const uint32_t given = std::min(units, shortReadLimit);
        for (uint32_t i = 0; i < given; ++i) {
            data[i] = byteAt(start.location.spaceId, start.location.address + i);
        }
        *actual = given;
        return nubix::VEPU_STATUS_OK;
    }
};

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> expected(uint32_t space, uint64_t address, uint64_t size) {
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < size; ++i) {
        bytes.push_back(MemoryTarget::byteAt(space, address + i));
    }
    return bytes;
}

class TargetRequestsTest : public testing::Test {
protected:
    TargetRequestsTest() {
        directory = std::filesystem::temp_directory_path() / ("engine-dumps-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    ~TargetRequestsTest() override { std::filesystem::remove_all(directory); }

    std::string path(const std::string& name) const { return (directory / name).string(); }

    // Elaborates, starts and ends a run of the one subsystem.
    void run(SimulationEngine& engine, ProcessorSubsystem& sys) {
        engine.registerSubsystem(&sys);
        engine.connect(&sys);
        engine.init();
        engine.reset(&sys);
        engine.end();
    }

    std::filesystem::path directory;
    TestHost host;
    MemoryTarget cpu;
};

TEST_F(TargetRequestsTest, DumpsAreImagesOfTheTargetsBytes) {
    struct Case {
        bool single;
        const char* instance;
        const char* space;
        uint32_t spaceId;
        uint64_t address;
        uint64_t size;
        uint32_t shortReads;
    };
    const Case cases[] = {
        {false, "sys.cpu", "", 0, 0x1000, 10000, 0xFFFFFFFF},
        {false, "", "program", 0, 0x20, 4096, 0xFFFFFFFF},
        {true, "cpu", "0x1", 5, 0, 300, 0xFFFFFFFF},  // the name 0x1 wins over the id 1
        {true, "sys.cpu", "5", 5, 0xFFFFFFFFFFFFFF00, 0x100, 100},
        {true, "", "", 0, 7, 0, 0xFFFFFFFF},
    };
    int index = 0;
    for (const Case& c : cases) {
        TestHost caseHost;
        MemoryTarget target;
        target.shortReadLimit = c.shortReads;
        ProcessorSubsystem sys(&target);
        SimulationEngine engine("sim", &caseHost);
        engine.setSingleSubsystem(c.single);
        const std::string file = path("dump" + std::to_string(index++));
        engine.addDumpRequest(c.instance, file, c.space, c.address, c.size);
        testing::internal::CaptureStdout();
        run(engine, sys);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(readFile(file), expected(c.spaceId, c.address, c.size)) << file;
        EXPECT_TRUE(caseHost.reports().reports().empty()) << caseHost.reports().reports().front().text;
        for (uint32_t asked : target.readSizes) {
            EXPECT_LE(asked, 4096u);
        }
    }
}

TEST_F(TargetRequestsTest, FailedDumpsAreReportedOneByOneAndLeaveNoFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a full device is the POSIX /dev/full";
#endif
    ProcessorSubsystem sys(&cpu);
    SimulationEngine engine("sim", &host);
    engine.addDumpRequest("sys.cpu", path("missing/dir/file"), "", 0, 16);
    engine.addDumpRequest("sys.cpu", "/dev/full", "", 0, 16);
    engine.addDumpRequest("nowhere", path("x"), "", 0, 16);
    engine.addDumpRequest("sys.cpu", path("wrap"), "", 0xFFFFFFFFFFFFFFF0, 0x20);
    engine.addDumpRequest("sys.cpu", path("space"), "data", 0, 16);
    engine.addDumpRequest("sys.cpu", path("ok"), "", 0, 16);
    // What an earlier run left must not pass for this run's dump, nor a partial file left by a killed one.
    for (const char* name : {"x", "wrap", "space", "ok", "ok.partial"}) {
        std::ofstream(path(name)) << "an earlier run";
    }
    testing::internal::CaptureStdout();
    run(engine, sys);
    testing::internal::GetCapturedStdout();
    auto& reports = host.reports();
    EXPECT_EQ(reports.count("error", "cannot be opened for writing"), 1u);
    EXPECT_EQ(reports.count("warning", "Cannot open file '" + path("missing/dir/file") + "'"), 1u);
    // A file that could not be written is an error of the run: a short dump must not pass for the memory.
    EXPECT_EQ(reports.count("error", "Failed to write memory dump to file '/dev/full'"), 1u);
    EXPECT_EQ(reports.count("warning", "target instance 'nowhere' not found"), 1u);
    EXPECT_EQ(reports.count("warning", "Failed to dump memory from instance 'sys.cpu'"), 1u);
    EXPECT_EQ(reports.count("warning", "memory space 'data' is not found"), 1u);
    EXPECT_EQ(readFile(path("ok")), expected(0, 0, 16));
    for (const char* name : {"x", "wrap", "space", "x.partial", "wrap.partial", "space.partial", "ok.partial"}) {
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    }
    EXPECT_EQ(engine.getErrorCount(), 5u) << "every dump but the last";
}

TEST_F(TargetRequestsTest, ADumpWritesThroughASymbolicLinkAndKeepsAFileThatMayNotBeWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes and symbolic links of POSIX";
#else
    ProcessorSubsystem sys(&cpu);
    SimulationEngine engine("sim", &host);
    std::ofstream(path("named")) << "an earlier run";
    std::filesystem::create_symlink(path("named"), path("link"));
    engine.addDumpRequest("sys.cpu", path("link"), "", 0x40, 16);
    // The superuser may write any file.
    const bool guarded = ::geteuid() != 0;
    if (guarded) {
        std::ofstream(path("kept")) << "kept";
        std::filesystem::permissions(path("kept"), std::filesystem::perms::owner_read);
        engine.addDumpRequest("sys.cpu", path("kept"), "", 0, 16);
    }
    testing::internal::CaptureStdout();
    run(engine, sys);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
    EXPECT_EQ(readFile(path("named")), expected(0, 0x40, 16));
    if (guarded) {
        EXPECT_EQ(host.reports().count("error", "file '" + path("kept") + "' cannot be opened for writing"), 1u);
        EXPECT_EQ(readFile(path("kept")), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    }
    EXPECT_EQ(engine.getErrorCount(), guarded ? 1u : 0u);
#endif
}

// A read that the process's end overtakes: the console break abandons the dumps from within it, as it would from
// its own thread once its wait for the end of the run is over.
class AbandoningTarget : public MemoryTarget {
public:
    SimulationEngine* engine = nullptr;
    int reads = 0;
    nubix::VEPUReturn_t VEPUMemRead(nubix::VEPUAddress_t start, uint32_t units, uint32_t unitSize, uint8_t* data,
                                    uint32_t* actual, uint8_t sideEffects) override {
        if (++reads == 3) {
            engine->consoleBreakEnd();
        }
        return MemoryTarget::VEPUMemRead(start, units, unitSize, data, actual, sideEffects);
    }
};

TEST_F(TargetRequestsTest, ADumpThatTheProcessEndOvertakesLeavesNoFileAndIsReportedWithThoseNotBegun) {
    AbandoningTarget target;
    ProcessorSubsystem sys(&target);
    SimulationEngine engine("sim", &host);
    target.engine = &engine;
    engine.addDumpRequest("sys.cpu", path("first"), "", 0, 100);
    engine.addDumpRequest("sys.cpu", path("second"), "", 0, 10000);  // cut short in its second read
    engine.addDumpRequest("sys.cpu", path("third"), "", 0, 100);
    testing::internal::CaptureStdout();
    run(engine, sys);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile(path("first")), expected(0, 0, 100));
    for (const char* name : {"second", "second.partial", "third"}) {
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
    }
    auto& reports = host.reports();
    EXPECT_EQ(reports.count("error", "Failed to write memory dump to file '" + path("second") + "'"), 1u);
    EXPECT_EQ(reports.count("error", "Failed to write memory dump to file '" + path("third") + "'"), 1u);
    EXPECT_EQ(reports.reports().size(), 2u);
    EXPECT_EQ(engine.getErrorCount(), 2u);
    EXPECT_EQ(target.reads, 3);
}

TEST_F(TargetRequestsTest, StartRequestsNameTheirTargetOrGetTheirWarning) {
    ProcessorSubsystem sys(&cpu);
    SimulationEngine engine("sim", &host);
    engine.addBreakpoint("sys.gpu", 0x100, false, 0, "");
    engine.addStartPC("sys.gpu", 0x100);
    engine.addBreakpoint("sys.cpu", 0x100, false, 0, "");  // the target supports no breakpoints
    testing::internal::CaptureStdout();
    run(engine, sys);
    testing::internal::GetCapturedStdout();
    auto& reports = host.reports();
    EXPECT_EQ(reports.count("warning", "target instance \"sys.gpu\" not found, did you mean sys.cpu?"), 1u);
    EXPECT_EQ(reports.count("warning", "target instance \"sys.gpu\" not found"), 2u);
    EXPECT_EQ(reports.count("warning", "failed to set breakpoint at 0x100 on target instance \"sys.cpu\""), 1u);
    EXPECT_EQ(engine.getFirstExecTargetName(), "sys.cpu");
}

}  // namespace
