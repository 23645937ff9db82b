#pragma once

#include <cstdint>

namespace dov {
class SimulationEngine;
}

// Settings of the debug and Kova servers that the exported functions and the command line make. Where the engine
// keeps no setting of its own, they go to the environment variables that the servers read when they start.
namespace dov::runtime {

// Records the request for the VEPU debug server; CV_ALLOW_DEBUG_PLUGIN in the environment also enables it.
void enableDebug(SimulationEngine& engine, bool startServer, bool runAtOnce, bool allowDebugPlugin);
// true sets HX_ENABLE_VEPU_LOG to 1, which the debug server reads when it starts.
void enableLogging(SimulationEngine& engine, bool on);
// true sets SERVER_VEPU_PRINT_PORT to 1, so that the debug server prints its port when it starts.
void printPortNumber(SimulationEngine& engine, bool on);
// A level above 0 becomes the Kova server's verbosity (KOVA_SERVER_VERBOSE) when it is higher than the one set.
void enableKovaLog(SimulationEngine& engine, uint32_t level);
// Stops a running Kova server.
void stopKovaServer(SimulationEngine& engine);

}  // namespace dov::runtime
