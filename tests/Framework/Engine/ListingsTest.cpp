/*
 * Switches on the engine's instance, memory and register listings and compares what they write,
 * character for character, with a text built by hand. A fake processor answers the engine's
 * queries from a small fixed register table, while the test host collects reports and counts
 * shutdown calls. The listings are requested before connect and init, and the results are read
 * once those have run. Two further tests hand the engine an output that cannot be opened and one
 * that cannot be filled, and check the error that each leaves behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"

namespace {

using dov::SimulationEngine;
using enginetest::ProcessorSubsystem;
using enginetest::TestHost;

// A processor with one memory space and one register group: a compound register "ctrl" listed before its members,
// of which "mode" is itself compound, and a compound register "loop" that contains itself.
class RegisterTarget : public nubix::UnsupportedVEPU {
public:
    RegisterTarget() {
        // The count is the number of direct members, so it has to agree with VEPURegGetCompound:
        // "ctrl" says 2 and gets registers 11 and 12, "mode" says 1 and gets 13.
        auto reg = [](const char* name, uint32_t number, uint32_t bits, uint32_t type, uint32_t count,
                      uint32_t attribute) {
            nubix::VEPURegInfo_t info;
            nubix::copyToField(info.name, name);
            nubix::copyToField(info.description, std::string("the ") + name);
            info.regNumber = number;
            info.bitsWide = bits;
            info.details = {type, count};
            info.attribute = attribute;
            return info;
        };
        // A register's place in this table is the index that VEPURegGetMap pages by, while its
        // number (10 to 20) is what VEPURegGetCompound takes and returns. Adding or moving a row
        // changes the expected text, including both numRegs values.
        m_registers = {
            reg("ctrl", 10, 32, nubix::VEPU_REGTYPE_Compound, 2, nubix::VEPU_REG_READ_WRITE),
            reg("enable", 11, 1, nubix::VEPU_REGTYPE_Simple, 0, nubix::VEPU_REG_READ_ONLY),
            reg("mode", 12, 4, nubix::VEPU_REGTYPE_Compound, 1, nubix::VEPU_REG_WRITE_ONLY),
            reg("mode_low", 13, 2, nubix::VEPU_REGTYPE_Simple, 0, nubix::VEPU_REG_READ_WRITE),
            reg("loop", 20, 8, nubix::VEPU_REGTYPE_Compound, 1, nubix::VEPU_REG_READ_WRITE),
        };
    }

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        *features = nubix::VEPUTargetFeatures_t{};
        // The two counts of one match the single space and the single group that the queries below
        // hand out.
        features->nrMemSpaces = 1;
        features->nrRegisterGroups = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t, uint32_t, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        spaces[0] = nubix::VEPUMemSpaceInfo_t{};
        nubix::copyToField(spaces[0].memSpaceName, "program");
        nubix::copyToField(spaces[0].description, "code and data");
        spaces[0].memSpaceId = 0;
        // With no DWARF space set, the expected line shows only "id=0" in the brackets, although
        // the heading names a DWARF id and a canonical id too.
        spaces[0].dwarfMemSpaceId = nubix::VEPU_NO_DWARF_MEMSPACE;
        spaces[0].bitsPerMau = 8;
        spaces[0].maxAddress = 0xFFFF;
        spaces[0].isProgramMemory = 1;
        spaces[0].endianness = 1;
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegGetGroups(uint32_t index, uint32_t, uint32_t* actual,
                                         nubix::VEPURegGroup_t* groups) override {
        // Asking on from index 1 gives an empty page with an OK status, not an error, so paging
        // past the one group is harmless.
        if (index > 0) {
            *actual = 0;
            return nubix::VEPU_STATUS_OK;
        }
        // The register count is taken from the table, which is why the group line reads numRegs=5.
        groups[0] =
            nubix::VEPURegGroup_t(3, "control registers", static_cast<uint32_t>(m_registers.size()), "control", false);
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }
    // The group argument is ignored, so the pass over all registers and the pass over group 3 see
    // the same five entries.
    nubix::VEPUReturn_t VEPURegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                      nubix::VEPURegInfo_t* registers) override {
        uint32_t n = 0;
        // Stops at the end of the table or when the page is full, whichever comes first. Start 3
        // with room for 10 gives registers 13 and 20 and a count of 2; a start of 5 or more gives
        // a count of 0.
        for (uint32_t i = start; i < m_registers.size() && n < desired; ++i, ++n) {
            registers[n] = m_registers[i];
        }
        *actual = n;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t, uint32_t, uint32_t* actual,
                                           uint32_t* components) override {
        // Members are named by register number, not by their index in the table.
        if (reg == 10) {
            components[0] = 11;
            components[1] = 12;
            *actual = 2;
        } else if (reg == 12) {
            components[0] = 13;
            *actual = 1;
        } else {
            // Register 20 ends up here and gets itself as its only member, which is the loop the
            // listing has to survive.
            components[0] = 20;
            *actual = 1;
        }
        return nubix::VEPU_STATUS_OK;
    }

private:
    std::vector<nubix::VEPURegInfo_t> m_registers;
};

const char* const kRule =
    "#----------------------------------------------------------------------------------------------\n";

// The text follows the order instances, memory, registers. Spacing counts, since the comparison is
// exact.
std::string expectedListings() {
    std::string text;
    text += "# Instances:\n# Instance id: instance name (SW: y/n, component, type, version) : description\n";
    text += kRule;
    // Only the component is filled in; type and version are empty, hence the two commas with
    // nothing behind them.
    text += "# Instance  0: sys.cpu                          (SW: yes,core,,) : \n";
    text += kRule;
    text += "## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
            "endianness : description\n";
    text += kRule;
    text += "# Instance sys.cpu\n";
    text += "## Memory space 'program' (id=0) [0x0..0xFFFF], 8 bit MAU, program , little endian, fixed invariance: "
            "code and data\n";
    text += kRule;
    // The second rule in a row is intended: the memory part ends with one and the register part
    // opens with another.
    text += kRule;
    text += "# Instance sys.cpu (core)\n";
    text += "## targetFeatures.nrRegisterGroups=1\n";
    // Used for both passes, which print the same tree. Each level of membership adds four spaces,
    // so "mode_low", a member of "mode" inside "ctrl", stands eight spaces in. Members get no line
    // of their own at the left margin, although the map lists them beside "ctrl".
    const std::string control =
        "## Register ctrl                           (  10id,  32bit, RW,   0lsb, Compound) the ctrl\n"
        "##     Register enable                     (  11id,   1bit, RO,   0lsb,   Simple) the enable\n"
        "##     Register mode                       (  12id,   4bit, WO,   0lsb, Compound) the mode\n"
        "##         Register mode_low               (  13id,   2bit, RW,   0lsb,   Simple) the mode_low\n";
    // "loop" is expanded once; being its own member, it is not shown again at the top level of the group pass.
    text += "## All registers (groupId=VEPU_REG_ALLGROUPS, numRegs=5)\n" + control +
            "## Register loop                           (  20id,   8bit, RW,   0lsb, Compound) the loop\n"
            "##     Register loop                       (  20id,   8bit, RW,   0lsb, Compound) the loop\n";
    // numRegs counts the entries of the map, not the lines printed, so it stays 5 while only the
    // four lines of the "ctrl" tree follow.
    text +=
        "## Register Group 'control' (groupID=3, numRegs=5, isPseudo=0, description='control registers')\n" + control;
    text += kRule;
    return text;
}

TEST(Listings, AllThreeListingsShareOneFileAndTheRunDoesNotSimulate) {
    // The process id in the name keeps test processes that run side by side from writing to the
    // same file.
    const std::string file =
        (std::filesystem::temp_directory_path() / ("engine-listing-" + std::to_string(getpid()))).string();
    TestHost host;
    RegisterTarget cpu;
    ProcessorSubsystem sys(&cpu);
    SimulationEngine engine("sim", &host);
    // All three requests name the same path, so a listing that replaced the file instead of adding
    // to it would lose the earlier ones.
    engine.listInstances(file);
    engine.listMemory(file);
    engine.checkRegisters(file);
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    engine.connect(&sys);
    engine.init();
    engine.reset(&sys);
    testing::internal::GetCapturedStdout();
    // A run that only lists asks for its own stop during these phases, and the host hears of it
    // exactly once.
    EXPECT_TRUE(engine.isStopRequested());
    EXPECT_EQ(host.shutdownCalls(), 1);

    std::stringstream written;
    {
        // The file is read before engine.end(), so the listings must be complete by the time reset
        // returns.
        std::ifstream in(file);  // closed before removal: Windows keeps open files
        written << in.rdbuf();
    }
    EXPECT_EQ(written.str(), expectedListings());
    // The register that contains itself is reported and not expanded again; the check finds nothing else.
    EXPECT_EQ(host.reports().count("error", "Failed to get register map info from instance 'sys.cpu'"), 1u);
    EXPECT_EQ(host.reports().reports().size(), 1u);
    engine.end();
    std::filesystem::remove(file);
}

TEST(Listings, AnUnwritableFileIsReportedAndTheOthersAreStillWritten) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    engine.listInstances("/nonexistent-directory/list");
    engine.listMemory("");
    // The memory listing goes to standard output here, so the capture has to begin before connect
    // and init.
    testing::internal::CaptureStdout();
    engine.connect(nullptr);
    engine.init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(host.reports().count("error", "Fatal Error: Failed to open output stream /nonexistent-directory/list"),
              1u);
    EXPECT_NE(out.find("## Memory space 'name'"), std::string::npos);
    EXPECT_TRUE(engine.isStopRequested());
    // The failed listing counts as one error of the run, yet the memory heading was still printed.
    EXPECT_EQ(engine.getErrorCount(), 1u);
    engine.end();
}

TEST(Listings, AListingThatFillsTheDiskIsAnErrorOfTheRun) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
    GTEST_SKIP() << "a full device is the POSIX /dev/full";
#endif
    TestHost host;
    SimulationEngine engine("sim", &host);
    // This device opens normally but fails every write for lack of space. The error must therefore
    // speak of writing, and none may speak of opening.
    engine.listInstances("/dev/full");
    engine.connect(nullptr);
    engine.init();
    EXPECT_EQ(host.reports().count("error", "Failed to write output stream /dev/full"), 1u);
    EXPECT_EQ(host.reports().count("error", "Failed to open"), 0u);
    EXPECT_EQ(engine.getErrorCount(), 1u);
    engine.end();
}

}  // namespace
