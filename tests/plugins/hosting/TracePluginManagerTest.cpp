#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "os/DynamicLibrary.h"
#include "os/Process.h"
#include "plugins/hosting/TracePluginInstancesManager.h"
#include "plugins/hosting/TracePluginManager.h"
#include "support/plugin/ParameterAdapter.h"
#include "support/process/GlobalData.h"
#include "support/util/Environment.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/HXTraceManager.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A built-in plug-in whose type contains its instance name, so that its parameter names do too.
class BuiltinInstance final : public TQX::v1::PluginInstance {
public:
    explicit BuiltinInstance(std::string name) : name_(std::move(name)) {}
    // Revision 1 is the newest on offer: a minimum of 0 or 1 gets this object, a minimum of 2 gets
    // null, and so does any other name. The third argument stays unwritten, so a caller can learn
    // no revision from it.
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t*) override {
        return std::strcmp(name, "PluginInstance0") == 0 && minRevision <= 1 ? this : nullptr;
    }
    nubix::VEPUReturn_t RegisterSimulation(nubix::RQInterface*) override { return nubix::VEPU_STATUS_OK; }
    // The instance owns itself: it must come from new, as in BuiltinFactory::Instantiate, and be
    // released exactly once. Nothing of the object may be touched after the delete, which is why
    // the status is a constant.
    nubix::VEPUReturn_t Release() override {
        delete this;
        return nubix::VEPU_STATUS_OK;
    }
    // The pointer refers to name_ and is dead once Release() has run.
    const char* GetName() override { return name_.c_str(); }
    nubix::VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface*, uint32_t) override {
        return nubix::VEPU_STATUS_OK;
    }
    // Declines every phase, so an instance of this kind takes part through the plain
    // RegisterSimulation() if at all.
    bool WantsRegistrationPhase(uint32_t) override { return false; }
    nubix::VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>&) override { return nubix::VEPU_STATUS_OK; }

private:
    std::string name_;
};

class BuiltinFactory final : public TQX::v1::PluginFactory {
public:
    // The integer field of each value passed to Instantiate, in order and across calls. Nothing
    // here empties it, so a test clears it before it counts.
    std::vector<int64_t> received;
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t*) override {
        return std::strcmp(name, "PluginFactory0") == 0 && minRevision <= 1 ? this : nullptr;
    }
    uint32_t GetNumberOfParameters() override { return 1; }
    // Writes one entry, matching GetNumberOfParameters(), so infos must have room for at least
    // one. Fields other than these three keep what the caller put there. The id 3 is the factory's
    // own number; the test below addresses the same parameter as 0, its place in the manager's
    // list.
    nubix::VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override {
        infos[0].id = 3;
        std::strcpy(infos[0].name, "cores");
        infos[0].dataType = 3;
        return nubix::VEPU_STATUS_OK;
    }
    // Records the values first and then hands out a heap object, which its receiver has to give
    // back through Release(). A count of 0 records nothing and leaves values unread.
    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override {
        for (uint32_t k = 0; k < count; ++k) {
            received.push_back(values[k].intValue);
        }
        return new BuiltinInstance(name);
    }
    const char* GetType() override { return "DataPrefetch"; }
};

// Lives for the whole program because the table below holds a plain function pointer, which can
// carry no state. Each call of the accessor yields this same object, so what it records is shared
// by all tests of a process.
BuiltinFactory g_builtin;
nubix::RQInterface* builtinAccessor() {
    return &g_builtin;
}
const hx::BuiltinPlugin kBuiltins[] = {{"DataPrefetch", &builtinAccessor}};

