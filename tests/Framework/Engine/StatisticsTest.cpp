#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "Framework/Engine/RunStatistics.h"
#include "Framework/Engine/SimulationEngine.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"

namespace {

using dov::SimulationEngine;
using enginetest::ProcessorSubsystem;
using enginetest::TestHost;

struct CountingCore : nubix::UnsupportedVEPU {
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUGetInstructionCount(uint64_t& count) override {
        count = 123456789;
        return nubix::VEPU_STATUS_OK;
    }
};

// The table's "name: value" lines by name.
std::map<std::string, std::string> columns(const std::string& table) {
    std::map<std::string, std::string> byName;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 42 && line[40] == ':') {
            std::string name = line.substr(0, 40);
            name.erase(name.find_last_not_of(' ') + 1);
            byName[name] = line.substr(42);
        }
    }
    return byName;
}

std::string runWithStatistics(bool single, bool requestAfterElaboration) {
    TestHost host;
    CountingCore core;
    ProcessorSubsystem sys(&core);
    SimulationEngine engine("statistics", &host);
    engine.setSingleSubsystem(single);
    if (!requestAfterElaboration) {
        engine.setPrintStatistics(true);
    }
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    engine.connect(&sys);
    engine.init();
    if (requestAfterElaboration) {
        engine.setPrintStatistics(true);
    }
    engine.reset(&sys);
    engine.end();
    return testing::internal::GetCapturedStdout();
}

TEST(RunStatistics, TheTableShowsEachCoresInstructionsUnderItsName) {
    for (bool single : {false, true}) {
        const std::string table = runWithStatistics(single, false);
        EXPECT_NE(table.find("\n--- statistics statistics: " + std::string(52, '-') + "\n"), std::string::npos);
        auto byName = columns(table);
        const std::string name = single ? "cpu" : "sys.cpu";
        ASSERT_EQ(byName.count(name), 1u) << table;
        EXPECT_NE(byName[name].find("MIPS (   123456789 Inst)"), std::string::npos) << byName[name];
        for (const char* row : {"Simulated time", "User time", "System time", "Wall time", "Performance index",
                                "Memory highwater mark"}) {
            EXPECT_EQ(byName.count(row), 1u) << row;
        }
        EXPECT_EQ(byName.count("Total"), 0u);
        EXPECT_EQ(table.substr(table.size() - 80), std::string(79, '-') + "\n");
    }
}

TEST(RunStatistics, ARequestAfterElaborationMeasuresNothing) {
    EXPECT_EQ(columns(runWithStatistics(false, true)).size(), 0u);
}

TEST(RunStatistics, ARunThatEndsBeforeItsStartPrintsNoTable) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    engine.setPrintStatistics(true);
    testing::internal::CaptureStdout();
    engine.end();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(RunStatistics, ALongInstanceNameKeepsItsWholeRow) {
    CountingCore core;
    dov::RunStatistics statistics;
    statistics.setEnabled(true);
    statistics.start(true);
    const std::string name = "sys." + std::string(900, 'c');
    statistics.collect({{name, &core}}, "");
    const std::string table = statistics.print("sim", 0.0);
    const size_t row = table.find("\n" + name + ": ");
    ASSERT_NE(row, std::string::npos) << table.substr(0, 200);
    const std::string line = table.substr(row + 1, table.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find(" MIPS (   123456789 Inst)"), std::string::npos) << line.substr(name.size());
    EXPECT_NE(table.find("\nMemory highwater mark"), std::string::npos);
}

}  // namespace
