/*
 * Checks how the engine's registries and interfaces find one another, and when their entries come
 * and go. The first tests use a context and a component registry without an engine. The later ones
 * build an engine on a test host, start from its context and follow interface requests from one
 * object to the next, or run the simulation through to its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationContext.h"
#include "Framework/Engine/SimulationEngine.h"
#include "TestHost.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "support/plugin/ParameterAdapter.h"
#include "support/process/SingletonRegistry.h"

namespace {

// A component that answers no request; the tests need just its address to tell entries apart.
struct Face : nubix::RQInterface {
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

// Collects the names in the order of the visit, so that both the selection and the order can be
// compared.
struct Names : hx::ComponentRegistry::Visitor {
    std::vector<std::string> names;
    void visit(const char* name, nubix::RQInterface*) override { names.emplace_back(name); }
};

TEST(SimulationContext, TheGlobalRegistryAnswersTheComponentRegistry) {
    dov::SimulationContext context;
    nubix::RQInterface* global = context.getGlobalInterface();
    // Starts at a value other than the expected 0, which proves that the call wrote it.
    uint32_t revision = 99;
    EXPECT_EQ(global->ObtainInterface("hx.ComponentRegistry", 0, &revision),
              static_cast<nubix::RQInterface*>(&context.componentRegistry()));
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(global->ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), global);
    // Lookups on the component registry go to its parent, which does not hold the components' own faces.
    EXPECT_EQ(context.componentRegistry().ObtainInterface("nubix.VEPUSimulation2", 0, nullptr), nullptr);
    EXPECT_EQ(context.getSimulationEngine(), nullptr);
}

TEST(SimpleComponentRegistry, EntriesAreReplacedDisabledAndCounted) {
    hx::SimpleComponentRegistry registry(nullptr);
    Face first;
    Face second;
    registry.registerComponent("scheduler", &first);
    registry.registerComponent("b", &first);
    // A null name or a null component is ignored without an entry; the lookup of "ignored" below
    // confirms the second case.
    registry.registerComponent(nullptr, &first);
    registry.registerComponent("ignored", nullptr);
    EXPECT_EQ(registry.addToComponentCount("scheduler", 5), 5u);
    registry.disableComponent("scheduler");
    registry.registerComponent("scheduler", &second);  // replaces: enabled again, count 0
    EXPECT_EQ(registry.findComponent("scheduler"), &second);
    // Also proves that the replacement cleared the count: had the earlier 5 remained, the sum
    // would wrap to 4.
    EXPECT_EQ(registry.addToComponentCount("scheduler", 0xFFFFFFFFu), 0xFFFFFFFFu);
    // 0xFFFFFFFF + 2 is 0x100000001, of which the low 32 bits are 1.
    EXPECT_EQ(registry.addToComponentCount("scheduler", 2), 1u);  // wraps at 32 bits
    // Counting on an unknown name gives 0 and creates no entry, as the next lookup shows.
    EXPECT_EQ(registry.addToComponentCount("missing", 2), 0u);
    EXPECT_EQ(registry.findComponent("missing"), nullptr);
    EXPECT_EQ(registry.findComponent("ignored"), nullptr);

    registry.disableComponent("b");
    // Disabling hides a component from visits but not from a lookup by name.
    EXPECT_EQ(registry.findComponent("b"), &first);
    registry.registerComponent("a", &first);
    Names visited;
    registry.visitComponents(&visited);
    registry.visitComponents(nullptr);
    // The visit goes by name, not by order of registration: "scheduler" was entered before "a".
    // The disabled "b" is left out.
    EXPECT_EQ(visited.names, (std::vector<std::string>{"a", "scheduler"}));

    registry.unregisterComponent("a");
    registry.unregisterComponent(nullptr);
    EXPECT_EQ(registry.findComponent("a"), nullptr);
    EXPECT_EQ(registry.findComponent(nullptr), nullptr);

    // Without a parent it answers only for itself, at revision 0.
    EXPECT_EQ(registry.ObtainInterface("hx.ComponentRegistry", 0, nullptr), &registry);
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterface", 0, nullptr), &registry);
    EXPECT_EQ(registry.ObtainInterface("hx.ComponentRegistry", 1, nullptr), nullptr);
    EXPECT_EQ(registry.ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), nullptr);
}

}  // namespace

namespace {

// Every face of the engine leads to the others, to the checkpoint participant and to the Kova global instance.
TEST(EngineFaces, EachFaceAnswersFromTheSimulationRegistry) {
    enginetest::TestHost host;
    dov::SimulationEngine engine("sim", &host);
    nubix::RQInterface* registry = engine.context().componentRegistry().findComponent("vepuSimulation");
    auto* simulation = nubix::obtain<nubix::VEPUSimulation>(registry);
    auto* broker = nubix::obtain<nubix::VEPUBroker>(registry);
    ASSERT_NE(simulation, nullptr);
    ASSERT_NE(broker, nullptr);
    // Asked in both directions, each interface has to lead to the very object that the registry
    // gave, not to a second one.
    EXPECT_EQ(nubix::obtain<nubix::VEPUBroker>(simulation), broker);
    EXPECT_EQ(nubix::obtain<nubix::VEPUSimulation>(broker), simulation);
    EXPECT_NE(simulation->ObtainInterface("CheckpointInterface0", 0, nullptr), nullptr);

    auto* kova = nubix::obtain<hx::RQKovaInterface>(engine.context().getGlobalInterface());
    ASSERT_NE(kova, nullptr);
    EXPECT_EQ(nubix::obtain<hx::RQKovaInterface>(simulation), kova);
    // The cast brings both sides to the same interface type, so that the same base address is
    // compared.
    EXPECT_EQ(kova->getKovaConnectionInterface(),
              static_cast<kova::r0main::KovaConnectionInterface*>(&engine.kova()->global()));
    EXPECT_EQ(hx::getKovaInterface(broker), kova->getKovaConnectionInterface());

    // The simulation's operations reach the debug layer: no target is known before elaboration.
    uint32_t count = 7;
    nubix::VEPUTargetInfo_t info;
    EXPECT_EQ(simulation->GetTargetInfos(0, 1, &info, &count), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(count, 0u);
}

TEST(SingletonRegistry, TheEndOfTheSimulationReleasesTheSimulationsRegistry) {
    enginetest::TestHost host;
    dov::SimulationEngine engine("sim", &host);
    // The request itself puts the singleton registry among the context's components, where the
    // next lookups find it.
    hx::Registry* registry = hx::obtainSingletonRegistry(&engine.context());
    ASSERT_NE(registry, nullptr);
    hx::ComponentRegistry& components = engine.context().componentRegistry();
    EXPECT_NE(components.findComponent("SingletonRegistry"), nullptr);
    // The engine is taken through connect, init and reset before end, whose effect on the registry
    // is what the test is about.
    engine.connect(nullptr);
    engine.init();
    engine.reset(nullptr);
    engine.end();
    // The registry left the component registry as it was deleted.
    EXPECT_EQ(components.findComponent("SingletonRegistry"), nullptr);
}

}  // namespace
