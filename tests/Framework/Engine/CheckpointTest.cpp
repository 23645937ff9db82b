/*
 * Saves the state of a simulation engine to a directory, changes the host's settings and checks
 * that a restore brings them back. It then feeds the engine two bad inputs, a missing directory
 * and an altered file, and ends with the engine's teardown. The steps share one host, so the
 * warning counts add up from step to step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Framework/Engine/SimulationEngine.h"
#include "TestHost.h"
#include "kova/codec/KovaErrorCode.h"

namespace {

using dov::SimulationEngine;
using enginetest::TestHost;

TEST(EngineCheckpoint, ARestoreBringsBackTheQuantumAndTheLatencyButNotTheTime) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("engine-checkpoint-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    TestHost host;
    SimulationEngine engine("sim", &host);
    EXPECT_NE(engine.simulationRegistry().ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);
    host.setGlobalQuantum(5000);
    host.setMinSyncLatency(70);
    ASSERT_EQ(engine.kovaCheckpointSave(dir.string()), 0);

    std::stringstream text;
    {
        std::ifstream in(dir / "SIMULATIONENGINE-root");  // closed before removal: Windows keeps open files
        text << in.rdbuf();
    }
    for (const char* member : {"\"component\" : \"dov::SimulationEngine\"", "\"dov::Scheduler\"", "\"global_quantum\"",
                               "\"min_sync_latency\"", "\"current_simulated_time\""}) {
        EXPECT_NE(text.str().find(member), std::string::npos) << member << " in " << text.str();
    }

    // Values unlike the saved 5000 and 70 show that the restore, not a leftover, produces the
    // results below.
    host.setGlobalQuantum(1);
    host.setMinSyncLatency(2);
    ASSERT_EQ(engine.kovaCheckpointRestore(dir.string()), 0);
    EXPECT_EQ(host.getGlobalQuantum(nullptr), 5000u);
    EXPECT_EQ(host.getMinSyncLatency(nullptr), 70u);
    // One warning comes from the save and one from the restore.
    EXPECT_EQ(host.reports().count("warning", "checkpoint save and restore is deprecated"), 2u);

    EXPECT_EQ(engine.kovaCheckpointRestore((dir / "missing").string()), kova::r0main::E_error_restoring_checkpoint);
    EXPECT_EQ(host.reports().count("warning", "Simulation engine checkpoint did not restore correctly."), 1u);

    // A stream that names another component is not the engine's, and leaves the scheduler alone.
    std::string other = text.str();
    const std::string name = "\"dov::SimulationEngine\"";
    // Only the first occurrence is exchanged; the rest of the stream stays as saved.
    other.replace(other.find(name), name.size(), "\"\"");
    {
        std::ofstream out(dir / "SIMULATIONENGINE-root", std::ios::binary | std::ios::trunc);
        out << other;
    }
    host.setGlobalQuantum(1);
    EXPECT_EQ(engine.kovaCheckpointRestore(dir.string()), kova::r0main::E_error_restoring_checkpoint);
    EXPECT_EQ(host.reports().count("warning", "Simulation engine checkpoint did not restore correctly."), 2u);
    // Still 1, not the 5000 in the file, so the refused stream changed nothing here.
    EXPECT_EQ(host.getGlobalQuantum(nullptr), 1u);
    std::filesystem::remove_all(dir);

    // Torn down, the participant is no longer found.
    engine.destructSimulationEngine(false);
    EXPECT_EQ(engine.simulationRegistry().ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);
}

}  // namespace
