#include "support/process/ComponentLookup.h"

#include <gtest/gtest.h>

#include <string>

#include "interfaces/FakeComponentRegistry.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"
#include "support/process/SingletonRegistry.h"

namespace {

// An interface object that answers exactly one name, at revision 2.
class Face : public nubix::RQInterface {
public:
    explicit Face(const char* name) : name_(name) {}
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        if (name_ != name || minRevision > 2) {
            return nullptr;
        }
        if (revisionFound != nullptr) {
            *revisionFound = 2;
        }
        return this;
    }

private:
    std::string name_;
};

using Registry = dovtest::FakeComponentRegistry;

TEST(ComponentLookup, FindsTheInterfaceOrSaysWhyNot) {
    Registry registry;
    Face cpu("cpu.Interface");
    registry.registerComponent("cpu", &cpu);
    Face notARegistry("other");

    uint32_t revision = 0;
    std::string error;
    EXPECT_EQ(hx::obtainComponentInterface(&registry, "cpu", "cpu.Interface", 1, &revision, &error), &cpu);
    EXPECT_EQ(revision, 2U);

    struct Case {
        nubix::RQInterface* registry;
        const char* component;
        const char* interface;
        uint32_t revision;
        const char* error;
    };
    const Case cases[] = {
        {nullptr, "cpu", "cpu.Interface", 0, "componentRegistryInterface pointer may not be NULL"},
        {&registry, nullptr, "cpu.Interface", 0, "componentName pointer may not be NULL"},
        {&registry, "cpu", nullptr, 0, "ifName pointer may not be NULL"},
        {&notARegistry, "cpu", "cpu.Interface", 0, "ComponentRegistry interface not found"},
        {&registry, "gpu", "cpu.Interface", 0, "component not found in component registry"},
        {&registry, "cpu", "cpu.Other", 0, "interface not found"},
        {&registry, "cpu", "cpu.Interface", 3, "interface not found"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_EQ(hx::obtainComponentInterface(c.registry, c.component, c.interface, c.revision, nullptr, &error),
                  nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(hx::obtainComponentInterface(c.registry, c.component, c.interface, c.revision, nullptr, nullptr),
                  nullptr);
    }
    EXPECT_EQ(hx::getParameterFilter(), nullptr);
}

// A simulation context whose global interface registry is a component registry.
class Context : public hx::SimulationContext {
public:
    hx::ComponentWithPorts* getSimulationEngine() override { return nullptr; }
    nubix::RQInterface* getGlobalInterface() override { return global; }
    nubix::RQInterface* global = nullptr;
};

TEST(SingletonRegistry, CreatedOnDemandAndDeletedWithItsLastReference) {
    Registry components;
    Context context;
    EXPECT_EQ(hx::obtainSingletonRegistry(&context), nullptr);
    hx::releaseSingletonRegistry(&context);  // nothing to release, and no crash
    Face notARegistry("other");
    context.global = &notARegistry;
    EXPECT_EQ(hx::obtainSingletonRegistry(&context), nullptr);

    context.global = &components;
    hx::Registry* registry = hx::obtainSingletonRegistry(&context);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(hx::obtainSingletonRegistry(&context), registry);
    EXPECT_EQ(components.findComponent("SingletonRegistry"), registry);
    uint32_t revision = 9;
    EXPECT_EQ(registry->ObtainInterface("hx.SingletonRegistry", 0, &revision), registry);
    EXPECT_EQ(revision, 0U);
    EXPECT_NE(registry->ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), nullptr);

    // Holders that the registry owns are released once; borrowed ones are left alone.
    struct CountingHolder : hx::Registry::Holder {
        explicit CountingHolder(int& releases) : releases_(releases) {}
        void release() override { ++releases_; }
        int& releases_;
    };
    int owned = 0;
    int borrowed = 0;
    CountingHolder borrowedHolder(borrowed);
    registry->setEntry("owned", {&owned, 0, new CountingHolder(owned)});
    registry->setEntry("borrowed", {&borrowed, 1, &borrowedHolder});
    EXPECT_EQ(registry->getEntry("owned").value, &owned);

    registry->addReference();
    hx::releaseSingletonRegistry(&context);
    EXPECT_EQ(components.findComponent("SingletonRegistry"), registry);
    hx::releaseSingletonRegistry(&context);
    EXPECT_EQ(components.findComponent("SingletonRegistry"), nullptr);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(borrowed, 0);

    // Releasing where none exists creates one and deletes it at once.
    hx::releaseSingletonRegistry(&context);
    EXPECT_EQ(components.findComponent("SingletonRegistry"), nullptr);
}

}  // namespace
