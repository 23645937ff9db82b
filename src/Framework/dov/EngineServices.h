#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace hx {
class Runnable;
}
namespace nubix {
class RQInterfaceRegistry;
}

namespace dov {

class dov_report_handler_if;
class dov_simcontrol_if;

// What the debug layer needs of the simulation engine, which lies above it. The engine implements it and hands it to
// its DebugLayer; it outlives that layer.
//
// Thread: every operation may be called from any thread, also while the engine's own locks are held by the caller's
// caller, unless noted.
class EngineServices {
public:
    // The engine's name, as the broker lists the simulation; constant.
    virtual const std::string& engineName() const = 0;
    virtual dov_simcontrol_if& simControl() = 0;
    virtual dov_report_handler_if& reportHandler() = 0;
    // Whether at least one subsystem is registered.
    virtual bool hasSubsystems() const = 0;
    // Whether the simulation has exactly one subsystem, whose name the debuggers do not see.
    virtual bool isSingleSubsystem() const = 0;
    // Whether work of the calling thread must be handed to the simulation thread (false on that thread and on the
    // threads registered as synchronous).
    virtual bool getProxyingOK() = 0;
    // Runs the runnable on the simulation thread and returns when it ran: VEPU_STATUS_OK, or VEPU_STATUS_TargetBusy
    // when it could not be run (the engine is shutting down), in which case it was not run.
    virtual nubix::VEPUReturn_t runRunnable(hx::Runnable& runnable) = 0;
    // Has the simulation reset at that level; the status is the engine's answer.
    virtual nubix::VEPUReturn_t requestReset(uint32_t level) = 0;
    // Ends the run once; further requests do nothing.
    virtual void requestStop() = 0;
    virtual void registerCallingThreadAsSynchronous() = 0;
    // The descriptions of every parameter that a simulation factory offers, in the engine's order.
    virtual std::vector<nubix::VEPUParameterInfo_t> parameterInfos() = 0;
    // Sets a parameter by its full name; false when it could not be set (the engine has reported why).
    virtual bool setParameter(const std::string& name, const std::string& text) = 0;
    // The interface registry of the component "vepuSimulation".
    virtual nubix::RQInterfaceRegistry& simulationRegistry() = 0;

protected:
    ~EngineServices() = default;
};

}  // namespace dov
