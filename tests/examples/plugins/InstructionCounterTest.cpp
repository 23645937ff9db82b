/*
 * Loads the instruction counter plug-in from its library, registers it with a small simulated
 * system, runs a firmware image and compares the printed count with the core's own. The order
 * matters: registration comes before the run, and the library is closed only after the instance is
 * released, because the plug-in's code lives in it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Rv32Target.h"
#include "interfaces/plugin/PluginEntry.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "os/DynamicLibrary.h"

namespace {

using rv32::Rv32Core;

// The simulation as a plug-in sees it in its trace phase: one component "sys.cpu0", and one without "INST".
class System : public TQX::v1::SystemTraceInterface {
public:
    System(nubix::RQInterface* core, nubix::RQInterface* other) : components_{core, other} {}
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, kInterfaceName) == 0 ? this : nullptr;
    }
    uint32_t ComponentCount() override { return 2; }
    const char* ComponentPathAt(uint32_t index) override { return index == 0 ? "sys.cpu0" : "sys.uart"; }
    // No path is ever found here, so a plug-in can reach the components only by index.
    nubix::RQInterface* ComponentTraceByPath(const char*) override { return nullptr; }
    nubix::RQInterface* ComponentTraceAt(uint32_t index) override { return index < 2 ? components_[index] : nullptr; }

private:
    nubix::RQInterface* components_[2];
};

TEST(InstructionCounter, CountsTheInstructionsOfEachCoreAndPrintsThemAtTheEnd) {
    os::LibraryHandle library = os::openLibrary(INSTRUCTION_COUNTER_PATH);
    ASSERT_NE(library, nullptr) << os::lastLibraryError();
    // The entry function yields the root interface, from which the factory and then the instance
    // are obtained.
    auto entry = reinterpret_cast<TQX::GetRQInterfaceFunction>(os::librarySymbol(library, TQX::kGetRQInterfaceEntry));
    ASSERT_NE(entry, nullptr);
    auto* factory = nubix::obtain<TQX::v1::PluginFactory>(entry());
    ASSERT_NE(factory, nullptr);
    auto* instance = nubix::obtain<TQX::v1::PluginInstance>(factory->Instantiate("counter", 0, nullptr));
    ASSERT_NE(instance, nullptr);

    Rv32Core core(64u << 20, nullptr);
    rv32::Rv32Target target(core, "sys.cpu0");
    // Has no trace sources added, and the expected output contains no line for it.
    hx::ComponentTrace empty("uart", "1.0");
    System system(&target.trace(), &empty);
    EXPECT_FALSE(instance->WantsRegistrationPhase(0));
    ASSERT_TRUE(instance->WantsRegistrationPhase(8));
    ASSERT_EQ(instance->RegisterSimulationInPhase(&system, 8), nubix::VEPU_STATUS_OK);

    std::ifstream in(RV32_FIRMWARE_DIR "/hello.bin", std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(core.memory().write(Rv32Core::kRamBase, image.data(), static_cast<uint32_t>(image.size())));
    // Execution starts at the address where the image was loaded, so its first bytes are the first
    // instruction.
    core.reset(Rv32Core::kRamBase);
    // The budget is practically unlimited, so the firmware's own exit has to end the run.
    ASSERT_EQ(core.run(UINT64_MAX), rv32::StopReason::Exit);

    // Capturing starts after the run, which limits the comparison to what Release prints.
    testing::internal::CaptureStdout();
    instance->Release();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sys.cpu0: " + std::to_string(core.instructionCount()) + " instructions\n");
    // Released counters no longer count.
    core.reset(Rv32Core::kRamBase);
    // The library is still loaded, so the core can run on. The budget of 100 stops it before the
    // firmware exits.
    EXPECT_EQ(core.run(100), rv32::StopReason::Budget);
    EXPECT_TRUE(os::closeLibrary(library));
}

}  // namespace
