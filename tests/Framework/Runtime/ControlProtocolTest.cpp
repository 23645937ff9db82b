#include "Framework/Runtime/HXControlProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/util/Params.h"

namespace hx {
namespace {

// The network's side: it serves the slave behaviours and calls the master ones.
struct Network {
    HXControlProtocol port;
    std::vector<std::string> calls;

    void configure(const Params& params) { calls.push_back("configure:" + std::to_string(params.size())); }
    void reset(int level) { calls.push_back("reset:" + std::to_string(level)); }
};

struct Library {
    HXControlProtocol port;
    std::vector<std::string> messages;
    void message(const std::string& text, int kind) { messages.push_back(text + "/" + std::to_string(kind)); }
};

TEST(ControlProtocol, BehavioursInProtocolOrder) {
    HXControlProtocol port;
    EXPECT_EQ(port.getProtocolName(), "Zyn::Builtin.ControlProtocol");
    std::vector<std::string> names;
    for (const Port::Behaviour& behaviour : port.behaviours()) {
        names.push_back(behaviour.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"configure", "init", "interconnect", "reset", "loadApplicationFile",
                                               "serializeState", "interrupt", "disconnect", "terminate",
                                               "populateVEPUMap", "step", "getProperty", "callSimEngine", "idle",
                                               "quit", "setSimulationEngine", "message"}));
}

TEST(ControlProtocol, TwoPortsConnectBehaviourByBehaviour) {
    Network network;
    Library library;
    network.port.configure.addBinding(bindMember<&Network::configure>(&network));
    network.port.reset.addBinding(bindMember<&Network::reset>(&network));
    library.port.message.addBinding(bindMember<&Library::message>(&library));

    EXPECT_TRUE(library.port.init.isUnbound());
    ASSERT_TRUE(library.port.connect(network.port));
    EXPECT_FALSE(library.port.configure.isUnbound());
    EXPECT_TRUE(library.port.init.isUnbound());

    Params params;
    params["a"] = "1";
    library.port.configure(params);
    library.port.reset(0);
    network.port.message("hello", 1);
    EXPECT_EQ(network.calls, (std::vector<std::string>{"configure:1", "reset:0"}));
    EXPECT_EQ(library.messages, std::vector<std::string>{"hello/1"});
}

}  // namespace
}  // namespace hx
