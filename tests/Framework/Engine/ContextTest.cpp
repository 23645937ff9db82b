#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Engine/SimulationContext.h"

namespace {

struct Face : nubix::RQInterface {
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

struct Names : hx::ComponentRegistry::Visitor {
    std::vector<std::string> names;
    void visit(const char* name, nubix::RQInterface*) override { names.emplace_back(name); }
};

TEST(SimulationContext, TheGlobalRegistryAnswersTheComponentRegistry) {
    dov::SimulationContext context;
    nubix::RQInterface* global = context.getGlobalInterface();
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
    registry.registerComponent(nullptr, &first);
    registry.registerComponent("ignored", nullptr);
    EXPECT_EQ(registry.addToComponentCount("scheduler", 5), 5u);
    registry.disableComponent("scheduler");
    registry.registerComponent("scheduler", &second);  // replaces: enabled again, count 0
    EXPECT_EQ(registry.findComponent("scheduler"), &second);
    EXPECT_EQ(registry.addToComponentCount("scheduler", 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(registry.addToComponentCount("scheduler", 2), 1u);  // wraps at 32 bits
    EXPECT_EQ(registry.addToComponentCount("missing", 2), 0u);
    EXPECT_EQ(registry.findComponent("missing"), nullptr);
    EXPECT_EQ(registry.findComponent("ignored"), nullptr);

    registry.disableComponent("b");
    EXPECT_EQ(registry.findComponent("b"), &first);
    registry.registerComponent("a", &first);
    Names visited;
    registry.visitComponents(&visited);
    registry.visitComponents(nullptr);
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