// The simulation's registry: a component registry whose "tqxRegistry" offers the system trace interface.
class Simulation {
public:
    // Builds the chain a plug-in host walks: the global registry offers the component registry,
    // that one finds "tqxRegistry", and this in turn offers the trace interface. The links are
    // bare pointers to members, so a Simulation must outlive whoever was given global().
    explicit Simulation(const std::map<std::string, nubix::RQInterface*>& instances = {})
        : trace_(std::make_unique<hx::HXTraceManager>(instances)) {
        registry_.RegisterInterface(hx::ComponentRegistry::kInterfaceName, 0, &components_);
        tqx_.RegisterInterface("SystemTraceInterface1", 0, trace_.get());
        components_.entries["tqxRegistry"] = &tqx_;
    }
    nubix::RQInterface* global() { return &registry_; }
    // The engine deletes the system trace interface before it unloads the plug-ins.
    void dropTrace() {
        // Withdrawn before it is deleted, so that the registry at no point offers a pointer to a
        // dead trace manager.
        tqx_.UnregisterInterface("SystemTraceInterface1");
        trace_.reset();
    }

private:
    struct Components final : hx::ComponentRegistry {
        std::map<std::string, nubix::RQInterface*> entries;
        // Matches by name alone: the requested revision is ignored and 0 is reported, but just
        // when the caller passed somewhere to put it.
        nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t* found) override {
            if (std::strcmp(name, kInterfaceName) != 0) {
                return nullptr;
            }
            if (found != nullptr) {
                *found = 0;
            }
            return this;
        }
        // Looks up with find() because entries[name] would insert an empty entry for each unknown
        // name.
        nubix::RQInterface* findComponent(const char* name) override {
            auto it = entries.find(name);
            return it != entries.end() ? it->second : nullptr;
        }
        // The changing calls from here on do nothing, so the entries stay as the Simulation
        // constructor made them.
        void registerComponent(const char*, nubix::RQInterface*) override {}
        void unregisterComponent(const char*) override {}
        void visitComponents(Visitor*) override {}
        void disableComponent(const char*) override {}
        uint32_t addToComponentCount(const char*, uint32_t) override { return 0; }
    };

    nubix::RQInterfaceRegistry registry_{"global"};
    Components components_;
    nubix::RQInterfaceRegistry tqx_{"tqx"};
    // Holds the one owning pointer to the trace manager; empty after dropTrace().
    std::unique_ptr<hx::HXTraceManager> trace_;
};

