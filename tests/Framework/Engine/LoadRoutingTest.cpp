/*
 * Checks which receivers the engine picks for a program or data load from the name pattern it is
 * given. Two subsystems and two model-side targets append a line to one shared vector for each
 * load they are handed, so a single comparison covers who was called, with what, and in which
 * order. Loads that find no receiver or are turned down by one show up as warnings at the test
 * host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"

namespace {

using dov::SimulationEngine;
using enginetest::TestHost;

// A subsystem with a software-executing target that notes the loads it is handed.
class LoadingSubsystem : public enginetest::ProcessorSubsystem {
public:
    LoadingSubsystem(std::string name, std::vector<std::string>* loads)
        : ProcessorSubsystem(nullptr), m_name(std::move(name)), m_loads(loads) {}
    std::string getName() const override { return m_name; }
    void loadApplication(const std::string& pattern, const std::string& file) override {
        // The pattern stands between two spaces, so an empty one leaves both of them, as in the
        // expected "sys app  f".
        m_loads->push_back(m_name + " app " + pattern + " " + file);
    }
    void loadData(const std::string& pattern, const std::string& file, const std::string& address) override {
        m_loads->push_back(m_name + " data " + pattern + " " + file + " " + address);
    }

private:
    std::string m_name;
    std::vector<std::string>* m_loads;
};

// Both name and loads must be set before the first load, because the loads pointer has no initial
// value.
struct LoadableTarget : nubix::UnsupportedVEPU {
    std::string name;
    std::vector<std::string>* loads;
    nubix::RQInterface* ObtainInterface(const char* face, uint32_t, uint32_t*) override {
        return std::strcmp(face, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUExecLoadApplication(const char* file, bool data, bool verbose, const char*) override {
        loads->push_back(name + " loads " + file + (data ? " data" : "") + (verbose ? " verbose" : ""));
        // "model.b" notes the load and then fails, which gives the warning path something to
        // report.
        return name == "model.b" ? nubix::VEPU_STATUS_GeneralError : nubix::VEPU_STATUS_OK;
    }
};

TEST(LoadRouting, PatternsReachTheSubsystemsAndModelTargetsTheyName) {
    std::vector<std::string> loads;
    TestHost host;
    SimulationEngine engine("sim", &host);
    LoadingSubsystem sys("sys", &loads);
    LoadingSubsystem system("system", &loads);
    LoadableTarget a;
    a.name = "model.a";
    a.loads = &loads;
    LoadableTarget b;
    b.name = "model.b";
    b.loads = &loads;
    nubix::VEPUTargetInfo_t recordA;
    nubix::copyToField(recordA.instanceName, "model.a");
    nubix::VEPUTargetInfo_t recordB;
    nubix::copyToField(recordB.instanceName, "model.b");
    engine.debugLayer().targetManager().registerModelTarget(recordA, &a);
    engine.debugLayer().targetManager().registerModelTarget(recordB, &b);

    // The two model targets are already registered at this point, but a load for all cores does
    // not reach them.
    engine.loadApplicationAll("early.elf");  // no core yet: only a warning
    EXPECT_EQ(host.reports().count("warning", "'early.elf': no instance found to load application"), 1u);
    EXPECT_TRUE(loads.empty());

    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    engine.registerSubsystem(&system);
    testing::internal::GetCapturedStdout();
    struct Case {
        const char* pattern;
        std::vector<std::string> loads;
    };
    // The part before the first dot selects subsystems and the rest is passed on: "*.cpu*" hands
    // "cpu*" to both. "sys" leaves an empty rest and does not match "system". The plain "*"
    // reaches the subsystems but no model target, and "model.*" loads model.a alone.
    const Case cases[] = {
        {"*", {"sys app * f", "system app * f"}},
        {"*.*", {"sys app * f", "system app * f"}},
        {"*.cpu*", {"sys app cpu* f", "system app cpu* f"}},
        {"sys", {"sys app  f"}},
        {"sys.core", {"sys app core f"}},
        {"system.cpu", {"system app cpu f"}},
        {"model.*", {"model.a loads f data"}},
        {"model.b", {"model.b loads f data"}},
        {"[unclosed", {}},
    };
    for (const Case& c : cases) {
        loads.clear();
        engine.loadApplication(c.pattern, "f");
        EXPECT_EQ(loads, c.loads) << c.pattern;
    }
    // One warning over the whole table, because only the "model.b" row gets as far as that target.
    EXPECT_EQ(host.reports().count("warning", "'f': target instance 'model.b' returned error 1"), 1u);
    EXPECT_EQ(host.reports().count("warning", "'f': target instance not found: '[unclosed'"), 1u);

    loads.clear();
    engine.loadData("sys.mem", "d.bin", "0x100");
    engine.loadData("*", "d.bin", "0");
    // Data loads go to subsystems only: model.a is registered, yet it counts as not found.
    engine.loadData("model.a", "d.bin", "0");
    EXPECT_EQ(loads,
              (std::vector<std::string>{"sys data mem d.bin 0x100", "sys data * d.bin 0", "system data * d.bin 0"}));
    EXPECT_EQ(host.reports().count("warning", "'d.bin': target instance not found: 'model.a'"), 1u);
    // The targets are declared after the engine and so are destroyed before it. Taking them out
    // here keeps the engine from holding pointers to dead objects.
    engine.debugLayer().targetManager().unregisterTarget("model.a");
    engine.debugLayer().targetManager().unregisterTarget("model.b");
}

}  // namespace
