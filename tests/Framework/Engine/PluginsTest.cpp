#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "TestHost.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaTestClient.h"
#include "os/Process.h"
#include "support/util/Environment.h"

namespace {

namespace fs = std::filesystem;
using dov::SimulationEngine;
using enginetest::TestHost;

constexpr const char* kBuiltinSpecs =
    "VEPUServer=<<internal><VEPUIPCRemoteConnection>>;UnpredArchMsg=<<internal><UnpredArchMsg>>";
constexpr const char* kProbe = "PROBE.hosting_probe_v1";

class EnginePlugins : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = fs::temp_directory_path() / ("engine_plugins_" + std::to_string(os::processId()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove(m_log);
        hx::setEnVar("HOSTING_TEST_LOG", m_log.string().c_str());
        hx::setEnVar("CV_TRACE_PLUGINS", "");
        hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
        hx::setEnVar("CV_PLUGINS", (std::string(PLUGIN_DIRECTORY) + "/" + PROBE_V1).c_str());
    }
    void TearDown() override {
        hx::setEnVar("CV_PLUGINS", "");
        fs::remove(m_log);
    }

    std::vector<std::string> logLines() const {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    size_t logged(const std::string& prefix) const {
        const auto lines = logLines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const std::string& line) { return line.starts_with(prefix); }));
    }

    static bool isTarget(SimulationEngine& engine, const std::string& name, const char* type) {
        for (const auto& info : engine.debugLayer().targetManager().getTargetInfoList()) {
            if (nubix::fieldText(info.instanceName) == name) {
                return nubix::fieldText(info.componentType) == type;
            }
        }
        return false;
    }

    fs::path m_log;
};

TEST_F(EnginePlugins, SpecificationsCollectUntilLoadedAndTheBuiltinsComeLast) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    hx::setEnVar("CV_PLUGINS", "");
    ::testing::internal::CaptureStderr();
    engine.loadPlugin("a=one.so");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: CV_PLUGINS environment variable set with empty string\n");
    engine.loadPlugin("b=two.so");
    EXPECT_EQ(hx::getEnVar("CV_PLUGINS"), "a=one.so;b=two.so");

    ::testing::internal::CaptureStderr();
    engine.loadPlugins();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(engine.pluginsLoaded());
    EXPECT_EQ(hx::getEnVar("CV_PLUGINS"), std::string("a=one.so;b=two.so;") + kBuiltinSpecs);

    // Once loaded, a specification is refused and nothing changes.
    engine.loadPlugin("c=three.so");
    EXPECT_EQ(hx::getEnVar("CV_PLUGINS"), std::string("a=one.so;b=two.so;") + kBuiltinSpecs);
    EXPECT_EQ(host.reports().count("warning",
                                   "plug-in not loaded: dov_get_parameter() or dov_set_parameter() already called?"),
              1u);
    engine.loadPlugins();
    EXPECT_EQ(hx::getEnVar("CV_PLUGINS"), std::string("a=one.so;b=two.so;") + kBuiltinSpecs);
}

TEST_F(EnginePlugins, ALoadedPluginTakesItsParametersThroughTheRunAndEndsOnce) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    ::testing::internal::CaptureStderr();
    // A parameter access loads the plug-ins; their defaults are readable at once.
    std::string value;
    ASSERT_TRUE(engine.getParameter(std::string(kProbe) + ".level", value));
    EXPECT_EQ(value, "0");
    EXPECT_TRUE(engine.setParameter(std::string(kProbe) + ".level", "0x21"));
    EXPECT_TRUE(engine.setParameter(std::string(kProbe) + ".enable", "maybe"));
    EXPECT_TRUE(engine.setParameter(std::string(kProbe) + ".label", "tagged"));

    engine.connect(nullptr);
    ::testing::internal::GetCapturedStderr();
    // The refused text keeps its default; the others reach the instance.
    EXPECT_EQ(host.reports().count("warning", "'" + std::string(kProbe) +
                                                  ".enable': invalid parameter value: 'maybe', default value will be "
                                                  "used instead"),
              1u);
    EXPECT_EQ(logged("Instantiate " + std::string(kProbe) + " 10=0 11=33 12=0:tagged 13=0"), 1u);
    EXPECT_EQ(logged(std::string(kProbe) + " phase 0"), 1u);
    EXPECT_TRUE(isTarget(engine, kProbe, "Plugin"));

    engine.init();
    EXPECT_EQ(logged(std::string(kProbe) + " phase 8 +hx.ComponentRegistry +SystemTraceInterface1"), 1u);
    EXPECT_FALSE(engine.isStopRequested());
    engine.reset(nullptr);
    engine.end();
    EXPECT_EQ(logged(std::string(kProbe) + " Release"), 1u);
    auto* tqx = engine.context().componentRegistry().findComponent("tqxRegistry");
    EXPECT_EQ(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);

    // Teardown removes the plug-in's target and does not load the plug-ins again on a later access.
    engine.destructSimulationEngine(false);
    EXPECT_FALSE(isTarget(engine, kProbe, "Plugin"));
    engine.getParameter(std::string(kProbe) + ".level", value);
    EXPECT_FALSE(engine.pluginsLoaded());
    EXPECT_EQ(logged("Instantiate"), 1u);
    EXPECT_EQ(logged(std::string(kProbe) + " Release"), 1u);
}

