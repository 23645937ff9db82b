#include "Framework/dov/VEPUTargetManager.h"

#include <gtest/gtest.h>

#include "TestEngine.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov::test {
namespace {

std::unique_ptr<nubix::VEPUTargetInfo_t> record(const char* name) {
    auto info = std::make_unique<nubix::VEPUTargetInfo_t>();
    nubix::copyToField(info->instanceName, name);
    nubix::copyToField(info->targetName, "Core");
    return info;
}

std::vector<std::string> listed(VEPUTargetManager& manager, bool single) {
    nubix::VEPUTargetInfo_t out[8];
    uint32_t actual = 0;
    EXPECT_EQ(manager.GetTargetInfos(0, 8, out, &actual, single), nubix::VEPU_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < actual; ++i) {
        names.push_back(std::string(nubix::fieldText(out[i].instanceName)) + "#" + std::to_string(out[i].id));
    }
    return names;
}

class Interface : public nubix::RQInterface {
public:
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
};

TEST(VEPUTargetManager, NumbersTargetsAndRefusesKnownNames) {
    TestEngine engine;
    VEPUTargetManager manager(engine);
    Interface a;
    EXPECT_TRUE(manager.registerTarget(record("sys.cpu0"), &a));
    EXPECT_FALSE(manager.registerTarget(record("sys.cpu0"), nullptr));  // refused and freed
    EXPECT_EQ(engine.reports().count("warning", "target already registered"), 1u);
    EXPECT_TRUE(manager.registerTarget(record("sys.uart"), nullptr));
    EXPECT_EQ(listed(manager, false), (std::vector<std::string>{"sys.cpu0#0", "sys.uart#1"}));
    EXPECT_EQ(listed(manager, true), (std::vector<std::string>{"cpu0#0", "uart#1"}));
    EXPECT_EQ(manager.getTargetInfoList()[0].instanceName, std::string("sys.cpu0"));
    EXPECT_EQ(manager.findTarget(0), &a);
    EXPECT_EQ(manager.findTarget(1), nullptr);
    nubix::VEPUTargetInfo_t info;
    EXPECT_EQ(manager.vepuExecPortGetTargetInfo(&a, &info), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(std::string(nubix::fieldText(info.systemName)), "Hexgen:TestSimulation");
    Interface unknown;
    EXPECT_EQ(manager.vepuExecPortGetTargetInfo(&unknown, &info), nubix::VEPU_STATUS_IllegalArgument);

    uint32_t actual = 7;
    EXPECT_EQ(manager.GetTargetInfos(2, 8, &info, &actual, false), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(manager.GetTargetInfos(0, 8, &info, nullptr, false), nubix::VEPU_STATUS_IllegalArgument);
}

TEST(VEPUTargetManager, InitDropsTargetsWithoutInterfaceAndIdsStayUniqueAfterwards) {
    TestEngine engine;
    VEPUTargetManager manager(engine);
    Interface cpu;
    Interface uart;
    Interface late;
    nubix::VEPUTargetInfo_t model;
    nubix::copyToField(model.instanceName, "host.model");
    manager.registerTarget(record("sys.ghost"), nullptr);
    manager.registerTarget(record("sys.cpu"), nullptr);
    manager.registerModelTarget(model, &cpu);
    manager.registerTarget(record("sys.uart"), nullptr);
    const InstanceMap subsystem{{"sys.cpu", &cpu}, {"sys.uart", &uart}, {"host.model", &late}};
    engine.reports().set_verbosity_level(dov_trace_verbosity);
    manager.init({&subsystem});
    EXPECT_EQ(engine.reports().count("trace", "init(): skipping 'sys.ghost'"), 1u);
    EXPECT_EQ(listed(manager, false), (std::vector<std::string>{"sys.cpu#0", "host.model#1", "sys.uart#2"}));
    EXPECT_EQ(manager.findInstance("host.model"), &cpu);  // an existing entry stays

    // A target that goes and one that comes must not share an id with a live one.
    manager.unregisterTarget("sys.cpu");
    EXPECT_EQ(model.id, 1u);
    manager.registerTarget(record("sys.timer"), &late);
    EXPECT_EQ(listed(manager, false), (std::vector<std::string>{"host.model#1", "sys.uart#2", "sys.timer#3"}));
    EXPECT_EQ(manager.findTarget(3), &late);
    EXPECT_EQ(manager.findTarget(0), nullptr);

    // A model-side target whose record the manager owns is listed with the model-side targets as well.
    Interface copy;
    manager.registerTarget(record("host.copy"), &copy, true);
    EXPECT_EQ(manager.getExternalTargets(), (InstanceMap{{"host.copy", &copy}, {"host.model", &cpu}}));
    manager.unregisterTarget("host.copy");

    manager.unregisterTarget("host.model");
    EXPECT_FALSE(manager.isRegistered("host.model"));
    EXPECT_TRUE(manager.getExternalTargets().empty());
    manager.clearTargets();
    EXPECT_TRUE(manager.getTargetInfoList().empty());
}

}  // namespace
}  // namespace dov::test
