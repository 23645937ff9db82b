#pragma once

#include <functional>
#include <string>

#include "interfaces/Export.h"

namespace nubix {
class VEPUBroker;
}

namespace dov {

// A broker for a debugger that loads the library into its own process and drives the simulation from outside: it
// offers one simulation factory named name, with the engine's parameters. resume is called when the debugger first
// takes the simulation (an exception it throws leaves the factory without simulation), join when it releases the
// broker, after the run was asked to stop. The broker destroys itself in Release.
//
// Until then the component "vepuSimulation" answers the broker, the factory and, once made, the simulation with
// these objects; their destruction puts back what they replaced. Ends the process when dov_initialize was not called.
DOV_API nubix::VEPUBroker* CreateVEPUBroker(const std::string& name, std::function<void()> resume,
                                            std::function<void()> join);

}  // namespace dov
