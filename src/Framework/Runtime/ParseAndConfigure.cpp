#include "Framework/Runtime/ParseAndConfigure.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Runtime/ApiGuard.h"
#include "Framework/Runtime/CommandLineSteps.h"
#include "Framework/Runtime/ConsoleControl.h"
#include "Framework/Runtime/ExportedApi.h"
#include "Framework/Runtime/Initialize.h"
#include "Framework/Runtime/ParameterListing.h"
#include "Framework/Runtime/TranslatorSettings.h"
#include "os/System.h"
#include "support/process/Quiet.h"
#include "support/util/Environment.h"
#include "support/util/VEPUParameterValue.h"

namespace dov {
namespace {

// The command line's requests, carried out by the engine and the exported functions.
class EngineActions : public runtime::CommandLineActions {
public:
    explicit EngineActions(SimulationEngine& engine) : engine_(engine) {}

    void error(const std::string& text) override {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    bool opensForReading(const std::string& path) override { return os::opensForReading(path); }
    std::optional<std::string> environment(const char* name) override {
        std::string value;
        return hx::getEnVarIfSet(name, value) ? std::optional<std::string>(value) : std::nullopt;
    }
    void addBreakpoint(const runtime::BreakpointRequest& r) override {
        engine_.addBreakpoint(r.instance, r.address, r.hasThreadId, r.threadId, r.memorySpace);
    }
    void setStartPc(const std::string& instance, uint64_t address) override { dov_set_start_pc(instance, address); }
    void dump(const runtime::DumpRequest& r) override {
        dov_dump(r.instance, r.file, r.memorySpace, r.address, r.size);
    }
    void setEnvironment(const std::string& name, const std::string& value) override {
        hx::setEnVar(name.c_str(), value.c_str());
    }
    void setQuietFlag() override { hx::setQuiet(true); }
    void skipValueCheck() override { hx::setSkipValueCheck(); }
    // The prompt itself appears only where a console window closes with the program.
    void keepConsole() override { runtime::ConsoleControl::instance().setKeepConsole(); }
    void setOptLevel(const std::string& value, const std::string& context) override {
        runtime::setTranslatorOptLevel(value, context);
    }
    void setCodeCache(const std::string& value, const std::string& context) override {
        runtime::setTranslatorCodeCache(value, context);
    }
    void setKovaPortRange(uint16_t minimum, uint16_t maximum) override {
        dov_set_kova_server_port_range(minimum, maximum);
    }
    void setCpiFile(const std::string& file) override { dov_set_cpi_file(file); }
    void loadPlugin(const std::string& specification) override { dov_load_plugin(specification); }
    void loadParamsFile(const std::string& file) override { engine_.loadParamsFile(file); }
    bool setParameter(const std::string& name, const std::string& value) override {
        return engine_.setParameter(name, value);
    }
    void refreshTargetInfos() override { engine_.refreshTargetInfos(); }
    bool writeParameterListing(const std::string& file, bool json) override {
        if (!engine_.updateDependentParameters()) {
            std::exit(1);  // NOLINT(concurrency-mt-unsafe): the subsystems reported why
        }
        std::vector<nubix::VEPUParameterInfo_t> infos = engine_.getVepuParameterInfos();
        std::map<std::string, std::string> values = engine_.getParameterList();
        auto write = [&](std::ostream& out) {
            if (json) {
                runtime::writeJsonListing(out, infos, values);
            } else {
                runtime::writeTextListing(out, infos, values);
            }
            out.flush();
            return static_cast<bool>(out);
        };
        if (file.empty()) {
            return write(std::cout);
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out || !write(out)) {
            return false;
        }
        out.close();
        return !out.fail();
    }
    void enableFastRam(const std::string& file) override { runtime::enableFastRAM(file); }
    bool isQuiet() override { return hx::isQuiet(); }
    void setEngineQuiet() override { engine_.setQuiet(true); }
    void listInstances(const std::string& file) override { engine_.listInstances(file); }
    void checkRegisters(const std::string& file) override { engine_.checkRegisters(file); }
    void listRegisters(const std::string& file) override { engine_.listRegisters(file); }
    void listMemory(const std::string& file) override { engine_.listMemory(file); }
    void loadApplication(const std::string& instance, const std::string& file) override {
        engine_.loadApplication(instance, file);
    }
    void loadApplicationAll(const std::string& file) override { engine_.loadApplicationAll(file); }
    void loadData(const std::string& instance, const std::string& file, const std::string& location) override {
        engine_.loadData(instance, file, location);
    }
    void loadDataAll(const std::string& file, const std::string& location) override {
        engine_.loadDataAll(file, location);
    }
    void startVepuServer(bool start, bool runAtOnce, bool allowDebugPlugin) override {
        dov_start_vepu_server(start, runAtOnce, allowDebugPlugin);
    }
    void enableVepuLog(bool enable) override { dov_enable_vepu_log(enable); }
    void printPortNumber(bool print) override { dov_print_port_number(print); }
    void enableKovaServer(bool enable) override { dov_enable_kova_server(enable); }
    void enableKovaServer(const std::string& specification) override { dov_enable_kova_server(specification); }
    void enableKovaLog(int level) override { dov_enable_kova_log(level < 0 ? 0u : static_cast<uint32_t>(level)); }
    void setShutdownOnRelease(bool enable) override { engine_.setShutdownOnRelease(enable); }
    void setCpuAndWallClockLimits(double cpuSeconds, double wallClockSeconds) override {
        engine_.setCpuLimit(cpuSeconds);
        engine_.setTimeLimit(wallClockSeconds);
    }
    void setCycleLimit(uint64_t cycles) override { engine_.setCycleLimit(cycles); }
    void setSimulatedTimeLimit(double seconds) override { dov_simlimit(seconds); }
    void printStatistics(bool enable) override { dov_print_statistics(enable); }

private:
    SimulationEngine& engine_;
};

}  // namespace

void dov_parse_and_configure(int argc, char** argv, const char* trailer, bool installCtrlHandler) {
    runtime::guardExported("dov_parse_and_configure", [&] {
        if (argc < 0 || argv == nullptr) {
            std::fputs("\nFatal: dov_parse_and_configure(): invalid arguments\n", stderr);
            std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
        }
        SimulationEngine& engine = SimulationEngine::getSimulationEngine();
        if (installCtrlHandler) {
            runtime::ConsoleControl::instance().installHandler();
        }
        static std::once_flag exitHandlers;
        // The prompt comes first, so it runs last: after a console event, exitCodeAtExit ends the process before it.
        std::call_once(exitHandlers, [] {
            std::atexit([] { runtime::ConsoleControl::instance().keepConsoleAtExit(); });
            std::atexit([] { runtime::ConsoleControl::instance().exitCodeAtExit(); });
        });
        // Per process: the deprecation notice of --trace-plugin is given once.
        static bool tracePluginWarned = false;
        EngineActions actions(engine);
        std::optional<int> code = runtime::runCommandLine(argc, argv, trailer, installCtrlHandler,
                                                          engine.subsystemCount() > 0, actions, tracePluginWarned);
        if (code) {
            std::fflush(stdout);
            std::exit(*code);  // NOLINT(concurrency-mt-unsafe): the process ends here
        }
    });
}

}  // namespace dov
