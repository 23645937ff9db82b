/*
 * Loads a real RV32 ELF image through a target's debug interface and compares the model's memory
 * and program counter with files that describe the same image. A load requested before the first
 * reset_done is only noted and carried out by that reset; after it, the load runs within the call
 * and returns its result. The target is built, reset and destroyed on the engine's simulation
 * thread, while the load requests come from the test thread. The model counts calls that reach it
 * on another thread, and expectImageLoaded requires that count to be zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "Framework/dov/DebugLayer.h"
#include "ScopedEnvironment.h"
#include "TestEngine.h"
#include "TestModel.h"
#include "interfaces/nubix/VEPU.h"

namespace dov::test {
namespace {

#ifdef DOV_TEST_RV32_IMAGE
constexpr const char* kImage = DOV_TEST_RV32_IMAGE;
#else
// Null makes SetUp skip every test of the fixture.
constexpr const char* kImage = nullptr;
#endif

// A file that cannot be opened yields an empty string and no error, so callers check the size
// before they rely on the content.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry point as readelf lists it.
uint64_t entryPoint(const std::string& header) {
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        if (auto at = line.find("Entry point address:"); at != std::string::npos) {
            // The label is 20 characters long, so the number starts after it. Base 16 accepts
            // leading blanks and a 0x prefix: "   0x100" gives 256.
            return std::stoull(line.substr(at + 20), nullptr, 16);
        }
    }
    // No such line, or an empty listing, gives 0.
    return 0;
}

// A 32-bit processor whose code space 0 is one block [0, 0xFFFF].
class ApplicationLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kImage == nullptr) {
            // Leaves SetUp before the layer exists, which is why TearDown tests it.
            GTEST_SKIP() << "no RV32 tool chain for the test image";
        }
        layer = std::make_unique<DebugLayer>(engine);
        // Lets the model recognise calls from other threads; it has to be set before the target
        // can reach the model.
        model.simulationThread = engine.simulationThread();
        // Order matters: register_is_pc needs the number that add_register returns, and add_block
        // names no space, so it follows the add_space it belongs to.
        engine.onSimulationThread([&] {
            target = std::make_unique<dov_vepu_target>("RV32", "sys.hart0", "core", "1");
            pc = target->add_register("pc", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
            target->register_is_pc(pc);
            target->add_space("code", "", 8, 0xFFFFFFFF, 0, true, false, 1);
            target->add_block("ram", "", 0, 0xFFFF, DOV_DEBUG_ACCESS_READ_WRITE);
            target->set_registers_if(&model);
            target->set_memory_if(&model);
            target->set_control_if(&model);
        });
    }
    void TearDown() override {
        if (layer) {
            // Destroys the target on the simulation thread while the layer still exists. Left to
            // the fixture's destructor, this would happen on the test thread.
            engine.onSimulationThread([&] { target.reset(); });
        }
    }

    void expectImageLoaded() {
        const std::string binary = slurp(std::string(kImage) + ".bin");
        // The image starts at 0x100 and its data lies at 0x400, which is offset 0x300 in the .bin.
        // A larger file therefore includes some of the data and not just code.
        ASSERT_GT(binary.size(), 0x300u);
        std::string memory;
        for (uint64_t i = 0; i < binary.size(); ++i) {
            // Byte i of the .bin belongs at address 0x100 + i of space 0.
            memory += static_cast<char>(model.memory[{0, 0x100 + i}]);
        }
        EXPECT_EQ(memory, binary);
        EXPECT_EQ(model.registerValue(pc), entryPoint(slurp(std::string(kImage) + ".hdr")));
        EXPECT_EQ(model.offThreadCalls.load(), 0);
    }

    TestEngine engine;
    std::unique_ptr<DebugLayer> layer;
    TestModel model;
    std::unique_ptr<dov_vepu_target> target;
    uint32_t pc = 0;
};

TEST_F(ApplicationLoadingTest, ImageRequestedBeforeTheFirstResetIsLoadedByIt) {
    const std::string elf = std::string(kImage) + ".elf";
    // OK means only that the request was taken; memory is still empty until reset_done below.
    ASSERT_EQ(target->get_vepu()->VEPUExecLoadApplication(elf.c_str(), true, false, nullptr), nubix::VEPU_STATUS_OK);
    EXPECT_TRUE(model.memory.empty());
    engine.onSimulationThread([&] { target->reset_done(); });
    expectImageLoaded();
    for (const auto& report : engine.reports().reports()) {
        EXPECT_NE(report.kind, "warning") << report.text;
    }
}

TEST_F(ApplicationLoadingTest, ImageRequestedAfterTheResetIsLoadedAtOnceInChunksOrUnits) {
    for (const char* parameters : {"putPacketChunks=1", "putPacketChunks=0"}) {
        ScopedEnvironment chunks("OBJECT_LOADER_PARAMETERS", parameters);
        // Removes the bytes of the previous pass, which would otherwise satisfy the comparison
        // even if the second setting loaded nothing.
        model.memory.clear();
        engine.onSimulationThread([&] { target->reset_done(); });
        const std::string elf = std::string(kImage) + ".elf";
        ASSERT_EQ(target->get_vepu()->VEPUExecLoadApplication(elf.c_str(), true, false, nullptr),
                  nubix::VEPU_STATUS_OK);
        expectImageLoaded();
    }
}

TEST_F(ApplicationLoadingTest, MissingFileIsNamedOnBothPaths) {
    // Before the reset the file is not looked at, so the call succeeds and the failure appears
    // later, as one warning during reset_done.
    ASSERT_EQ(target->get_vepu()->VEPUExecLoadApplication("no/such/image.elf", true, false, nullptr),
              nubix::VEPU_STATUS_OK);
    engine.onSimulationThread([&] { target->reset_done(); });
    EXPECT_EQ(engine.reports().count("warning", "no/such/image.elf"), 1u);
    for (const auto& report : engine.reports().reports()) {
        if (report.kind == "warning") {
            EXPECT_EQ(report.id, "load application failed");
        }
    }

    // After the reset the caller gets the failure directly: an error code here and the text, with
    // the file name, from VEPUXfaceGetError.
    ASSERT_EQ(target->get_vepu()->VEPUExecLoadApplication("no/such/other.elf", true, false, nullptr),
              nubix::VEPU_STATUS_GeneralError);
    char text[512];
    uint32_t length = 0;
    target->get_vepu()->VEPUXfaceGetError(sizeof text, &length, text);
    EXPECT_NE(std::string(text).find("no/such/other.elf"), std::string::npos) << text;
}

TEST_F(ApplicationLoadingTest, TruncatedCopyOfTheImageFails) {
    const std::string image = slurp(std::string(kImage) + ".elf");
    ASSERT_GT(image.size(), 64u);
    const std::string truncated = ::testing::TempDir() + "truncated_" + std::to_string(image.size()) + ".elf";
    {
        // The enclosing block closes the stream, so the half image is on disk before the loader
        // opens it.
        std::ofstream out(truncated, std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size() / 2));
    }
    // Without this reset the load would be postponed and return OK, hiding the failure.
    engine.onSimulationThread([&] { target->reset_done(); });
    EXPECT_EQ(target->get_vepu()->VEPUExecLoadApplication(truncated.c_str(), true, false, nullptr),
              nubix::VEPU_STATUS_GeneralError);
    std::remove(truncated.c_str());
}

TEST_F(ApplicationLoadingTest, ImageOutsideTheModelsMemoryFailsWithTheAddress) {
    // Assigning the new target directly would construct it while the old one still exists, so the
    // old one goes first.
    engine.onSimulationThread([&] { target.reset(); });
    engine.onSimulationThread([&] {
        target = std::make_unique<dov_vepu_target>("RV32", "sys.small", "core", "1");
        pc = target->add_register("pc", "", 32, DOV_DEBUG_ACCESS_READ_WRITE);
        target->register_is_pc(pc);
        target->add_space("code", "", 8, 0xFFFFFFFF, 0, true, false, 1);
        // The top is 0x1FF, so code from 0x100 on fits.
        target->add_block("ram", "", 0, 0x1FF, DOV_DEBUG_ACCESS_READ_WRITE);  // the data at 0x400 does not fit
        target->set_registers_if(&model);
        target->set_memory_if(&model);
        target->set_control_if(&model);
        target->reset_done();
    });
    const std::string elf = std::string(kImage) + ".elf";
    EXPECT_EQ(target->get_vepu()->VEPUExecLoadApplication(elf.c_str(), true, false, nullptr),
              nubix::VEPU_STATUS_GeneralError);
    char text[512];
    uint32_t length = 0;
    target->get_vepu()->VEPUXfaceGetError(sizeof text, &length, text);
    // The error names the space and the first address that could not be written.
    EXPECT_NE(std::string(text).find("at {0, 0x400}"), std::string::npos) << text;
    // The code was still written, and the program counter set.
    EXPECT_EQ(model.registerValue(pc), entryPoint(slurp(std::string(kImage) + ".hdr")));
}

}  // namespace
}  // namespace dov::test