class PluginManagerTest : public ::testing::Test {
protected:
    // Environment variables outlast a test within the process, so each one used here is put back
    // to a known value. The log name holds the process id and the test name, which keeps tests
    // that run in parallel processes apart. "1" switches the default platform plug-in off; the
    // test that wants it sets another value.
    void SetUp() override {
        logPath_ = fs::temp_directory_path() / ("hosting_log_" + std::to_string(os::processId()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A log left by an earlier process with the same id would otherwise be read as part of
        // this test. A file that does not exist is no error.
        fs::remove(logPath_);
        hx::setEnVar("HOSTING_TEST_LOG", logPath_.string().c_str());
        hx::setEnVar("CV_TRACE_PLUGINS", "");
        hx::setEnVar("CV_PLUGINS", "");
        hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    }
    void TearDown() override { fs::remove(logPath_); }

    // Reads the file afresh on each call. If no plug-in has written anything, the file is absent
    // and the result is empty.
    std::vector<std::string> logLines() const {
        std::ifstream in(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // One value per parameter, as the engine passes them: the user's setting 7 (text "user"), and fail as given.
    static std::vector<nubix::VEPUParameterValue_t> engineValues(const std::vector<nubix::VEPUParameterInfo_t>& infos,
                                                                 const std::string& failing) {
        std::vector<nubix::VEPUParameterValue_t> values;
        for (const auto& info : infos) {
            nubix::VEPUParameterValue_t value;
            value.parameterID = info.id;
            value.dataType = info.dataType;
            const std::string name = info.name;
            // The value of a ".fail" parameter is the phase in which the probe reports an error,
            // and 0 means none. With failing = "PROBE.hosting_probe_v1.fail" that parameter gets
            // 8, "PROBE.mytrace.fail" gets 0 and "PROBE.mytrace.level" gets 7. An empty failing
            // matches no name, so nothing fails.
            value.intValue = name.ends_with(".fail") ? (name == failing ? 8 : 0) : 7;
            // Filled in for numbers too, so that a probe that logs the text shows which parameters
            // it reads as strings.
            std::strcpy(value.stringValue, "user");
            values.push_back(value);
        }
        return values;
    }

    fs::path logPath_;
};

std::string modulePath(const char* file) {
    return std::string(MODULE_DIRECTORY) + "/" + file;
}

// Follows four plug-ins through their whole life. They appear in the order of the lists, those of
// CV_TRACE_PLUGINS before those of CV_PLUGINS, and the log at the end shows the same order in
// every step.
TEST_F(PluginManagerTest, LoadsInstantiatesRegistersAndReleases) {
    const std::string relative = fs::relative(modulePath(PROBE_V0), fs::current_path()).string();
    // Options between bars belong to the one plug-in they precede: mytrace gets enable 0 and level
    // 16 (0x10) in place of the engine's 7, while v0, after the semicolon, keeps 7. The unknown
    // option costs a warning and not the plug-in.
    hx::setEnVar(
        "CV_TRACE_PLUGINS",
        ("|enable=false|level=0x10|bogus=1|mytrace=" + modulePath(PROBE_V1) + ";v0=<<exec_path>>" + PROBE_V0).c_str());
    // The first entry gives neither directory nor instance name, so its instance is called after
    // the file. An option without a value counts as 1: the log shows old2 with 5=1 although the
    // engine passes 7.
    hx::setEnVar("CV_PLUGINS", (std::string(PROBE_V1) + ";|enable|old2=" + relative).c_str());

    auto manager = hx::TracePluginManager::create({});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(manager->loadPlugins());
    std::vector<nubix::VEPUParameterInfo_t> infos;
    manager->getParameterInfos(infos);
    std::vector<std::string> names;
    for (size_t k = 0; k < infos.size(); ++k) {
        // Ids are positions in the joint list, 0 to 9 here. The plug-ins' own ids (10 to 13 and 5
        // in the log) would repeat between instances of the same library.
        EXPECT_EQ(infos[k].id, k);
        names.push_back(infos[k].name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"PROBE.mytrace.enable", "PROBE.mytrace.level", "PROBE.mytrace.label",
                                               "PROBE.mytrace.fail", "TRACE.v0.enable", "PROBE.hosting_probe_v1.enable",
                                               "PROBE.hosting_probe_v1.level", "PROBE.hosting_probe_v1.label",
                                               "PROBE.hosting_probe_v1.fail", "TRACE.old2.enable"}));

    std::vector<TQX::v1::PluginInstance*> instances;
    manager->instantiatePlugins(instances, engineValues(infos, "PROBE.hosting_probe_v1.fail"));
    ASSERT_EQ(instances.size(), 4u);
    Simulation simulation;
    auto owner = std::make_unique<hx::TracePluginInstancesManager>(instances);
    // A reference into owner, good until owner.reset() below. Two of the four instances appear in
    // it, the PROBE ones; the TRACE ones offer no parameter interface.
    const auto& targets = owner->GetParameterInterfaces();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].first, "PROBE.mytrace");
    uint32_t read = 5;
    // Passed on to the plug-in, which logs the read ahead of its first registration phase.
    EXPECT_EQ(targets[0].second->VEPUGetParameterValues(0, &read, nullptr), nubix::VEPU_STATUS_OK);

    // The probes are first told the set of phases, once, and then get phase 0. The TRACE plug-ins
    // have no phases and stay untouched until the last call.
    EXPECT_TRUE(owner->RegisterInstances(simulation.global(), 0));
    // Succeeds without a log line, since no plug-in takes part in phase 1.
    EXPECT_TRUE(owner->RegisterInstances(simulation.global(), 1));
    // Without a phase argument this is the final step, logged as phase 8. The second probe fails
    // in it, yet old2 behind it is still registered: the failure shows in the result after all
    // have had their turn.
    EXPECT_FALSE(owner->RegisterInstances(simulation.global()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Unknown parameter |bogus=1| for PROBE.mytrace\n"
              "RegisterSimulation() call of plugin instance \"PROBE.hosting_probe_v1\" returned error "
              "VEPU_STATUS_TargetBusy.\n"
              "Error in plugin detected, aborting.\n");

    // Called twice on purpose: the log must hold one Release line per instance, because a second
    // Release would reach an object that is already gone.
    owner->ReleaseInstances();
    owner->ReleaseInstances();
    // The debugger's target no longer reaches the released plug-in.
    EXPECT_EQ(targets[0].second->VEPUGetParameterValues(0, &read, nullptr), nubix::VEPU_STATUS_CmdNotSupported);
    // The owner goes before the manager, whose end unloads the libraries that hold the instances'
    // code.
    owner.reset();
    manager.reset();

    // What a probe finds in each phase: the component registry in phase 0, the trace interface as
    // well in phase 8. The simulation offers both from the start, so the difference comes from
    // what the instances manager hands on.
    const std::string trace = " +hx.ComponentRegistry";
    const std::string all = trace + " +SystemTraceInterface1";
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Instantiate PROBE.mytrace 10=0 11=16 12=7:user 13=0",
                              "Instantiate TRACE.v0 5=7",
                              "Instantiate PROBE.hosting_probe_v1 10=7 11=7 12=7:user 13=8",
                              "Instantiate TRACE.old2 5=1",
                              "PROBE.mytrace parameters read",
                              "PROBE.mytrace phases 0 1 8",
                              "PROBE.mytrace phase 0" + trace,
                              "PROBE.hosting_probe_v1 phases 0 1 8",
                              "PROBE.hosting_probe_v1 phase 0" + trace,
                              "PROBE.mytrace phase 8" + all,
                              "TRACE.v0 RegisterSimulation",
                              "PROBE.hosting_probe_v1 phase 8" + all,
                              "TRACE.old2 RegisterSimulation",
                              "PROBE.mytrace Release",
                              "TRACE.v0 Release",
                              "PROBE.hosting_probe_v1 Release",
                              "TRACE.old2 Release",
                          }));
}

