#include "plugins/builtin/unpredarchmsg/UnpredArchMsgPlugin.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginInstance.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/HXTraceManager.h"

namespace {

using nubix::VEPUParameterValue_t;

// A source that tells how many event classes it has made.
class Source : public hx::EventSource<uint32_t> {
public:
    Source(const char* name, const char* description) : EventSource(name, description) { addField("KEY", "", 0, 4); }
    size_t classes() const { return classCount(); }
};

class UnpredArchMsg : public testing::Test {
protected:
    UnpredArchMsg() {
        for (Source* source : {&unpredictable_, &implementationDefined_, &why_}) {
            cpu_.addTraceSource(source);
        }
        cpu_.addTraceSource(&quiet_);
        manager_ = std::make_unique<hx::HXTraceManager>(std::map<std::string, nubix::RQInterface*>{{"top.cpu", &cpu_}});
        factory_ = static_cast<TQX::v1::PluginFactory*>(
            dov::builtin::UnpredArchMsg()->ObtainInterface("PluginFactory0", 1, nullptr));
    }

    // Runs a simulation with the given values and returns what it printed.
    std::string run(const std::vector<VEPUParameterValue_t>& values, nubix::RQInterface* simulation = nullptr) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        nubix::RQInterface* made = factory_->Instantiate("UnpredArchMsg", static_cast<uint32_t>(values.size()),
                                                         values.empty() ? nullptr : values.data());
        auto* instance = static_cast<TQX::v1::PluginInstance*>(made->ObtainInterface("PluginInstance0", 1, nullptr));
        EXPECT_EQ(instance->RegisterSimulation(simulation != nullptr ? simulation : manager_.get()),
                  nubix::VEPU_STATUS_OK);
        for (uint32_t key : {1, 1, 2}) {
            unpredictable_.emit(key);
            implementationDefined_.emit(key);
            why_.emit(key);
        }
        instance->Release();
        unpredictable_.emit(3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        return testing::internal::GetCapturedStdout();
    }

    static VEPUParameterValue_t enable(bool on) { return VEPUParameterValue_t(0, nubix::VEPU_PARAM_BOOL, on, ""); }

    hx::ComponentTrace cpu_;
    Source unpredictable_{"ArchMsg.Warning.unpred", "Unpredictable\nTAGS UNPREDICTABLE"};
    Source implementationDefined_{"ArchMsg.Warning.impdef", "Defined\nTAGS IMP_DEF"};
    Source why_{"ArchMsg.Why.reason", "Reason\nTAGS UNPREDICTABLE"};
    hx::EventSource<> quiet_{"Plain", ""};
    std::unique_ptr<hx::HXTraceManager> manager_;
    TQX::v1::PluginFactory* factory_ = nullptr;
};

TEST_F(UnpredArchMsg, SilentUntilEnabled) {
    EXPECT_EQ(run({}), "");
    EXPECT_EQ(run({enable(false)}), "");
    // Disabled, it made no event class and left no registration behind.
    for (Source* source : {&unpredictable_, &implementationDefined_, &why_}) {
        EXPECT_EQ(source->classes(), 0u);
    }
    // A simulation without any trace sources at all.
    hx::HXTraceManager empty({});
    EXPECT_EQ(run({enable(true)}, &empty), "");
}

TEST_F(UnpredArchMsg, PrintsUnpredictableMessagesOncePerKey) {
    // Values that belong to the trace itself change nothing.
    const std::vector<VEPUParameterValue_t> values = {VEPUParameterValue_t(5, nubix::VEPU_PARAM_STRING, 0, "ALL"),
                                                      enable(true),
                                                      VEPUParameterValue_t(0, nubix::VEPU_PARAM_BOOL, 0, "")};
    EXPECT_EQ(run(values), "Warning: unpred: Unpredictable KEY=0x00000001\n"
                           "Warning: unpred: Unpredictable KEY=0x00000002\n");
}

TEST_F(UnpredArchMsg, Factory) {
    EXPECT_STREQ(factory_->GetType(), "TRACE");
    ASSERT_EQ(factory_->GetNumberOfParameters(), 1u);
    EXPECT_EQ(factory_->GetParameterInfos(nullptr), nubix::VEPU_STATUS_IllegalArgument);
    nubix::VEPUParameterInfo_t info;
    EXPECT_EQ(factory_->GetParameterInfos(&info), nubix::VEPU_STATUS_OK);
    EXPECT_STREQ(info.name, "enable");
    EXPECT_EQ(info.dataType, nubix::VEPU_PARAM_BOOL);
    EXPECT_EQ(info.defaultValue, 0);
    EXPECT_STREQ(info.description, "Enable automatic printing of unpredictable behaviour warnings");
    EXPECT_NE(dov::builtin::UnpredArchMsg()->ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), nullptr);
}

}  // namespace
