#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/checkpoint/CheckpointInterface.h"
#include "interfaces/checkpoint/SerializationInterface.h"
#include "interfaces/checkpoint/StreamInterface.h"
#include "interfaces/host/ExitCodeEntry.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimCallback.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/plugin/PluginEntry.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"

namespace {

// Answers nothing, and records what it was asked for.
class RecordingInterface : public nubix::RQInterface {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t*) override {
        askedName = name;
        askedRevision = minRevision;
        return nullptr;
    }

    std::string askedName;
    uint32_t askedRevision = 0xFFFFFFFF;
};

struct Asked {
    std::string name;
    uint32_t revision;
};

template <class T>
Asked askedFor() {
    RecordingInterface from;
    EXPECT_EQ(nubix::obtain<T>(&from), nullptr);
    return {from.askedName, from.askedRevision};
}

TEST(SharedInterfaces, AreObtainedByTheirNamesAndRevisions) {
    struct Case {
        const char* what;
        Asked asked;
        const char* name;
        uint32_t revision;
    };
    const Case cases[] = {
        {"scheduler", askedFor<hx::v1_scheduler::SchedulerInterfaceForComponents>(),
         "hx.SchedulerInterfaceForComponents", 1},
        {"component registry", askedFor<hx::ComponentRegistry>(), "hx.ComponentRegistry", 0},
        {"system trace", askedFor<TQX::v1::SystemTraceInterface>(), "SystemTraceInterface1", 0},
        {"component trace", askedFor<TQX::v1::ComponentTraceInterface>(), "ComponentTraceInterface1", 2},
        {"factory 0", askedFor<TQX::v0::PluginFactory>(), "PluginFactory0", 0},
        {"factory 1", askedFor<TQX::v1::PluginFactory>(), "PluginFactory0", 1},
        {"instance 0", askedFor<TQX::v0::PluginInstance>(), "PluginInstance0", 0},
        {"instance 1", askedFor<TQX::v1::PluginInstance>(), "PluginInstance0", 1},
        {"checkpoint", askedFor<cp::CheckpointInterface>(), "CheckpointInterface0", 0},
        {"streams", askedFor<cp::StreamInterface>(), "StreamInterface0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.asked.name, c.name) << c.what;
        EXPECT_EQ(c.asked.revision, c.revision) << c.what;
    }
    EXPECT_STREQ(TQX::kGetRQInterfaceEntry, "GetRQInterface");
    EXPECT_STREQ(TQX::kKovaInitPluginEntry, "kovaInitPlugin");
}

TEST(SharedInterfaces, MessageIdsAreTheExportedTexts) {
    struct Case {
        const char* id;
        std::string_view text;
    };
    const Case cases[] = {
        {dov::DOV_ID_ADD_CALLBACK, "add callback failed"},
        {dov::DOV_ID_BPT_ERROR, "breakpoint error"},
        {dov::DOV_ID_RB_DEBUG_POINT, "stop at a debug point failed"},
        {dov::DOV_ID_CONFIG_FILE_ERROR, "configuration file error"},
        {dov::DOV_ID_DISABLE_THREAD_MARSHALLING, "disabling thread marshalling"},
        {dov::DOV_ID_DUMP_ERROR, "memory dump error"},
        {dov::DOV_ID_EVS_EXISTS, "EVS already exists"},
        {dov::DOV_ID_CV_DEPRECATION, "/ZYN/Corvel/deprecated"},
        {dov::DOV_ID_GET_REPORT_HANDLER, "get report handler failed"},
        {dov::DOV_ID_GET_SCHEDULER, "get scheduler failed"},
        {dov::DOV_ID_ILLEGAL_CHARACTERS, "illegal characters"},
        {dov::DOV_ID_INCOMPATIBLE_PTHREADS, "the pthreads library on this Linux system is not compatible with ZYN "
                                            "Corvel: the 'NPTL' version of pthreads is required."},
        {dov::DOV_ID_INITIALIZE_NOT_CALLED,
         "simulation not properly initialized: did you forget to call dov_initialize()?"},
        {dov::DOV_ID_INSTANCE_NOT_FOUND, "target instance not found"},
        {dov::DOV_ID_INSTANTIATE_FAILED, "instantiate() failed"},
        {dov::DOV_ID_INTERNAL_ERROR, "internal error"},
        {dov::DOV_ID_INVALID_FACTORY, "factory pointer must not be NULL"},
        {dov::DOV_ID_INVALID_SIMCONTROL, "simulation control pointer must not be NULL"},
        {dov::DOV_ID_LIST_INST_ERROR, "list instance error"},
        {dov::DOV_ID_LIST_MEM_ERROR, "list memory error"},
        {dov::DOV_ID_LIST_REG_ERROR, "list register error"},
        {dov::DOV_ID_LOAD_APPLICATION, "load application failed"},
        {dov::DOV_ID_LOAD_DATA, "load data failed"},
        {dov::DOV_ID_LOAD_PLUGINS, "load plug-ins failed"},
        {dov::DOV_ID_PARAM_ERROR, "parameter error"},
        {dov::DOV_ID_REGISTER_PLUGINS, "register plug-ins failed"},
        {dov::DOV_ID_RESTORE_ERROR, "restore command failed"},
        {dov::DOV_ID_SAVE_ERROR, "save command failed"},
        {dov::DOV_ID_START_ERROR, "set start PC error"},
    };
    std::set<std::string_view> texts;
    for (const Case& c : cases) {
        ASSERT_NE(c.id, nullptr) << c.text;
        EXPECT_EQ(std::string_view(c.id), c.text);
        texts.insert(c.id);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
}

TEST(SharedInterfaces, RecordsStartEmpty) {
    const dov::dov_exitcode_entry entry;
    EXPECT_EQ(entry.exit_code, 0);
    EXPECT_TRUE(entry.component.empty());
    EXPECT_TRUE(entry.kind.empty());
    EXPECT_TRUE(entry.reason.empty());

    const TQX::v1::EnumConstant constant;
    EXPECT_EQ(constant.value, 0u);
    EXPECT_EQ(constant.symbol, nullptr);
}

// The codes that cross the interfaces as numbers: models, plug-ins and the Kova wire compare them with these.
static_assert(static_cast<uint32_t>(TQX::v1::TraceStatus::Ok) == 0);
static_assert(static_cast<uint32_t>(TQX::v1::TraceStatus::Refused) == 1);
static_assert(static_cast<uint32_t>(TQX::v1::TraceStatus::NotFound) == 3);
static_assert(static_cast<uint32_t>(TQX::v1::EventFieldKind::UnsignedInt) == 0);
static_assert(static_cast<uint32_t>(TQX::v1::EventFieldKind::Enum) == 3);
static_assert(static_cast<uint32_t>(TQX::v1::EventFieldKind::String) == 5);
static_assert(TQX::v1::TraceSource::kNoIndex == 0xFFFFFFFF);
static_assert(static_cast<uint32_t>(cp::StreamMode::Read) == 0);
static_assert(static_cast<uint32_t>(cp::StreamMode::Write) == 1);
static_assert(static_cast<uint32_t>(cp::StreamMode::Append) == 2);
static_assert(cp::StreamInterface::kInvalidHandle == -1);
static_assert(TQX::kPhaseInitialPluginLoadingComplete == 0 && TQX::kPhasePluginsConnectToPlugins == 1 &&
              TQX::kPhaseRegisterInstances == 8);

// A host that implements only what the library calls: the reserved operations keep their defaults.
class MinimalHost : public dov::dov_simcontrol_if {
public:
    nubix::RQInterface* get_scheduler_interface() override { return nullptr; }
    dov::dov_report_handler_if* get_report_handler() override { return nullptr; }
    void run() override { calls.push_back("run"); }
    void stop() override { calls.push_back("stop"); }
    bool is_running() override { return false; }
    void notify_pending_work() override { calls.push_back("notify_pending_work"); }
    void shutdown() override { calls.push_back("shutdown"); }
    void add_callback(dov::dov_simcallback_if*) override { calls.push_back("add_callback"); }
    void remove_callback(dov::dov_simcallback_if*) override { calls.push_back("remove_callback"); }

    std::vector<std::string> calls;
};

class MinimalCallback : public dov::dov_simcallback_if {
public:
    void notify_running() override { ++notifications; }
    void notify_stopped() override { ++notifications; }
    void notify_idle() override { ++notifications; }

    int notifications = 0;
};

TEST(SharedInterfaces, HostNeedsToImplementOnlyWhatTheLibraryCalls) {
    MinimalHost host;
    MinimalCallback callback;
    dov::dov_simcontrol_if& control = host;
    control.add_callback(&callback);
    control.reserved_5();
    control.reserved_6();
    control.reserved_8();
    control.notify_pending_work();
    dov::dov_simcallback_if& asLibrary = callback;
    asLibrary.process_pending_work();
    control.remove_callback(&callback);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"add_callback", "notify_pending_work", "remove_callback"}));
    EXPECT_EQ(callback.notifications, 0);
}

}  // namespace
