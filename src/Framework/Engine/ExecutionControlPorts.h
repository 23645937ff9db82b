#pragma once

#include <cstdint>
#include <string>

#include "interfaces/nubix/VEPUReturn.h"
#include "support/ports/Connectors.h"
#include "support/ports/Port.h"

namespace nubix {
class RQInterface;
class VEPU;
struct VEPUTargetInfo_t;
}  // namespace nubix

namespace hx {

class Runnable;

// The engine's run-control port "vepuExec". Slave behaviours are served by the engine; a model or debug target
// connects its own port to it as the master, and may serve the master behaviours (the engine's notifications).
class VEPUExecutionControlProtocolHexgen : public Port {
public:
    VEPUExecutionControlProtocolHexgen() {
        addBehaviour("run", &run);
        addBehaviour("stepCycle", &stepCycle);
        addBehaviour("stop", &stop);
        addBehaviour("reset", &reset);
        addBehaviour("getSystemProperty", &getSystemProperty);
        addBehaviour("getTargetInfo", &getTargetInfo);
        addBehaviour("getExecMode", &getExecMode);
        addBehaviour("lockSimState", &lockSimState);
        addBehaviour("releaseSimState", &releaseSimState);
        addBehaviour("runRunnable", &runRunnable);
        addBehaviour("getProxyingOK", &getProxyingOK);
        addBehaviour("callbackModeChangeRun", &callbackModeChangeRun);
        addBehaviour("callbackModeChangeStop", &callbackModeChangeStop);
        addBehaviour("callbackReset", &callbackReset);
        addBehaviour("callbackKillInterface", &callbackKillInterface);
        addBehaviour("callbackMessage", &callbackMessage);
    }

    SlaveConnector<nubix::VEPUReturn_t()> run;
    SlaveConnector<nubix::VEPUReturn_t(uint64_t)> stepCycle;
    SlaveConnector<nubix::VEPUReturn_t()> stop;
    SlaveConnector<nubix::VEPUReturn_t(uint32_t)> reset;
    SlaveConnector<std::string(const std::string)> getSystemProperty;
    SlaveConnector<nubix::VEPUReturn_t(nubix::VEPU*, nubix::VEPUTargetInfo_t*)> getTargetInfo;
    SlaveConnector<uint32_t()> getExecMode;
    SlaveConnector<void*()> lockSimState;
    SlaveConnector<void(void*)> releaseSimState;
    SlaveConnector<nubix::VEPUReturn_t(Runnable&)> runRunnable;
    SlaveConnector<bool()> getProxyingOK;
    MasterConnector<void()> callbackModeChangeRun;
    MasterConnector<void()> callbackModeChangeStop;
    MasterConnector<void(uint32_t)> callbackReset;
    MasterConnector<void()> callbackKillInterface;
    MasterConnector<void(const std::string)> callbackMessage;
};

// The engine's port "simExec", through which the simulation side asks to stop, shut down, report or reach the
// simulation's global interface registry. Every behaviour is served by the engine.
class SimExecutionControlProtocolHexgen : public Port {
public:
    SimExecutionControlProtocolHexgen() {
        addBehaviour("stop", &stop);
        addBehaviour("stopAndFatalError", &stopAndFatalError);
        addBehaviour("simShutdown", &simShutdown);
        addBehaviour("simMessage", &simMessage);
        addBehaviour("simKilled", &simKilled);
        addBehaviour("getGlobalInterface", &getGlobalInterface);
    }

    SlaveConnector<void()> stop;
    SlaveConnector<void(const std::string)> stopAndFatalError;
    SlaveConnector<void()> simShutdown;
    SlaveConnector<void(const char*)> simMessage;
    SlaveConnector<void()> simKilled;
    SlaveConnector<nubix::RQInterface*()> getGlobalInterface;
};

}  // namespace hx
