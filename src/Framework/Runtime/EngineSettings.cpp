/*
 * Hands each setting straight to the engine, without storing or checking anything, so that callers
 * can change settings through a small header that needs only a forward declaration of the engine
 * class.
 */
#include "Framework/Runtime/EngineSettings.h"

#include "Framework/Engine/SimulationEngine.h"

namespace dov::runtime {

void enableDebug(SimulationEngine& engine, bool startServer, bool runAtOnce, bool allowDebugPlugin) {
    engine.enableDebug(startServer, runAtOnce, allowDebugPlugin);
}

void enableLogging(SimulationEngine& engine, bool on) {
    engine.enableLogging(on);
}

void printPortNumber(SimulationEngine& engine, bool on) {
    engine.printPortNumber(on);
}

void enableKovaLog(SimulationEngine& engine, uint32_t level) {
    engine.enableKovaLog(level);
}

void stopKovaServer(SimulationEngine& engine) {
    engine.stopKovaServer();
}

}  // namespace dov::runtime
