// A whole process around the engine, for tests that end it from outside: the test host's simulation thread, one
// subsystem "sys" with a processor, the Kova server and the VEPU debug server. It prints the two ports, simulates
// until it is ended, and lets the way of ending be chosen on the command line:
//
//   process_host end|unregister|exit [nomarshal]
//
//   end         the host's end of simulation runs end on the simulation thread, then main tears the engine down
//   unregister  the end of simulation unregisters the last subsystem, which tears the run down
//   exit        a line "exit N" on standard input makes the simulation thread call exit(N) in mid-run, as a model
//               that ends the program does
//
// In every mode a client's simulation_fastExit ends the process too. With nomarshal, Kova calls are not marshalled
// onto the simulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPU.h"
#include "os/Environment.h"
#include "plugins/builtin/unpredarchmsg/UnpredArchMsgPlugin.h"
#include "plugins/hosting/TracePluginManager.h"
#include "remote/VEPUIPCRemoteConnection.h"
#include "support/process/AsyncEvent.h"
#include "support/util/Environment.h"

namespace {

// Model code that ends the program.
class ExitEvent : public hx::AsyncEvent {
public:
    explicit ExitEvent(int status) : m_status(status) {}
    bool execute() override { std::exit(m_status); }
    void cancel() override { delete this; }

private:
    int m_status;
};

struct Core : nubix::UnsupportedVEPU {
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
};

// The two built-in plug-ins that the engine always names.
const hx::BuiltinPlugin kBuiltins[] = {
    {"UnpredArchMsg", &dov::builtin::UnpredArchMsg},
    {"VEPUIPCRemoteConnection", &VEPUIPCRemoteConnection::pluginFactory},
};

}  // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "end";
    const bool marshalling = !(argc > 2 && std::strcmp(argv[2], "nomarshal") == 0);
    if (mode != "end" && mode != "unregister" && mode != "exit") {
        std::fprintf(stderr, "usage: %s end|unregister|exit [nomarshal]\n", argv[0]);
        return 2;
    }
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    hx::setEnVar("CV_DOV_DISABLE_BANNER", "1");
    os::unsetEnvironment("CV_PLUGINS");
    hx::setEnVar("CV_DOV_DISABLE_VEPU_PROXYING", marshalling ? "0" : "1");

    // Both live until the process ends, as a host's kernel does: the engine's servers may call them while the process
    // winds down, and the simulation thread goes on while exit handlers run.
    static auto* const hostObject = new enginetest::TestHost;
    static Core core;
    enginetest::TestHost& host = *hostObject;
    dov::SimulationEngine& engine = dov::SimulationEngine::create("proc", &host);
    engine.setBuiltinPlugins(kBuiltins);
    engine.printPortNumber(true);
    engine.enableDebug(true, true, false);
    if (engine.startKovaServer("") == 0) {
        return 2;
    }
    auto* sys = new enginetest::ProcessorSubsystem(&core);
    engine.registerSubsystem(sys);

    host.startSimulationThread(
        [&] {
            engine.connect(sys);
            engine.init();
            engine.reset(sys);
            std::printf("running\n");
            std::fflush(stdout);
        },
        [&] {
            if (mode == "unregister") {
                engine.unregisterSubsystem(sys);
            } else {
                engine.end();
            }
        });

    if (mode == "exit") {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.rfind("exit ", 0) == 0) {
                engine.eventQueue().push(new ExitEvent(std::atoi(line.c_str() + 5)), false, true);
                break;
            }
        }
        host.joinSimulationThread();
        return 2;
    }
    host.joinSimulationThread();
    if (mode == "unregister") {
        dov::SimulationEngine::destroyIfUnused();
    } else {
        dov::SimulationEngine::destroy();
    }
    std::printf("ended\n");
    std::fflush(stdout);
    return 0;
}
