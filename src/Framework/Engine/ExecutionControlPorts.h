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
//
// Thread: run, stop and runRunnable may be called from any thread; the others from the simulation thread or a
// thread that the engine counts as synchronous. runRunnable runs the runnable on the simulation thread (or at once,
// when the model is free) and returns when it has run, VEPU_STATUS_OK, or was refused, VEPU_STATUS_TargetBusy; the
// runnable is borrowed for the call. getProxyingOK answers for the calling thread whether work must go through
// runRunnable. The engine calls the master behaviours on the simulation thread: callbackModeChangeRun when the
// simulation runs, callbackModeChangeStop when it has stopped. A behaviour that nobody serves is unbound: check
// isUnbound() before calling an optional one.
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
// simulation's global interface registry. Every behaviour is served by the engine, on the caller's thread; the
// registry it returns is borrowed and lives as long as the engine.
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
