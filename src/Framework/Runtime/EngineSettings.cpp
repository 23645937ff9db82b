#include "Framework/Runtime/EngineSettings.h"

#include <string>

#include "Framework/Engine/SimulationEngine.h"
#include "support/util/Environment.h"
#include "support/util/StringUtils.h"

namespace dov::runtime {

void enableDebug(SimulationEngine& engine, bool startServer, bool runAtOnce, bool allowDebugPlugin) {
    engine.setDebugEnabled(startServer || allowDebugPlugin || hx::isEnVarSet("CV_ALLOW_DEBUG_PLUGIN"));
    engine.setRunSimulation(runAtOnce);
}

void enableLogging(SimulationEngine&, bool on) {
    if (on) {
        hx::setEnVar("HX_ENABLE_VEPU_LOG", "1");
    }
}

void printPortNumber(SimulationEngine&, bool on) {
    if (on) {
        hx::setEnVar("SERVER_VEPU_PRINT_PORT", "1");
    }
}

void enableKovaLog(SimulationEngine&, uint32_t level) {
    if (level == 0) {
        return;
    }
    std::string current;
    size_t end = 0;
    if (hx::getEnVarIfSet("KOVA_SERVER_VERBOSE", current) && !current.empty()) {
        const uint64_t set = hx::parseInteger(current, &end, 0);
        if (end == current.size() && set >= level) {
            return;
        }
    }
    hx::setEnVar("KOVA_SERVER_VERBOSE", std::to_string(level).c_str());
}

void stopKovaServer(SimulationEngine&) {
    // The engine offers no stop yet: a running server keeps running, and its port stays reported.
}

}  // namespace dov::runtime
