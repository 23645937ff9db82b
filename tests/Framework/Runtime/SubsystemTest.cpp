#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Engine/TestHost.h"
#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/EngineBinding.h"
#include "Framework/Runtime/ExportedVirtualSubsystem.h"
#include "Framework/Runtime/HostReporting.h"
#include "Framework/Runtime/Initialize.h"
#include "Framework/Runtime/ModuleBase.h"
#include "Framework/Runtime/ParseAndConfigure.h"
#include "Framework/Runtime/SubsystemHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "os/Process.h"
#include "support/ports/Port.h"
#include "support/util/Params.h"

namespace dov {
namespace {

// A core with one memory space "ram" (id 3), a PC and an application loader.
class Core : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, "nubix.VEPU2") == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        features->nrMemSpaces = 1;
        features->nPCRegNum = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t, uint32_t, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        std::strcpy(spaces[0].memSpaceName, "ram");
        spaces[0].memSpaceId = 3;
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t start, uint32_t units, uint32_t, const uint8_t* data,
                                     uint32_t* written, uint8_t) override {
        for (uint32_t i = 0; i < units; ++i) {
            memory[{start.location.spaceId, start.location.address + i}] = data[i];
        }
        *written = units;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUXfaceBypass(uint32_t, const char* command, uint32_t, char*) override {
        commands.emplace_back(command);
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegRead(uint32_t, nubix::VEPUReg_t* reg, uint32_t* read, uint8_t) override {
        std::memcpy(reg->bytes, &pc, sizeof(pc));
        *read = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPURegWrite(uint32_t, nubix::VEPUReg_t* reg, uint32_t* written, uint8_t) override {
        std::memcpy(&pc, reg->bytes, sizeof(pc));
        *written = 1;
        return nubix::VEPU_STATUS_OK;
    }
    std::map<std::pair<uint32_t, uint64_t>, uint8_t> memory;
    std::vector<std::string> commands;
    uint64_t pc = 0;
};

// The network: it records the behaviours it is driven through and registers its cores.
class Network : public hx::ComponentWithPorts {
public:
    Network(const std::string& name, std::vector<std::string>& calls, std::map<std::string, Core*> cores,
            bool withControl)
        : hx::ComponentWithPorts(name), calls_(calls), cores_(std::move(cores)) {
        port_.configure.addBinding(hx::bindMember<&Network::configure>(this));
        port_.reset.addBinding(hx::bindMember<&Network::reset>(this));
        port_.interrupt.addBinding(hx::bindMember<&Network::interrupt>(this));
        port_.disconnect.addBinding(hx::bindMember<&Network::disconnect>(this));
        port_.terminate.addBinding(hx::bindMember<&Network::terminate>(this));
        port_.populateVEPUMap.addBinding(hx::bindMember<&Network::populate>(this));
        if (withControl) {
            publishPeerPort("$control", &port_);
        }
    }
    ~Network() override { calls_.push_back("deleted"); }

    void configure(const hx::Params& params) {
        std::string value;
        params["core0.clock"].get(value);
        calls_.push_back("configure clock=" + value);
    }
    void reset(int level) { calls_.push_back("reset " + std::to_string(level)); }
    void interrupt() { calls_.push_back("interrupt"); }
    void disconnect() { calls_.push_back("disconnect"); }
    void terminate() { calls_.push_back("terminate"); }
    void populate(std::map<std::string, nubix::RQInterface*>& map, const std::string&) {
        for (const auto& [name, core] : cores_) {
            map[name] = core;
        }
    }
    hx::HXControlProtocol& port() { return port_; }

private:
    std::vector<std::string>& calls_;
    std::map<std::string, Core*> cores_;
    hx::HXControlProtocol port_;
};

// Targets: the top component "sys" (a core), cores core0..core2, and a device that runs no software.
class Factory : public hx::ComponentFactory {
public:
    explicit Factory(std::vector<std::string>& calls) : calls_(calls) {
        for (int i = 0; i < 3; ++i) {
            infos.emplace_back();
            infos.back().executesSoftware = 1;
        }
        infos.emplace_back();  // the device
        infos.emplace_back();
        infos.back().executesSoftware = 1;  // the top component
        clock = nubix::VEPUParameterInfo_t(1, "clock", nubix::VEPU_PARAM_INT, "clock", 0, 1, 1000, 100, "");
        for (int i = 0; i < 3; ++i) {
            targets.push_back({&infos[i], 1, &clock, "core" + std::to_string(i), nullptr});
        }
        targets.push_back({&infos[3], 0, nullptr, "dev", nullptr});
        targets.push_back({&infos[4], 0, nullptr, "", nullptr});
    }
    void release() override { calls_.push_back("released"); }
    uint32_t getTargetInfoCount() override { return static_cast<uint32_t>(targets.size()); }
    TargetInfo* getTargetInfo(uint32_t index) override { return &targets[index]; }
    hx::ComponentWithPorts* instantiate(const std::string& name, hx::SimulationContext*, const hx::Params&) override {
        calls_.push_back("instantiate " + name);
        if (!buildNetwork) {
            return nullptr;
        }
        auto* network = new Network(name, calls_, cores, withControl);
        lastNetwork = network;
        return network;
    }

    std::vector<nubix::VEPUTargetInfo_t> infos;
    nubix::VEPUParameterInfo_t clock;
    std::vector<TargetInfo> targets;
    std::map<std::string, Core*> cores;
    bool buildNetwork = true;
    bool withControl = true;
    Network* lastNetwork = nullptr;

private:
    std::vector<std::string>& calls_;
};

class RecordingHost : public SubsystemHost {
public:
    explicit RecordingHost(std::vector<std::string>& calls) : calls_(calls) {}
    hx::SimulationContext* simulationContext() override { return nullptr; }
    void registerSubsystem(ExportedVirtualSubsystem& s) override { calls_.push_back("register " + s.subsystemName()); }
    void unregisterSubsystem(ExportedVirtualSubsystem& s) override {
        calls_.push_back("unregister " + s.subsystemName());
    }
    void destroyIfUnused() override { calls_.push_back("destroy if unused"); }
    bool stopRequested() override { return stops > 0; }
    void requestStop() override { ++stops; }
    void message(const std::string& text, int kind) override {
        if (throwOnMessage) {
            throw std::runtime_error("routing failed");
        }
        messages.push_back(text + "/" + std::to_string(kind));
    }
    void processPendingWork() override { ++pendingWorkRuns; }
    void notifyIdle() override { ++idles; }
    void updateTargetInfo(const std::string& name, const nubix::VEPUTargetInfo_t*) override {
        calls_.push_back("update " + name);
    }
    int stops = 0;
    int idles = 0;
    int pendingWorkRuns = 0;
    bool throwOnMessage = false;
    std::vector<std::string> messages;

private:
    std::vector<std::string>& calls_;
};

class SubsystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::setCurrentReportHandler(&reports);
        factory.cores = {{"sys", &top}, {"sys.core0", &cores[0]}, {"sys.core1", &cores[1]}, {"sys.core2", &cores[2]}};
        directory = std::filesystem::temp_directory_path() /
                    ("dov_subsystem_" + std::to_string(os::processId()) + "_" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    void elaborate(ExportedVirtualSubsystem& subsystem) {
        subsystem.instantiate();
        subsystem.configure();
        subsystem.init();
        subsystem.interconnect();
        subsystem.populateVepuMap();
    }

    std::string file(const std::string& name, size_t size) {
        std::string path = (directory / name).string();
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) {
            out.put(static_cast<char>(i * 13 + 1));
        }
        return path;
    }

    fakes::RecordingReportHandler reports{0};
    std::vector<std::string> calls;
    Factory factory{calls};
    RecordingHost host{calls};
    Core top;
    Core cores[3];
    std::filesystem::path directory;
};

TEST_F(SubsystemTest, LifeCycleFromRegistrationToRelease) {
    {
        ExportedVirtualSubsystem subsystem("sys", &factory, host);
        EXPECT_TRUE(subsystem.setParameter("core0.clock", "250", true));
        elaborate(subsystem);
        subsystem.reset();
        subsystem.interrupt();
        EXPECT_TRUE(subsystem.isReset());
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"register sys", "instantiate sys", "configure clock=250", "reset 0",
                                               "interrupt", "unregister sys", "disconnect", "terminate", "deleted",
                                               "released", "destroy if unused"}));
}