// A run that ends during elaboration (its last subsystem unregistered, say) has released its plug-ins: the steps
// that come after it neither register nor start anything.
TEST_F(EnginePlugins, StepsAfterTheEndReachNoReleasedPlugin) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    ::testing::internal::CaptureStderr();
    engine.connect(nullptr);
    engine.end();
    engine.init();
    engine.reset(nullptr);
    engine.resetSimulation();
    engine.connect(nullptr);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged(std::string(kProbe) + " phase 0"), 1u);
    EXPECT_EQ(logged(std::string(kProbe) + " Release"), 1u);
    EXPECT_EQ(logged(std::string(kProbe) + " phase 8"), 0u);
    EXPECT_FALSE(engine.eventQueue().simStarted());
    EXPECT_FALSE(engine.limitWatchdog().threadExists());
}

TEST_F(EnginePlugins, AFailingFinalRegistrationStopsTheRunBeforeEndOfElaboration) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(engine.setParameter(std::string(kProbe) + ".fail", "8"));
    engine.connect(nullptr);
    engine.init();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.reports().count("error", "sim (during RegisterInstances)"), 1u);
    EXPECT_EQ(engine.getErrorCount(), 1u) << "the host's exit status shows the run that never ran";
    EXPECT_TRUE(engine.isStopRequested());
    engine.end();
    EXPECT_EQ(logged(std::string(kProbe) + " Release"), 1u);
}

// Clients list the instantiation parameters and set them by name; a value the engine cannot take is an error.
TEST_F(EnginePlugins, KovaClientsListAndSetInstantiationParameters) {
    namespace kv = kova::r0main;
    TestHost host;
    SimulationEngine engine("sim", &host);
    ::testing::internal::CaptureStderr();
    kv::KovaInstance client(&engine.kova()->global(), "client.test", kv::KovaInstance::kThrowOnFailure);
    const kv::test::Answer info = kv::test::call(client, 1, "simulation_getInstantiationParameterInfo");
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(info.code, 0) << info.message;
    std::map<std::string, std::string> types;
    {
        kv::KovaU64JsonReader reader(info.result);
        kv::KovaU64JsonArrayReader entries = reader.openArray();
        for (uint64_t k = 0; k < entries.count(); ++k) {
            kv::KovaU64JsonObjectReader entry = entries.reader().openObject();
            std::string name;
            std::string type;
            bool present = false;
            entry.readStringMemberOrDefault(kv::KovaU64JsonStringConstant("name"), name, present, "");
            entry.readStringMemberOrDefault(kv::KovaU64JsonStringConstant("type"), type, present, "");
            types[name] = type;
        }
    }
    EXPECT_EQ(types[std::string(kProbe) + ".enable"], "numeric");
    EXPECT_EQ(types[std::string(kProbe) + ".label"], "string");

    struct Case {
        const char* name;
        std::function<void(kv::KovaU64JsonWriter&)> value;
        int32_t code;
    };
    const std::string level = std::string(kProbe) + ".level";
    const std::vector<Case> cases = {
        {"one word", [](auto& w) { w.putU64Array(std::vector<uint64_t>{5}); }, 0},
        {"text", [](auto& w) { w.putString("7"); }, 0},
        {"two words",
         [](auto& w) {
             w.putU64Array(std::vector<uint64_t>{1, 2});
         },
         kv::E_data_size_error},
        {"no word", [](auto& w) { w.putU64Array(std::vector<uint64_t>{}); }, kv::E_data_size_error},
        {"plain number", [](auto& w) { w.putU64(9); }, kv::E_type_mismatch},
    };
    std::string value;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.getParameter(level, value);
        const std::string before = value;
        const kv::test::Answer set =
            kv::test::call(client, 1, "simulation_setInstantiationParameterValues", [&](auto& p) {
                kv::KovaU64JsonObjectWriter data = p.member("data").beginArray();
                kv::KovaU64JsonObjectWriter entry = data.element().beginObject();
                entry.member("name").putString(level);
                c.value(entry.member("value"));
            });
        EXPECT_EQ(set.code, c.code) << set.message;
        engine.getParameter(level, value);
        if (c.code != 0) {
            EXPECT_EQ(value, before);
        }
    }
    EXPECT_EQ(value, "7");
    const kv::test::Answer unknown =
        kv::test::call(client, 1, "simulation_setInstantiationParameterValues", [](auto& p) {
            kv::KovaU64JsonObjectWriter data = p.member("data").beginArray();
            kv::KovaU64JsonObjectWriter entry = data.element().beginObject();
            entry.member("name").putString("no.such.parameter");
            entry.member("value").putString("1");
        });
    EXPECT_EQ(unknown.code, kv::E_unsupported_argument_value);
}

}  // namespace