TEST_F(PluginManagerTest, FailuresAreReportedAndTheOthersRun) {
    // One entry for each way to fail, with a good plug-in between them: no such file, the same
    // with its error silenced, a library without entry points, and a Kova plug-in while no Kova
    // instance has been set.
    hx::setEnVar("CV_TRACE_PLUGINS", (std::string("missing_plugin.so;<<quiet>>missing_quiet.so;") + NOT_A_PLUGIN + ";" +
                                      PROBE_V0 + ";" + KOVA_ONLY)
                                         .c_str());
    auto manager = hx::TracePluginManager::create({});
    testing::internal::CaptureStderr();
    manager->loadPlugins();
    std::vector<nubix::VEPUParameterInfo_t> infos;
    manager->getParameterInfos(infos);
    std::vector<TQX::v1::PluginInstance*> instances;
    // No values at all are passed although one parameter was listed; the good plug-in must still
    // come up.
    manager->instantiatePlugins(instances, {});
    const std::string errors = testing::internal::GetCapturedStderr();
    // The comparison stops where the system loader's own wording begins, which differs between
    // platforms.
    EXPECT_THAT(errors, StartsWith("When loading plugin \"missing_plugin.so\":\nError loading plugin: "));
    EXPECT_THAT(errors, Not(HasSubstr("missing_quiet")));
    EXPECT_THAT(errors, HasSubstr(std::string("When loading plugin \"") + NOT_A_PLUGIN +
                                  "\":\nPlugin does not contain GetRQInterface or Kova entry points.Is this really a "
                                  "valid plugin ?\n"));
    EXPECT_THAT(errors, HasSubstr(std::string("When loading plugin \"") + KOVA_ONLY +
                                  "\":\nNo simlulation engine Kova instance provided to TracePluginManager.\nForgot "
                                  "to call setKovaInstance()?\n"));
    EXPECT_EQ(infos.size(), 1u);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_STREQ(instances[0]->GetName(), "TRACE.hosting_probe_v0");
    // Declared after the manager and therefore destroyed before it, while the library is still
    // loaded.
    hx::TracePluginInstancesManager owner(instances);
    owner.ReleaseInstances();
    // Released instances are not asked for their parameter face.
    EXPECT_TRUE(owner.GetParameterInterfaces().empty());
}

