#include "trace/HXTraceManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace {

// A component that answers whatever interfaces its registry holds.
struct Component : nubix::RQInterface {
    nubix::RQInterfaceRegistry registry{"component"};
    bool offersRegistry = false;
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        if (!offersRegistry && std::strcmp(name, "nubix.RQInterfaceRegistry") == 0) {
            return nullptr;
        }
        return registry.ObtainInterface(name, minRevision, found);
    }
    void offer(const char* name, uint32_t revision, nubix::RQInterface* face) {
        registry.RegisterInterface(name, revision, face);
    }
};

// A component's own system trace interface with fixed sub-paths.
struct SubSystem : TQX::v1::SystemTraceInterface {
    std::vector<std::pair<const char*, nubix::RQInterface*>> entries;
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t ComponentCount() override { return static_cast<uint32_t>(entries.size()); }
    const char* ComponentPathAt(uint32_t i) override { return entries[i].first; }
    nubix::RQInterface* ComponentTraceByPath(const char*) override { return nullptr; }
    nubix::RQInterface* ComponentTraceAt(uint32_t i) override { return entries[i].second; }
};

struct Dummy : nubix::RQInterface {
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

TEST(HXTraceManager, PathsOrderAndLookups) {
    hx::ComponentTrace x, y, z, ignored;
    Component top, a, ab, mm1, mm2, none;
    SubSystem topSystem, aSystem;
    topSystem.entries = {{"cpu0", &z}, {"", &x}};
    aSystem.entries = {{"b", &y}};
    top.offer("SystemTraceInterface1", 0, &topSystem);
    top.offer("ComponentTraceInterface1", 2, &ignored);  // the system interface wins
    top.offersRegistry = true;
    a.offer("SystemTraceInterface1", 0, &aSystem);
    ab.offer("ComponentTraceInterface1", 2, &x);
    Dummy model1, model2;
    mm1.offer("ModelModelTraceInterface", 0, &model1);
    mm2.offer("ModelModelTraceInterface", 0, &model2);
    std::map<std::string, nubix::RQInterface*> instances = {
        {"top", &top}, {"a", &a}, {"a.b", &ab}, {"m1", &mm1}, {"m2", &mm2}, {"none", &none}, {"null", nullptr}};

    auto manager = std::make_unique<hx::HXTraceManager>(instances);
    ASSERT_EQ(manager->ComponentCount(), 4u);
    EXPECT_STREQ(manager->ComponentPathAt(0), "a.b");
    EXPECT_STREQ(manager->ComponentPathAt(1), "a.b");
    EXPECT_STREQ(manager->ComponentPathAt(2), "top");
    EXPECT_STREQ(manager->ComponentPathAt(3), "top.cpu0");
    EXPECT_EQ(manager->ComponentPathAt(4), nullptr);
    EXPECT_EQ(manager->ComponentTraceByPath("a.b"), &y);  // the first added under that path
    EXPECT_EQ(manager->ComponentTraceByPath("top.cpu0"), &z);
    EXPECT_EQ(manager->ComponentTraceByPath(nullptr), nullptr);
    EXPECT_EQ(manager->ComponentTraceAt(3), &z);

    // Published in the top-level registries, and found through the first one.
    EXPECT_EQ(top.registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), manager.get());
    EXPECT_EQ(top.registry.ObtainInterface("ModelModelTraceInterface", 0, nullptr), &model1);
    EXPECT_EQ(manager->ObtainInterface("ModelModelTraceInterface", 0, nullptr), &model1);

    // Destruction clears the sources' registrations and withdraws the manager.
    hx::EventSource<> source("s", "");
    z.addTraceSource(&source);
    uint32_t counter = 0;
    source.AddCounter32(&counter);
    manager.reset();
    EXPECT_EQ(source.RemoveCounter32(&counter), TQX::v1::TraceStatus::NotFound);
    EXPECT_EQ(top.registry.ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
}

TEST(HXTraceManager, WithoutRegistry) {
    std::map<std::string, nubix::RQInterface*> instances;
    hx::HXTraceManager manager(instances);
    EXPECT_EQ(manager.ComponentCount(), 0u);
    EXPECT_EQ(manager.ComponentTraceAt(0), nullptr);
    uint32_t revision = 7;
    EXPECT_EQ(manager.ObtainInterface("SystemTraceInterface1", 0, &revision), &manager);
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(manager.ObtainInterface("nubix.RQInterface", 0, nullptr), &manager);
    EXPECT_EQ(manager.ObtainInterface("nubix.RQInterface", 1, nullptr), nullptr);
    EXPECT_EQ(manager.ObtainInterface("other", 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(manager.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'SystemTraceInterface1' requested than available (0).\n"
              "You need a newer release of the tool to work with this trace plugin.\n");
}

}  // namespace
