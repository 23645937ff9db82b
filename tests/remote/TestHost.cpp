// A simulation host for the client tests: one fake simulation with its cores, served by the remote-connection
// plug-in as the engine would start it. It runs until a debugger releases the simulation with shutdown, then
// releases the plug-in and exits 0; registration failure exits 1.
//
//   remote_test_host [--cores N] [--failing-target] [--remote] [--address A] [--port P] [--range R]
//
// --failing-target adds the target "failing", which supports nothing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FakeSimulation.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "remote/VEPUIPCRemoteConnection.h"

int main(int argc, char** argv) {
    using namespace nubix;
    size_t cores = 1;
    bool failingTarget = false;
    std::vector<VEPUParameterValue_t> values;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--cores") {
            cores = std::strtoul(value, nullptr, 10);
            ++i;
        } else if (option == "--failing-target") {
            failingTarget = true;
        } else if (option == "--remote") {
            values.emplace_back(0, VEPU_PARAM_BOOL, 1, "");
        } else if (option == "--address") {
            values.emplace_back(1, VEPU_PARAM_STRING, 0, value);
            ++i;
        } else if (option == "--port") {
            values.emplace_back(2, VEPU_PARAM_INT, std::strtoll(value, nullptr, 10), "");
            ++i;
        } else if (option == "--range") {
            values.emplace_back(3, VEPU_PARAM_INT, std::strtoll(value, nullptr, 10), "");
            ++i;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    test::FakeSimulation simulation(cores, failingTarget);
    auto* factory = obtain<TQX::v1::PluginFactory>(VEPUIPCRemoteConnection::pluginFactory());
    auto* plugin = obtain<TQX::v1::PluginInstance>(
        factory->Instantiate("REMOTE_CONNECTION.VEPUServer", static_cast<uint32_t>(values.size()), values.data()));
    if (plugin->RegisterSimulation(simulation.pluginRegistry()) != VEPU_STATUS_OK) {
        plugin->Release();
        return 1;
    }
    std::thread watchdog([] {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        std::fprintf(stderr, "remote_test_host: no shutdown within two minutes\n");
        std::_Exit(3);
    });
    watchdog.detach();
    simulation.runUntilShutdown();
    plugin->Release();
    std::printf("remote_test_host: released\n");
    std::fflush(stdout);
    return 0;
}