TEST_F(PluginManagerTest, BuiltinsGroupsAndThePlatformPlugin) {
    // Global to the process: without this, a 1 left by an earlier test would satisfy the check
    // below.
    hx::globalData().optimisationMode = 0;
    hx::setEnVar("CV_PLUGINS", "|cores=5|<<internal><DataPrefetch>>;vole=x.so;<<internal><Missing>>");
    // Not a number, so it does not suppress the default platform plug-in, unlike the value at the
    // end of this test.
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "no");
    auto manager = hx::TracePluginManager::create(kBuiltins);
    testing::internal::CaptureStderr();
    manager->loadPlugins();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hx::globalData().optimisationMode, 1u);
    EXPECT_THAT(errors, HasSubstr("When loading plugin \"<<internal><Missing>>\":\nPlugin does not contain "));
    EXPECT_THAT(errors, HasSubstr(std::string("When loading plugin \"vole") + os::kLibrarySuffix +
                                  "\":\nError loading plugin: "));

    std::vector<nubix::VEPUParameterInfo_t> infos;
    manager->getParameterInfos(infos);
    ASSERT_EQ(infos.size(), 1u);
    // Type, instance and parameter name joined by dots. The entry names no instance, so the type
    // serves as the instance name too.
    EXPECT_STREQ(infos[0].name, "DataPrefetch.DataPrefetch.cores");
    std::vector<nubix::VEPUParameterValue_t> values(1);
    values[0].parameterID = 0;
    values[0].dataType = 3;
    // The engine's 2 loses against the option |cores=5|: the factory must receive 5.
    values[0].intValue = 2;
    std::vector<TQX::v1::PluginInstance*> instances;
    g_builtin.received.clear();
    testing::internal::CaptureStderr();
    manager->instantiatePlugins(instances, values);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_builtin.received, std::vector<int64_t>{5});
    hx::TracePluginInstancesManager owner(instances);
    owner.ReleaseInstances();

    // A non-zero number suppresses the default platform plug-in.
    hx::setEnVar("CV_PLUGINS", "");
    // Hexadecimal counts as a number too. With both plug-in lists empty, any error text could come
    // from nothing but the platform plug-in.
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "0x10");
    auto quiet = hx::TracePluginManager::create(kBuiltins);
    testing::internal::CaptureStderr();
    quiet->loadPlugins();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PluginManagerTest, RegistrationWithoutFrameworkInterfaces) {
    hx::setEnVar("CV_PLUGINS", modulePath(PROBE_V1).c_str());
    auto manager = hx::TracePluginManager::create({});
    manager->loadPlugins();
    std::vector<nubix::VEPUParameterInfo_t> infos;
    manager->getParameterInfos(infos);
    std::vector<TQX::v1::PluginInstance*> instances;
    manager->instantiatePlugins(instances, engineValues(infos, ""));
    hx::TracePluginInstancesManager owner(instances);
    nubix::RQInterfaceRegistry bare("bare");
    testing::internal::CaptureStderr();
    // Phase 0 looks for the component registry and accounts for the first message; phase 8 looks
    // for it again and then for the trace interface that is reached through it, which gives the
    // other two. A missing interface is reported but does not fail the registration.
    EXPECT_TRUE(owner.RegisterInstances(&bare, 0));
    EXPECT_TRUE(owner.RegisterInstances(&bare, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TracePluginInstancesManager::AddInterface(): interface 'hx.ComponentRegistry' not found (in component "
              "(global interface registry))\n"
              "TracePluginInstancesManager::AddInterface(): interface 'hx.ComponentRegistry' not found (in component "
              "(global interface registry))\n"
              "TracePluginInstancesManager::AddInterface(): component registry not found in global interface "
              "registry\n");
    owner.ReleaseInstances();
    // The plug-in still found both interfaces, empty ones.
    EXPECT_THAT(logLines(), ::testing::Contains("PROBE.hosting_probe_v1 phase 8 +hx.ComponentRegistry "
                                                "+SystemTraceInterface1"));
}

}  // namespace

namespace {

TEST_F(PluginManagerTest, KovaPluginsLoadThroughTheGlobalInstance) {
    // Declared before the engine instance that is built on it, and both before the manager, so
    // that they are destroyed in the opposite order.
    kova::r0main::KovaGlobalInstance global;
    kova::r0main::KovaInstance engine(&global, "engine.test", kova::r0main::KovaInstance::kThrowOnFailure);
    // The plug-in registers no instance that could be instantiated: it loads, offers no parameters and is
    // instantiated without a request. Named twice, its library is loaded through Kova once.
    hx::setEnVar("CV_TRACE_PLUGINS", (std::string("a=") + KOVA_ONLY + ";b=" + KOVA_ONLY).c_str());
    // This ordinary plug-in accounts for the one parameter and the one instance expected below;
    // the Kova entries add none.
    hx::setEnVar("CV_PLUGINS", PROBE_V0);
    auto manager = hx::TracePluginManager::create({});
    // Has to come before loadPlugins(): without an instance a Kova plug-in is refused with the
    // message checked in the failure test above.
    manager->setKovaInstance(&engine);
    testing::internal::CaptureStderr();
    manager->loadPlugins();
    std::vector<nubix::VEPUParameterInfo_t> infos;
    manager->getParameterInfos(infos);
    std::vector<TQX::v1::PluginInstance*> instances;
    manager->instantiatePlugins(instances, engineValues(infos, ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(infos.size(), 1u);
    ASSERT_EQ(instances.size(), 1u);
    hx::TracePluginInstancesManager owner(instances);
    owner.ReleaseInstances();
}

// A Kova plug-in that serves instantiation: it offers a bool, a 64-bit integer and a string parameter, and each
// of its two instances receives only its own values, converted as the parameters read them.
TEST_F(PluginManagerTest, KovaPluginsAreInstantiatedWithTheirOwnConvertedValues) {
    const std::string path = modulePath(KOVA_SERVING);
    // Opened by the test itself to reach the plug-in's control functions. Loading the same path
    // later yields the same module, so answers set here are the ones the manager meets.
    os::LibraryHandle plugin = os::openLibrary(path.c_str());
    ASSERT_NE(plugin, nullptr);
    using SetResult = void (*)(int, const uint64_t*, size_t);
    using Request = const uint64_t* (*)(size_t);
    // The first argument selects which answer is being set: 1 is the parameter list and 2 the
    // outcome of an instantiation.
    auto setResult = reinterpret_cast<SetResult>(os::librarySymbol(plugin, "kovaServingSetResult"));
    // Returns the request with the given index, or null past the last one, which is how the test
    // counts the instantiations.
    auto request = reinterpret_cast<Request>(os::librarySymbol(plugin, "kovaServingRequest"));
    ASSERT_NE(setResult, nullptr);
    ASSERT_NE(request, nullptr);
    auto reset = reinterpret_cast<void (*)()>(os::librarySymbol(plugin, "kovaServingReset"));
    ASSERT_NE(reset, nullptr);
    // Outlives the Kova instances below, which may hold the library too.
    struct Closing {
        os::LibraryHandle library;
        void (*reset)();
        ~Closing() {
            // Must run before the library is closed, since the function lies in it.
            reset();
            os::closeLibrary(library);
        }
    } closing{plugin, reset};
    const auto answer = [&](int kind, const char* json) {
        // Turns readable JSON into the word form that Kova plug-ins exchange. The words live just
        // as long as the setResult call.
        kova::r0main::KovaU64JsonWriter words;
        kova::r0main::jsonToU64Json(json, words);
        setResult(kind, words.data(), words.size());
    };
    answer(0, "true");
    answer(1, "[{\"rscId\":0,\"name\":\"verbose\",\"cname\":\"verbose\",\"description\":\"Talks.\",\"bitWidth\":1,"
              "\"type\":\"numeric\",\"parameterInfo\":{\"defaultData\":[0],\"initOnly\":true}},"
              "{\"rscId\":1,\"name\":\"limit\",\"cname\":\"limit\",\"description\":\"Events.\",\"bitWidth\":64,"
              "\"type\":\"numeric\",\"parameterInfo\":{\"defaultData\":[5],\"min\":[0],\"max\":[100]}},"
              "{\"rscId\":2,\"name\":\"label\",\"cname\":\"label\",\"description\":\"Name.\",\"bitWidth\":0,"
              "\"type\":\"string\",\"parameterInfo\":{\"defaultString\":\"none\"}}]");
    answer(2, "{\"success\":true,\"errors\":[]}");

    kova::r0main::KovaGlobalInstance global;
    kova::r0main::KovaInstance engine(&global, "engine.test", kova::r0main::KovaInstance::kThrowOnFailure);
    // One library under two names gives two instances, each with a full set of parameters.
    hx::setEnVar("CV_TRACE_PLUGINS", ("a=" + path + ";b=" + path).c_str());
    auto manager = hx::TracePluginManager::create({});
    manager->setKovaInstance(&engine);
    testing::internal::CaptureStderr();
    manager->loadPlugins();
    std::vector<nubix::VEPUParameterInfo_t> infos;
    manager->getParameterInfos(infos);
    std::vector<std::string> names;
    for (const auto& info : infos) {
        names.push_back(info.name);
    }
    // Kova parameters carry the instance name and no type in front, and the numbering runs on
    // across instances: b.verbose is number 3.
    EXPECT_EQ(names, (std::vector<std::string>{"a.verbose", "a.limit", "a.label", "b.verbose", "b.limit", "b.label"}));
    ASSERT_EQ(infos.size(), 6u);
    EXPECT_EQ(infos[0].dataType, 2u);  // one bit: a bool
    // Follows from "initOnly":true in the answer above.
    EXPECT_EQ(infos[0].isRunTime, 0u);
    EXPECT_EQ(infos[1].dataType, 3u);
    EXPECT_EQ(infos[1].maxValue, 100);
    EXPECT_EQ(infos[1].defaultValue, 5);
    EXPECT_EQ(infos[2].dataType, 1u);
    EXPECT_STREQ(infos[2].defaultString, "none");

    // a: true, 2^64 - 1 and a text; b: false, a text where a number belongs, and another text.
    std::vector<nubix::VEPUParameterValue_t> values(6);
    // Values are matched by id, and dataType says which field of the record counts.
    for (size_t k = 0; k < values.size(); ++k) {
        values[k].parameterID = infos[k].id;
        values[k].dataType = infos[k].dataType;
    }
    values[0].intValue = 1;
    // All 64 bits set, so read as unsigned it is 18446744073709551615. It arrives unchanged
    // although the parameter states a maximum of 100.
    values[1].intValue = -1;
    std::strcpy(values[2].stringValue, "first");
    values[3].intValue = 0;
    // Marks the value as text although the parameter is a 64-bit integer. This one value is
    // reported and left out, and the instance is still requested.
    values[4].dataType = 1;
    std::strcpy(values[4].stringValue, "lots");
    std::strcpy(values[5].stringValue, "second");
    std::vector<TQX::v1::PluginInstance*> instances;
    manager->instantiatePlugins(instances, values);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error: invalid parameter value for param |limit|\n");
    EXPECT_TRUE(instances.empty());  // Kova plug-ins live as Kova instances

    ASSERT_NE(request(0), nullptr);
    ASSERT_NE(request(1), nullptr);
    EXPECT_EQ(request(2), nullptr);
    // The expected text runs from the opening of the value list to its end, so a stray value of
    // the other instance would break the match.
    EXPECT_THAT(kova::r0main::u64JsonMessageToString(request(0), 0),
                HasSubstr("\"instName\":\"a\",\"paramValues\":[{\"name\":\"verbose\",\"value\":[1]},"
                          "{\"name\":\"limit\",\"value\":[18446744073709551615]},"
                          "{\"name\":\"label\",\"value\":\"first\"}]}"));
    // The rejected limit is missing altogether: neither 0 nor the default 5 is sent in its place.
    EXPECT_THAT(kova::r0main::u64JsonMessageToString(request(1), 0),
                HasSubstr("\"instName\":\"b\",\"paramValues\":[{\"name\":\"verbose\",\"value\":[0]},"
                          "{\"name\":\"label\",\"value\":\"second\"}]}"));

    // Answers that lack their errors, or are no object at all, fail the step without an exception.
    for (const char* malformed : {"{\"success\":true}", "7"}) {
        SCOPED_TRACE(malformed);
        // Replaces the instantiation outcome alone; the parameter list set above stays in force.
        answer(2, malformed);
        // A fresh pair for each round, so that the plug-in is loaded anew and nothing carries over
        // from the engine above.
        kova::r0main::KovaGlobalInstance otherGlobal;
        kova::r0main::KovaInstance otherEngine(&otherGlobal, "engine.test",
                                               kova::r0main::KovaInstance::kThrowOnFailure);
        hx::setEnVar("CV_TRACE_PLUGINS", ("c=" + path).c_str());
        auto again = hx::TracePluginManager::create({});
        again->setKovaInstance(&otherEngine);
        testing::internal::CaptureStderr();
        again->loadPlugins();
        // infos and instances still hold the results of the earlier step.
        infos.clear();
        again->getParameterInfos(infos);
        instances.clear();
        again->instantiatePlugins(instances, {});
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Failed to instantiate plugin \"" + path + "\" instance \"c\".\n");
        EXPECT_TRUE(instances.empty());
    }
}

TEST_F(PluginManagerTest, KovaLoadThatFailsIsReported) {
    // An instance without a connection cannot reach the global instance.
    kova::r0main::KovaInstance unconnected(nullptr, "engine.test", 0);
    hx::setEnVar("CV_TRACE_PLUGINS", KOVA_ONLY);
    auto manager = hx::TracePluginManager::create({});
    // An instance is set, so the load gets past the check for a missing one and fails in Kova
    // itself, with a different message.
    manager->setKovaInstance(&unconnected);
    testing::internal::CaptureStderr();
    manager->loadPlugins();
    std::vector<TQX::v1::PluginInstance*> instances;
    // Must pass over the plug-in that failed to load, adding neither an instance nor a further
    // message.
    manager->instantiatePlugins(instances, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("When loading plugin \"") + KOVA_ONLY + "\":\nplugin load failed!\n");
    EXPECT_TRUE(instances.empty());
}

}  // namespace

namespace {

TEST_F(PluginManagerTest, CallbacksLeftBehindAreClearedBeforeUnloading) {
    // The trace and its source stand outside the block so that they outlive the library. A
    // callback still attached to the source would then jump into unloaded code.
    hx::ComponentTrace trace("core", "", nullptr, "top");
    hx::EventSource<> source("TICK", "");
    trace.addTraceSource(&source);
    hx::setEnVar("CV_PLUGINS", (std::string("left=") + modulePath(PROBE_V1)).c_str());
    {
        Simulation simulation({{"top", &trace}});
        auto manager = hx::TracePluginManager::create({});
        manager->loadPlugins();
        std::vector<nubix::VEPUParameterInfo_t> infos;
        manager->getParameterInfos(infos);
        std::vector<TQX::v1::PluginInstance*> instances;
        manager->instantiatePlugins(instances, engineValues(infos, ""));
        auto owner = std::make_unique<hx::TracePluginInstancesManager>(instances);
        // Both phases are needed: the probe sees the trace interface in phase 8, not in phase 0.
        ASSERT_TRUE(owner->RegisterInstances(simulation.global(), 0));
        ASSERT_TRUE(owner->RegisterInstances(simulation.global(), 8));
        // Shows that the callback is attached; otherwise the silence of the second emit would
        // prove nothing.
        source.emit();
        // The shutdown order under test: the plug-in is released, then the trace interface goes,
        // and the library is unloaded last. Whatever the plug-in left attached has to be gone
        // before that last step.
        owner->ReleaseInstances();
        owner.reset();
        simulation.dropTrace();
        manager.reset();  // unloads the library
    }
    source.emit();  // reaches nothing
    std::vector<std::string> lines = logLines();
    // Two emits but one line: the first reached the plug-in and the second did not.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PROBE.left event"), 1);
    EXPECT_EQ(lines.back(), "PROBE.left Release");
}

}  // namespace