TEST_F(SubsystemTest, EndOfSimulationBeforeDestructionTerminatesOnce) {
    {
        ExportedVirtualSubsystem subsystem("sys", &factory, host);
        elaborate(subsystem);
        subsystem.reset();
        subsystem.disconnect();
        subsystem.terminate();
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "terminate"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "released"), 1);
}

TEST_F(SubsystemTest, SmpPatternsFindSoftwareInstancesInFactoryOrder) {
    ExportedVirtualSubsystem subsystem("sys", &factory, host);
    elaborate(subsystem);
    using List = std::list<std::string>;
    EXPECT_EQ(subsystem.getSmpInstances("core*"), (List{"core0", "core1", "core2"}));
    EXPECT_EQ(subsystem.getSmpInstances("core1"), List{"core1"});
    EXPECT_EQ(subsystem.getSmpInstances("core7"), List{});
    EXPECT_EQ(subsystem.getSmpInstances("core?"), List{});
    EXPECT_EQ(subsystem.getSmpInstances(""), List{""});
    EXPECT_EQ(subsystem.getSmpInstances("*"), (List{"core0", "core1", "core2", ""}));
    EXPECT_EQ(subsystem.getSmpInstances("cpu*["), List{});
    EXPECT_EQ(subsystem.getSmpInstances("core*["), List{});
}

