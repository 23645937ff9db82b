#pragma once

#include <map>
#include <string>

#include "support/ports/Connectors.h"
#include "support/ports/Port.h"

namespace nubix {
class RQInterface;
}

namespace cp {
class SerializationInterface;
}

namespace hx {

class Params;
class SimulationEngine;

// The port through which the library drives a component network through its life cycle, and through which the
// network sends messages, stop requests and idle notices back. A network builds the same class, so that the two
// ports connect behaviour by behaviour. Slave behaviours are served by the network, master ones by the library;
// idle may be served and called by either side.
//
// Thread: the library calls the slave behaviours on the simulation thread, or on the thread that configures the
// run, in the order of the life cycle: configure, init, interconnect, populateVEPUMap, reset, and at the end
// disconnect and terminate; only interrupt may come from any thread, and must return at once. The network calls
// message and quit from the simulation thread. Arguments are borrowed for the call; the interfaces that
// populateVEPUMap enters in the map belong to the network, which keeps them alive until terminate.
class HXControlProtocol : public Port {
public:
    static constexpr const char* kProtocolName = "Zyn::Builtin.ControlProtocol";

    HXControlProtocol() {
        setProtocolName(kProtocolName);
        addBehaviour("configure", &configure);
        addBehaviour("init", &init);
        addBehaviour("interconnect", &interconnect);
        addBehaviour("reset", &reset);
        addBehaviour("loadApplicationFile", &loadApplicationFile);
        addBehaviour("serializeState", &serializeState);
        addBehaviour("interrupt", &interrupt);
        addBehaviour("disconnect", &disconnect);
        addBehaviour("terminate", &terminate);
        addBehaviour("populateVEPUMap", &populateVEPUMap);
        addBehaviour("step", &step);
        addBehaviour("getProperty", &getProperty);
        addBehaviour("callSimEngine", &callSimEngine);
        addBehaviour("idle", &idle);
        addBehaviour("quit", &quit);
        addBehaviour("setSimulationEngine", &setSimulationEngine);
        addBehaviour("message", &message);
    }
    ~HXControlProtocol() override = default;

    SlaveConnector<void(const Params&)> configure;
    SlaveConnector<void()> init;
    SlaveConnector<void()> interconnect;
    SlaveConnector<void(int)> reset;
    SlaveConnector<void(const std::string&)> loadApplicationFile;
    SlaveConnector<void(const char*, cp::SerializationInterface*)> serializeState;
    SlaveConnector<void()> interrupt;
    SlaveConnector<void()> disconnect;
    SlaveConnector<void()> terminate;
    SlaveConnector<void(std::map<std::string, nubix::RQInterface*>&, const std::string&)> populateVEPUMap;
    SlaveConnector<void()> step;
    SlaveConnector<std::string(const std::string&)> getProperty;
    MasterConnector<std::string(const std::string&)> callSimEngine;
    PeerConnector<void()> idle;
    MasterConnector<void()> quit;
    SlaveConnector<void(SimulationEngine*)> setSimulationEngine;
    MasterConnector<void(const std::string&, int)> message;
};

}  // namespace hx
