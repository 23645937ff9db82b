#include "Framework/Runtime/ExportedApi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../Engine/TestHost.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Runtime/EngineBinding.h"
#include "Framework/Runtime/Initialize.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "support/util/Environment.h"

namespace dov {
namespace {

// The test host, recording the synchronisation requests.
class SyncRecordingHost : public enginetest::TestHost {
public:
    void requestSync(uint64_t ticks) override { syncs.push_back(ticks); }
    std::vector<uint64_t> syncs;
};

// Each case runs in a child, since the engine is one per process; a failed check ends it with its line number.
#define CHECK_OR_EXIT(condition)                                   \
    do {                                                           \
        if (!(condition)) {                                        \
            std::fprintf(stderr, "failed at line %d\n", __LINE__); \
            std::_Exit(2);                                         \
        }                                                          \
    } while (false)

using Descriptions = std::map<std::string, std::string>;

// A subsystem that describes one parameter twice, and another once.
class DescribingSubsystem : public enginetest::TestSubsystem {
public:
    DescribingSubsystem() : TestSubsystem("sys") {}
    void queryParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos, std::map<std::string, std::string>&,
                             std::ostream&) override {
        infos.emplace_back(0, "b", 3, "first b", 0, 0, 255, 1, "");
        infos.emplace_back(1, "a", 1, "only a", 1, 0, 0, 0, "x");
        infos.emplace_back(2, "b", 3, "second b", 0, 0, 255, 1, "");
    }
};

SyncRecordingHost& initialisedHost() {
    static SyncRecordingHost host;
    dov_initialize("host", &host);
    return host;
}

TEST(ExportedFunctions, SchedulerFunctionsReachTheHostScheduler) {
    EXPECT_EXIT(
        {
            SyncRecordingHost& host = initialisedHost();
            CHECK_OR_EXIT(dov_get_curr_scheduler_mapping() ==
                          static_cast<hx::v1_scheduler::SchedulerInterfaceForComponents*>(&host));
            dov_set_min_sync_latency(2.5e-6);  // 1 ns resolution
            CHECK_OR_EXIT(host.getMinSyncLatency(nullptr) == 2500);
            CHECK_OR_EXIT(std::fabs(dov_get_min_sync_latency() - 2.5e-6) < 1e-15);
            dov_set_min_sync_latency(uint64_t{7});
            CHECK_OR_EXIT(dov_get_min_sync_latency(static_cast<hx::v1_scheduler::Tag<uint64_t>*>(nullptr)) == 7);
            dov_sync(1e-6);
            dov_sync(2e-6);
            CHECK_OR_EXIT((host.syncs == std::vector<uint64_t>{1000, 2000}));
            CHECK_OR_EXIT(host.reports().count("warning", "dov::dov_sync(): deprecated, use "
                                                          "sc_core::sc_prim_channel::async_request_update() "
                                                          "instead.") == 2);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExportedFunctions, TracePluginsWarnOnceAndServerSettingsReachTheServers) {
    EXPECT_EXIT(
        {
            hx::setEnVar("CV_PLUGINS", "");
            hx::setEnVar("KOVA_SERVER_VERBOSE", "");
            SyncRecordingHost& host = initialisedHost();
            dov_load_trace_plugin("A=a.so");
            dov_load_trace_plugin("B=b.so");
            CHECK_OR_EXIT(host.reports().count("warning", "dov_load_trace_plugin() is deprecated. Use "
                                                          "dov_load_plugin() instead.") == 1);
            CHECK_OR_EXIT(hx::getEnVar("CV_PLUGINS") == "InstPrefetch=<<internal><InstPrefetch>>;A=a.so;B=b.so");

            dov_print_port_number(true);
            dov_enable_vepu_log(true);
            dov_enable_kova_log(3);
            CHECK_OR_EXIT(hx::getEnVar("SERVER_VEPU_PRINT_PORT") == "1");
            CHECK_OR_EXIT(hx::getEnVar("HX_ENABLE_VEPU_LOG") == "1");
            // The transport's traces get the level less one.
            CHECK_OR_EXIT(hx::getEnVar("KOVA_TCP_SERVER_VERBOSE") == "2");
            CHECK_OR_EXIT(hx::getEnVar("KOVA_TCP_CLIENT_VERBOSE") == "2");
            dov_enable_kova_log(0);
            CHECK_OR_EXIT(hx::getEnVar("KOVA_TCP_SERVER_VERBOSE") == "0");

            dov_start_vepu_server(true, false, false);
            CHECK_OR_EXIT(SimulationEngine::getSimulationEngine().isDebugEnabled());
            dov_start_vepu_server(false, true, false);
            CHECK_OR_EXIT(!SimulationEngine::getSimulationEngine().isDebugEnabled());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExportedFunctions, AnEmptyOrNullKovaSpecificationStartsNoServer) {
    EXPECT_EXIT(
        {
            initialisedHost();
            // Literals and null pointers take the text form, not the bool form that would start a server.
            dov_enable_kova_server("");
            dov_enable_kova_server(static_cast<const char*>(nullptr));
            dov_enable_kova_server(std::string());
            dov_enable_kova_server(false);
            CHECK_OR_EXIT(dov_get_kova_server_port() == 0);
            CHECK_OR_EXIT(dov_get_kova_connection_interface() != nullptr);
            dov_set_kova_server_port_range(47311, 47374);
            dov_enable_kova_server(true);
            const uint16_t port = dov_get_kova_server_port();
            CHECK_OR_EXIT(port >= 47311 && port <= 47374);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExportedFunctions, TargetsAndGlobalInterface) {
    EXPECT_EXIT(
        {
            initialisedHost();
            SimulationEngine& engine = SimulationEngine::getSimulationEngine();
            CHECK_OR_EXIT(dov_get_global_interface() != nullptr);
            CHECK_OR_EXIT(dov_get_global_interface() == engine.context().getGlobalInterface());
            VEPUTargetManager& targets = engine.debugLayer().targetManager();
            const size_t before = targets.getTargetInfoList().size();
            dov_register_vepu_target(nullptr, nullptr);
            CHECK_OR_EXIT(targets.getTargetInfoList().size() == before);
            // The record is the host's own, and the host finds its target's id and system name in it.
            auto info = std::make_unique<nubix::VEPUTargetInfo_t>();
            std::strcpy(info->instanceName, "ext.core");
            std::strcpy(info->targetName, "ExtCore");
            info->id = 77;
            dov_register_vepu_target(info.get(), nullptr);
            CHECK_OR_EXIT(targets.isRegistered("ext.core"));
            CHECK_OR_EXIT(info->id == before);
            CHECK_OR_EXIT(std::string(info->systemName) == "Hexgen:" + engine.getName());
            bool found = false;
            for (const nubix::VEPUTargetInfo_t& listed : targets.getTargetInfoList()) {
                found = found || (std::string(listed.instanceName) == "ext.core" && listed.id == info->id &&
                                  std::string(listed.targetName) == "ExtCore");
            }
            CHECK_OR_EXIT(found);
            {
                // A second record of that name is refused and not kept: it may go at once.
                nubix::VEPUTargetInfo_t twin;
                std::strcpy(twin.instanceName, "ext.core");
                twin.id = 77;
                dov_register_vepu_target(&twin, nullptr);
                CHECK_OR_EXIT(twin.id == 77 && twin.systemName[0] == '\0');
            }
            // Unregistered, the record is no longer read: the host may free it, and the listings go on.
            dov_unregister_vepu_target("ext.core");
            info.reset();
            CHECK_OR_EXIT(!targets.isRegistered("ext.core"));
            CHECK_OR_EXIT(targets.getTargetInfoList().size() == before);
            // A target with an interface is one of the host's own, which loads and parameters can name.
            nubix::VEPUTargetInfo_t model;
            std::strcpy(model.instanceName, "ext.model");
            dov_register_vepu_target(&model, dov_get_global_interface());
            CHECK_OR_EXIT(targets.getExternalTargets().count("ext.model") == 1);
            dov_unregister_vepu_target("ext.model");
            CHECK_OR_EXIT(targets.getExternalTargets().count("ext.model") == 0);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExportedFunctions, ParameterInfosKeepTheFirstDescriptionOfAName) {
    EXPECT_EXIT(
        {
            initialisedHost();
            static DescribingSubsystem subsystem;
            SimulationEngine::getSimulationEngine().registerSubsystem(&subsystem);
            const std::vector<nubix::VEPUParameterInfo_t> infos = dov_get_vepu_parameter_infos();
            CHECK_OR_EXIT(infos.size() >= 3);
            const Descriptions descriptions = dov_get_parameter_infos();
            CHECK_OR_EXIT(descriptions.at("sys.b") == "first b");
            CHECK_OR_EXIT(descriptions.at("sys.a") == "only a");
            std::ostringstream messages;
            CHECK_OR_EXIT(dov_query_vepu_parameter_infos(messages, {}).size() == infos.size());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ExportedFunctions, ARefreshedTargetDescriptionReachesTheDebugTarget) {
    enginetest::TestHost host;
    SimulationEngine engine("refresh", &host);
    VEPUTargetManager& targets = engine.debugLayer().targetManager();
    auto registered = std::make_unique<nubix::VEPUTargetInfo_t>();
    std::strcpy(registered->instanceName, "sys.core");
    std::strcpy(registered->targetName, "Core");
    ASSERT_TRUE(targets.registerTarget(std::move(registered), nullptr));

    nubix::VEPUTargetInfo_t refreshed;
    std::strcpy(refreshed.instanceName, "ignored");
    std::strcpy(refreshed.targetName, "CoreRev2");
    std::strcpy(refreshed.description, "two threads");
    EngineSubsystemBinding binding(engine);
    binding.updateTargetInfo("sys.core", &refreshed);
    binding.updateTargetInfo("sys.other", &refreshed);  // unknown: no effect
    binding.updateTargetInfo("sys.core", nullptr);
    const std::vector<nubix::VEPUTargetInfo_t> infos = targets.getTargetInfoList();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_STREQ(infos[0].instanceName, "sys.core");
    EXPECT_STREQ(infos[0].targetName, "CoreRev2");
    EXPECT_STREQ(infos[0].description, "two threads");
}

TEST(ExportedFunctions, NewFunctionsNeedInitialisation) {
    EXPECT_EXIT(dov_sync(1.0), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
    EXPECT_EXIT(dov_enable_kova_server(""), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
    EXPECT_EXIT(dov_get_global_interface(), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
    EXPECT_EXIT(dov_get_vepu_parameter_infos(), testing::ExitedWithCode(1), "did you forget to call dov_initialize");
}

}  // namespace
}  // namespace dov