TEST_F(SubsystemTest, LoadsWaitForTheResetAndReachTheirInstances) {
    ExportedVirtualSubsystem subsystem("sys", &factory, host);
    elaborate(subsystem);
    std::string app = file("app.elf", 10);
    std::string data = file("data.bin", 4096 + 7);
    subsystem.loadApplication("core*", app);
    subsystem.loadApplication("", app);
    subsystem.loadData("core1", data, "ram:0x100");
    EXPECT_TRUE(cores[0].commands.empty());

    cores[0].pc = 0x8000;
    subsystem.reset();
    subsystem.loadPendingApplicationsAndData();
    EXPECT_EQ(cores[0].commands, std::vector<std::string>{"LoadApp:" + app});
    EXPECT_TRUE(cores[1].commands.empty());
    EXPECT_EQ(cores[1].pc, 0x8000u);
    EXPECT_EQ(cores[2].pc, 0x8000u);
    EXPECT_EQ(top.commands, std::vector<std::string>{"LoadApp:" + app});
    ASSERT_EQ(cores[1].memory.size(), 4096u + 7);
    for (size_t i = 0; i < 4096 + 7; ++i) {
        ASSERT_EQ((cores[1].memory[{3, 0x100 + i}]), static_cast<uint8_t>(i * 13 + 1)) << i;
    }
    EXPECT_EQ(host.idles, 3 + 9);

    // Nothing is repeated after a second reset; later loads run at once.
    subsystem.reset();
    subsystem.loadPendingApplicationsAndData();
    EXPECT_EQ(cores[0].commands.size(), 1u);
    subsystem.loadData("core9", data, "0");
    subsystem.loadData("core1", data, "ram");
    subsystem.loadData("*", (directory / "none.bin").string(), "0");
    std::vector<std::string> warnings;
    for (const std::string& report : reports.lines()) {
        if (report.rfind("warning|", 0) == 0) {
            warnings.push_back(report);
        }
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "warning|target instance not found|'sys.core9' (data: '" + data + "')",
                            "warning|load data failed|'" + data + "': invalid address: 'ram'",
                            "warning|load data failed|'" + (directory / "none.bin").string() + "': cannot open file",
                        }));
}

