/*
 * Drives plugins, their factory and the parameter adapter the way a simulation would: by asking
 * for interfaces by name and revision, then registering. The fake registry plays the simulation,
 * and small local classes play the component or engine on the other side, recording or refusing
 * what reaches them. Results are checked through return codes, through the text on stderr and
 * through what those classes recorded. Most steps are ordered, since a later registration relies
 * on what an earlier step put into the registry or switched on in the model.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/FakeComponentRegistry.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURecords.h"
#include "support/plugin/GenericPlugin.h"
#include "support/plugin/GenericPluginFactory.h"
#include "support/plugin/ParameterAdapter.h"

namespace {

using nubix::VEPUReturn_t;

using Components = dovtest::FakeComponentRegistry;
using Nothing = dovtest::NoInterfaceComponent;

class Plugin : public hx::GenericPlugin<hx::ComponentRegistry> {
public:
    static constexpr const char* kPluginType = "Test";
    explicit Plugin(const char* name) : GenericPlugin(name) {}
    // Decides what registerInterfaces reports, so that a test can make registration fail after the
    // simulation itself has been accepted.
    bool succeed = true;

protected:
    bool registerInterfaces() override { return succeed; }
};

struct Widget {
    static constexpr const char* kInterfaceName = "WidgetPluginInterface";
    int id = 7;
};

class WidgetPlugin : public hx::FactoryPlugin<Widget> {
public:
    using FactoryPlugin::FactoryPlugin;
    // Hands out a new object that the caller must delete; the test does so through a unique_ptr.
    Widget* create() override { return new Widget; }
};

// The model side: accepts or refuses the factory.
class WidgetModel : public hx::FactoryPluginInterface<Widget> {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        // The requested revision is ignored, so only the name decides whether the factory plugin
        // finds this model.
        return std::string(name) == kInterfaceName ? this : nullptr;
    }
    bool registerFactory(Factory* factory, uint32_t major, uint32_t minor, uint32_t patch) override {
        // The factory and version are stored even when the model then refuses, so a stored pointer
        // does not mean that registration succeeded.
        registered = factory;
        version = {major, minor, patch};
        return accept;
    }
    bool accept = true;
    Factory* registered = nullptr;
    std::vector<uint32_t> version;
};

// Runs the action with stderr redirected and returns what it printed. GoogleTest allows one stderr
// capture at a time, so calls to this must not be nested.
std::string stderrOf(const std::function<void()>& action) {
    testing::internal::CaptureStderr();
    action();
    return testing::internal::GetCapturedStderr();
}

TEST(GenericPlugin, AnswersItsOwnFaces) {
    // Made with new and given up through Release as the last step of the test. The plugins on the
    // stack in the tests below are not released.
    auto* plugin = new Plugin("p");
    struct Case {
        const char* name;
        uint32_t minRevision;
        bool found;
        uint32_t revision;
    };
    // A request succeeds if the wanted revision is no higher than the one on offer:
    // PluginInstance0 has revision 1, so 0 and 1 are answered and 2 is not. PluginFactory0 belongs
    // to the factory, so the plugin itself does not answer to it.
    for (const Case& c : {Case{"PluginInstance0", 0, true, 1}, Case{"PluginInstance0", 1, true, 1},
                          Case{"PluginInstance0", 2, false, 99}, Case{"nubix.RQInterface", 0, true, 0},
                          Case{"nubix.RQInterface", 1, false, 99}, Case{"PluginFactory0", 0, false, 99}}) {
        // 99 is a marker: finding it unchanged shows that a refused request leaves the caller's
        // revision alone.
        uint32_t revision = 99;
        EXPECT_EQ(plugin->ObtainInterface(c.name, c.minRevision, &revision) != nullptr, c.found) << c.name;
        EXPECT_EQ(revision, c.revision) << c.name;
    }
    // The revision pointer is optional.
    EXPECT_NE(plugin->ObtainInterface("PluginInstance0", 0, nullptr), nullptr);
    EXPECT_STREQ(plugin->GetName(), "p");
    EXPECT_TRUE(plugin->WantsRegistrationPhase(0));
    EXPECT_FALSE(plugin->WantsRegistrationPhase(1));
    // Phase 1 is not wanted, so the call succeeds even with a null simulation, which
    // RegisterSimulation refuses with 3.
    EXPECT_EQ(plugin->RegisterSimulationInPhase(nullptr, 1), 0U);
    EXPECT_EQ(plugin->SetRegistrationPhases({0, 8}), 0U);
    EXPECT_EQ(plugin->Release(), 0U);
}

TEST(GenericPlugin, RegistrationFailuresAreReportedWithTheInstanceName) {
    Plugin plugin("inst");
    Nothing nothing;
    Components components;
    // The codes tell two failures apart: 3 means that the simulation could not be used, 1 that
    // registerInterfaces returned false.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(plugin.RegisterSimulation(nullptr), 3U); }),
              "inst: ERROR - NULL RQInterface simulation pointer registered\n");
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(plugin.RegisterSimulation(&nothing), 3U); }),
              "inst: ERROR - Required simulation interface is not available\n");
    EXPECT_EQ(plugin.RegisterSimulation(&components), 0U);
    plugin.succeed = false;
    EXPECT_EQ(plugin.RegisterSimulation(&components), 1U);
}

TEST(FactoryPlugin, HandsItsFactoryToTheNamedComponent) {
    Components components;
    WidgetPlugin plugin("widgets");
    // A simulation without the named component is no error: the plugin returns 0 and prints
    // nothing. Once a component has that name, failing to use it does count as an error.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(plugin.RegisterSimulation(&components), 0U); }), "");  // absent: fine

    // Registered under the right name but answering to no interface, so the lookup by name
    // succeeds and the step after it fails.
    Nothing incompatible;
    components.registerComponent("WidgetPluginInterface", &incompatible);
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(plugin.RegisterSimulation(&components), 1U); }),
              "widgets: ERROR - Simulation WidgetPluginInterface is not compatible\n");

    WidgetModel model;
    // Takes the place of the incompatible component under the same name; the expectations below
    // hold only if the registry now returns the model.
    components.registerComponent("WidgetPluginInterface", &model);
    model.accept = false;
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(plugin.RegisterSimulation(&components), 1U); }),
              "widgets: ERROR - Failed to register factory through WidgetPluginInterface\n");
    model.accept = true;
    EXPECT_EQ(plugin.RegisterSimulation(&components), 0U);
    EXPECT_EQ(model.version, (std::vector<uint32_t>{11, 27, 31}));
    ASSERT_NE(model.registered, nullptr);
    // Creating through the registered pointer shows that the model received a factory that leads
    // to WidgetPlugin::create. The unique_ptr frees the widget.
    std::unique_ptr<Widget> widget(model.registered->create());
    EXPECT_EQ(widget->id, 7);
}

// Has a constructor that also takes parameter values, unlike Plugin, which takes only a name. The
// factory has to be able to build both forms.
class Configured : public Plugin {
public:
    Configured(const char* name, uint32_t count, const nubix::VEPUParameterValue_t*) : Plugin(name), count(count) {}
    uint32_t count;
};

TEST(GenericPluginFactory, DescribesAndMakesItsPlugin) {
    nubix::VEPUParameterInfo_t info{};
    info.id = 3;
    // Both entries are copies of info, so finding id 3 in the second output element shows that the
    // whole list is copied and not just its start.
    hx::GenericPluginFactory<Plugin> factory({info, info});
    uint32_t revision = 9;
    EXPECT_EQ(factory.ObtainInterface("PluginFactory0", 1, &revision), &factory);
    EXPECT_EQ(revision, 1U);
    EXPECT_EQ(factory.ObtainInterface("PluginFactory0", 2, &revision), nullptr);
    EXPECT_EQ(factory.ObtainInterface("nubix.RQInterface", 0, &revision), &factory);
    EXPECT_EQ(revision, 0U);
    EXPECT_EQ(factory.GetNumberOfParameters(), 2U);
    // A null buffer gives 3 instead of being written to. The call is told no buffer size, so the
    // caller must provide room for GetNumberOfParameters() entries, two here.
    EXPECT_EQ(factory.GetParameterInfos(nullptr), 3U);
    nubix::VEPUParameterInfo_t infos[2]{};
    EXPECT_EQ(factory.GetParameterInfos(infos), 0U);
    EXPECT_EQ(infos[1].id, 3U);
    EXPECT_STREQ(factory.GetType(), "Test");

    auto* instance = static_cast<TQX::v0::PluginInstance*>(factory.Instantiate("one", 0, nullptr));
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->GetName(), "one");
    instance->Release();

    hx::GenericPluginFactory<Configured> configured;
    nubix::VEPUParameterValue_t values[2]{};
    // The handle is read as a PluginInstance first, as above, and only then cast down to
    // Configured, which lets the compiler adjust the address between base and derived class.
    auto* made =
        static_cast<Configured*>(static_cast<TQX::v0::PluginInstance*>(configured.Instantiate("two", 2, values)));
    EXPECT_EQ(made->count, 2U);
    made->Release();
}

// A parameter face that records what reached it.
class Parameters : public hx::ParameterInterface {
public:
    // Answers to no interface: the adapter is given this object directly and has no need to look
    // it up.
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    // The four calls log their arguments and return different status codes, so a swapped call or a
    // status that is not passed back shows up in the test.
    VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   nubix::VEPUParameterInfo_t*) override {
        calls.push_back("get " + std::to_string(start) + " " + std::to_string(desired));
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUGetParameterInfo(const char* name, nubix::VEPUParameterInfo_t*) override {
        calls.push_back(std::string("info ") + name);
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    VEPUReturn_t VEPUGetParameterValues(uint32_t count, uint32_t*, nubix::VEPUParameterValue_t*) override {
        calls.push_back("values " + std::to_string(count));
        return nubix::VEPU_STATUS_BufferSize;
    }
    VEPUReturn_t VEPUSetParameters(uint32_t count, const nubix::VEPUParameterValue_t*,
                                   nubix::VEPUFactoryErrorMessage_t*) override {
        calls.push_back("set " + std::to_string(count));
        return nubix::VEPU_STATUS_GeneralError;
    }
    std::vector<std::string> calls;
};

TEST(ParameterAdapter, PassesParameterCallsAndSupportsNothingElse) {
    Parameters parameters;
    hx::ParameterIFtoVEPU2Adapter adapter(&parameters);
    uint32_t revision = 9;
    auto* vepu = static_cast<nubix::VEPU*>(adapter.ObtainInterface("nubix.VEPU2", 0, &revision));
    // Comparing with the adapter's own VEPU base shows that the pointer handed out is the adapter
    // and not the wrapped parameter object.
    ASSERT_EQ(vepu, static_cast<nubix::VEPU*>(&adapter));
    EXPECT_EQ(revision, 0U);
    EXPECT_NE(adapter.ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), nullptr);
    // A request for a newer revision is refused with a message on stderr, because the adapter
    // offers revision 0 of this interface.
    EXPECT_EQ(stderrOf([&] { EXPECT_EQ(adapter.ObtainInterface("nubix.VEPU2", 1, nullptr), nullptr); }),
              "Error: Newer revision '1' of interface 'nubix.VEPU2' requested than available (0).\n"
              "       You need a newer release of the model to work with this plugin.\n");

    uint32_t actual = 0;
    // The null info buffer is passed through unread; the 1 in actual comes from the Parameters
    // object behind the adapter.
    EXPECT_EQ(vepu->VEPUGetParameters(2, 5, &actual, nullptr), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 1U);
    EXPECT_EQ(vepu->VEPUGetParameterInfo("depth", nullptr), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(vepu->VEPUGetParameterValues(4, nullptr, nullptr), nubix::VEPU_STATUS_BufferSize);
    EXPECT_EQ(vepu->VEPUSetParameters(6, nullptr, nullptr), nubix::VEPU_STATUS_GeneralError);
    EXPECT_EQ(parameters.calls, (std::vector<std::string>{"get 2 5", "info depth", "values 4", "set 6"}));

    // Calls outside the parameter group have nothing behind them. Those that return a status say
    // that they are not supported, and the others return zero or null.
    EXPECT_EQ(vepu->VEPUExecContinue(), nubix::VEPU_STATUS_CmdNotSupported);
    EXPECT_EQ(vepu->VEPUGetTargetInfo(nullptr), nubix::VEPU_STATUS_CmdNotSupported);
    EXPECT_EQ(vepu->VEPUGetPC(), 0U);
    EXPECT_EQ(vepu->VEPUGetDisassembler(), nullptr);
}

TEST(KovaInterface, FoundThroughTheEnginesFace) {
    struct Engine : hx::RQKovaInterface {
        nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t*) override {
            // The engine answers only for minimum revision 0, so the lookup has to ask for exactly
            // that.
            return std::string(name) == kInterfaceName && minRevision == 0 ? this : nullptr;
        }
        kova::r0main::KovaConnectionInterface* getKovaConnectionInterface() override { return connection; }
        // An invented address that serves only for comparison; nothing here may dereference it.
        kova::r0main::KovaConnectionInterface* connection =
            reinterpret_cast<kova::r0main::KovaConnectionInterface*>(uintptr_t{0x1000});
    } engine;
    Nothing nothing;
    // A null engine and an engine without this interface both give null, so callers need one check
    // for both.
    EXPECT_EQ(hx::getKovaInterface(nullptr), nullptr);
    EXPECT_EQ(hx::getKovaInterface(&nothing), nullptr);
    EXPECT_EQ(hx::getKovaInterface(&engine), engine.connection);
}

}  // namespace