TEST_F(SubsystemTest, FailedInstantiationIsFatalAndStopsTheRun) {
    factory.buildNetwork = false;
    {
        ExportedVirtualSubsystem subsystem("sys", &factory, host);
        subsystem.instantiate();
        subsystem.configure();
        subsystem.reset();
    }
    factory.buildNetwork = true;
    factory.withControl = false;
    {
        ExportedVirtualSubsystem subsystem("sys", &factory, host);
        subsystem.instantiate();
    }
    EXPECT_EQ(host.stops, 2);
    std::vector<std::string> all = reports.lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "fatal|instantiate() failed|sys"), 2);
}

TEST_F(SubsystemTest, ANullFactoryLeavesTheSubsystemInert) {
    {
        ExportedVirtualSubsystem subsystem("sys", nullptr, host);
        subsystem.instantiate();
        EXPECT_EQ(subsystem.getTargetInfoCount(), 0u);
        EXPECT_TRUE(subsystem.getSmpInstances("*").empty());
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(reports.lines(), std::vector<std::string>{"fatal|factory pointer must not be NULL|sys"});
}

TEST_F(SubsystemTest, NetworkMessagesQuitAndIdle) {
    ExportedVirtualSubsystem subsystem("sys", &factory, host);
    elaborate(subsystem);
    hx::HXControlProtocol& network = factory.lastNetwork->port();
    network.message("loaded\n\n", 1);
    network.message("plain", 0);
    EXPECT_EQ(host.messages, (std::vector<std::string>{"loaded\n/1", "plain/0"}));

    host.throwOnMessage = true;
    ::testing::internal::CaptureStdout();
    network.message("odd\n", 7);
    network.message("broken\n", -2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "odd\nFATAL ERROR: broken\n");
    EXPECT_EQ(host.stops, 1);

    network.quit();
    EXPECT_EQ(host.stops, 2);
    network.idle();
    EXPECT_EQ(host.pendingWorkRuns, 1);
    EXPECT_EQ(network.callSimEngine("anything"), "");
}

// The engine itself drives the wrapper through its phases, from registration to the end of simulation.
TEST_F(SubsystemTest, TheEngineDrivesTheWrapperThroughARun) {
    enginetest::TestHost engineHost;
    runtime::setCurrentReportHandler(engineHost.get_report_handler());
    SimulationEngine engine("sim", &engineHost);
    EngineSubsystemBinding binding(engine);
    {
        ExportedVirtualSubsystem subsystem("sys", &factory, binding);
        EXPECT_EQ(engine.subsystemCount(), 1u);
        EXPECT_TRUE(engine.setParameter("sys.core0.clock", "300"));
        std::string value;
        EXPECT_TRUE(engine.getParameter("sys.core0.clock", value));
        EXPECT_EQ(value, "300");
        engine.connect(&binding);
        engine.init();
        engine.reset(&binding);
        EXPECT_TRUE(subsystem.isReset());
        engine.end();
        EXPECT_TRUE(subsystem.isTerminated());
    }
    EXPECT_EQ(engine.subsystemCount(), 0u);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "configure clock=300"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset 0"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "terminate"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "released"), 1);
    runtime::setCurrentReportHandler(&reports);
}

// A host's module for the subsystem, calling the callbacks as SystemC would.
class SubsystemModule : public dov_evs_base {
public:
    SubsystemModule(const std::string& name, hx::ComponentFactory* factory) : dov_evs_base(name, factory) {}
    using dov_evs_base::before_end_of_elaboration;
    using dov_evs_base::find_hx_port;
    using dov_evs_base::start_of_simulation;
    void endOfElaboration() { dov_module_base::end_of_elaboration(); }
    void endOfSimulation() { dov_module_base::end_of_simulation(); }
};

#ifndef _WIN32
TEST_F(SubsystemTest, AHostModuleRunsTheSubsystemThroughTheProcessEngine) {
    EXPECT_EXIT(
        {
            static enginetest::TestHost engineHost;
            dov_initialize("host", &engineHost);
            bool ok = true;
            {
                SubsystemModule module("top:sys", &factory);
                ok = ok && &module.find_hx_port("$control") == hx::getNullPort();
                ok = ok && module.set_parameter("core0.clock", "300") && module.get_parameter("core0.clock") == "300";
                module.before_end_of_elaboration();
                module.endOfElaboration();
                ok = ok && &module.find_hx_port("$control") != hx::getNullPort();
                module.start_of_simulation();
                module.endOfSimulation();
            }
            ok = ok && std::count(calls.begin(), calls.end(), "instantiate top_sys") == 1 &&
                 std::count(calls.begin(), calls.end(), "configure clock=300") == 1 &&
                 std::count(calls.begin(), calls.end(), "terminate") == 1 &&
                 std::count(calls.begin(), calls.end(), "released") == 1;
            std::_Exit(ok ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Two targets "a" and "b" with an init-time "speed", a lane count and one dependent width per lane.
class LaneFactory : public hx::ComponentFactory {
public:
    class Lanes : public DependentParameterGenerator {
    public:
        void generateParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos, std::ostream&,
                                    const hx::Params& params, const hx::Params&) override {
            std::string lanes = "2";
            params["lanes"].get(lanes);
            for (int i = 0; i < std::stoi(lanes); ++i) {
                const std::string name = "lane" + std::to_string(i) + ".width";
                infos.emplace_back(10 + i, name.c_str(), nubix::VEPU_PARAM_INT, "width", 0, 1, 64, 8, "");
            }
        }
        bool updateTargetInfo(TargetInfo&, const hx::Params&) override { return false; }
    };
    // The network reports the parameters that reach configure.
    class Recorder : public hx::ComponentWithPorts {
    public:
        Recorder(const std::string& name, hx::Params& seen) : hx::ComponentWithPorts(name), seen_(seen) {
            port_.configure.addBinding(hx::bindMember<&Recorder::configure>(this));
            publishPeerPort("$control", &port_);
        }

    private:
        void configure(const hx::Params& params) { seen_ = params; }
        hx::Params& seen_;
        hx::HXControlProtocol port_;
    };

    LaneFactory() {
        for (const char* path : {"a", "b"}) {
            targets.push_back({nullptr, static_cast<uint32_t>(parameters.size()), parameters.data(), path, &lanes});
        }
    }
    void release() override {}
    uint32_t getTargetInfoCount() override { return static_cast<uint32_t>(targets.size()); }
    TargetInfo* getTargetInfo(uint32_t index) override { return &targets[index]; }
    hx::ComponentWithPorts* instantiate(const std::string& name, hx::SimulationContext*, const hx::Params&) override {
        return new Recorder(name, seen);
    }

    std::vector<nubix::VEPUParameterInfo_t> parameters = {
        {1, "speed", nubix::VEPU_PARAM_INT, "speed", 0, 0, 100, 0, ""},
        {2, "lanes", nubix::VEPU_PARAM_INT, "lanes", 0, 0, 8, 2, ""},
        {3, "lane$<*>.width", nubix::VEPU_PARAM_INT, "width", 0, 0, 0, 0, ""},
    };
    Lanes lanes;
    std::vector<TargetInfo> targets;
    hx::Params seen;
};

// The host sets values through its module, then the command line reads a configuration file and -C values.
[[noreturn]] void configureThroughAllThreeWays(const std::string& configFile) {
    static enginetest::TestHost engineHost;
    dov_initialize("host", &engineHost);
    static LaneFactory factory;
    {
        SubsystemModule module("sys", &factory);
        bool ok = module.set_parameter("a.speed", "1") && module.set_parameter("b.speed", "1") &&
                  module.set_parameter("a.lanes", "3") && module.set_parameter("a.lane2.width", "4") &&
                  module.set_parameter("b.lane0.width", "4");
        std::vector<std::string> words = {"host", "-f", configFile, "-C", "sys.a.speed=3", "-C", "sys.a.lane2.width=5"};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        dov_parse_and_configure(static_cast<int>(words.size()), argv.data(), nullptr, false);
        module.before_end_of_elaboration();
        module.endOfElaboration();
        const std::map<std::string, std::string> expected = {
            {"a.speed", "3"},        // -C over the file over the module
            {"b.speed", "2"},        // the file over the module
            {"a.lanes", "3"},        // the module alone
            {"a.lane2.width", "5"},  // a dependent value: -C over the module
            {"a.lane0.width", "8"},  // the default of a generated description
            {"b.lane0.width", "4"},  // the module alone
            {"b.lane1.width", "6"},  // the file alone
        };
        for (const auto& [name, value] : expected) {
            std::string seen;
            if (!factory.seen[name].get(seen) || seen != value) {
                std::fprintf(stderr, "%s: '%s', not '%s'\n", name.c_str(), seen.c_str(), value.c_str());
                ok = false;
            }
        }
        if (factory.seen.has("a.lane3.width") || factory.seen.has("b.lane2.width")) {
            std::fputs("a lane beyond the count was configured\n", stderr);
            ok = false;
        }
        module.endOfSimulation();
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 2);
    }
}

TEST_F(SubsystemTest, CommandLineValuesOverFileValuesOverTheHostsReachConfigure) {
    const std::string config = (directory / "params.cfg").string();
    std::ofstream(config) << "# later sources win\nsys.a.speed=2\nsys.b.speed=2\nsys.b.lane1.width=6\n";
    EXPECT_EXIT(configureThroughAllThreeWays(config), ::testing::ExitedWithCode(0), "");
}

// Two modules of one process, elaborated and started together, then destroyed in the given order.
[[noreturn]] void runTwoModules(Core* cores, bool secondGoesFirst, bool endOfSimulation) {
    static enginetest::TestHost engineHost;
    dov_initialize("host", &engineHost);
    std::vector<std::string> callsA;
    std::vector<std::string> callsB;
    Factory factoryA(callsA);
    Factory factoryB(callsB);
    factoryA.cores = {{"a.core0", &cores[0]}};
    factoryB.cores = {{"b.core0", &cores[1]}};
    auto a = std::make_unique<SubsystemModule>("a", &factoryA);
    auto b = std::make_unique<SubsystemModule>("b", &factoryB);
    for (SubsystemModule* module : {a.get(), b.get()}) {
        module->before_end_of_elaboration();
    }
    for (SubsystemModule* module : {a.get(), b.get()}) {
        module->endOfElaboration();
    }
    for (SubsystemModule* module : {a.get(), b.get()}) {
        module->start_of_simulation();
    }
    if (endOfSimulation) {
        for (SubsystemModule* module : {a.get(), b.get()}) {
            module->endOfSimulation();
        }
    }
    if (secondGoesFirst) {
        b.reset();
    }
    a.reset();
    b.reset();
    bool ok = true;
    for (const std::vector<std::string>* calls : {&callsA, &callsB}) {
        for (const char* step : {"terminate", "deleted", "released"}) {
            if (std::count(calls->begin(), calls->end(), step) != 1) {
                std::fprintf(stderr, "%s not once\n", step);
                ok = false;
            }
        }
    }
    std::_Exit(ok ? 0 : 2);
}

TEST_F(SubsystemTest, TwoModulesEndEachNetworkOnceInEitherOrder) {
    for (bool secondGoesFirst : {false, true}) {
        for (bool endOfSimulation : {false, true}) {
            SCOPED_TRACE(std::string(secondGoesFirst ? "second" : "first") + " module destroyed first, " +
                         (endOfSimulation ? "after" : "without") + " the end of the simulation");
            EXPECT_EXIT(runTwoModules(cores, secondGoesFirst, endOfSimulation), ::testing::ExitedWithCode(0), "");
        }
    }
}
#endif

}  // namespace
}  // namespace dov
