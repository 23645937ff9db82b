#include "Framework/Runtime/DependentParameters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Framework/Runtime/ComponentFactory.h"
#include "interfaces/nubix/VEPUEnumerations.h"

namespace dov::runtime {
namespace {

// Describes one clock parameter per core, "core<i>.clock" for i below the target's "cores"; a "cores" value that is
// not a number is a problem.
class CoreClockGenerator : public DependentParameterGenerator {
public:
    void generateParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos, std::ostream& problems,
                                const hx::Params& params, const hx::Params&) override {
        ++calls;
        std::string cores = "2";
        params["cores"].get(cores);
        if (cores.find_first_not_of("0123456789") != std::string::npos || cores.empty()) {
            problems << "cores: not a number: " << cores;
            return;
        }
        for (int i = 0; i < std::stoi(cores); ++i) {
            std::string name = "core" + std::to_string(i) + ".clock";
            infos.emplace_back(0, name.c_str(), nubix::VEPU_PARAM_INT, "clock in Hz", 0, 1, 1000, 100, "");
        }
    }
    bool updateTargetInfo(TargetInfo&, const hx::Params&) override { return false; }
    int calls = 0;
};

class DependentParametersTest : public testing::Test {
protected:
    void SetUp() override {
        cluster.instancePath = "cluster";
        cluster.generator = &generator;
        store.registerPattern("cluster.core$<*>.clock", cluster);
    }
    CoreClockGenerator generator;
    TargetInfo cluster;
    DependentParameters store;
    hx::Params params;
};

TEST_F(DependentParametersTest, GeneratesFullNamesFromTheTargetsOwnParameters) {
    params["cluster.cores"] = "3";
    params["other.cores"] = "9";
    std::ostringstream problems;
    std::vector<nubix::VEPUParameterInfo_t> infos = store.generateAll(params, problems);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_STREQ(infos[0].name, "cluster.core0.clock");
    EXPECT_STREQ(infos[2].name, "cluster.core2.clock");
    EXPECT_TRUE(problems.str().empty());

    EXPECT_TRUE(store.matches("cluster.core17.clock"));
    EXPECT_TRUE(store.matches("cluster.core.clock"));
    EXPECT_FALSE(store.matches("cluster.core1.clocks"));
}

TEST_F(DependentParametersTest, ProblemsOfTheGeneratorGoToTheStreamAndContributeNothing) {
    params["cluster.cores"] = "many";
    std::ostringstream problems;
    EXPECT_TRUE(store.generateAll(params, problems).empty());
    EXPECT_EQ(problems.str(), "cores: not a number: many\n");

    std::unordered_map<std::string, nubix::VEPUParameterInfo_t> infos;
    std::string problem;
    EXPECT_FALSE(store.apply(
        params, infos, [](const std::string&, const std::string&) { return true; }, problem));
    EXPECT_EQ(problem, "cores: not a number: many\n");
    EXPECT_TRUE(infos.empty());
}

TEST_F(DependentParametersTest, StoredValuesReadBackOnlyWhenGeneratedAndValid) {
    std::string value = "unchanged";
    EXPECT_FALSE(store.get("cluster.core0.clock", params, value));  // described, but nothing stored
    store.values()["cluster.core0.clock"] = "500";
    store.values()["cluster.core1.clock"] = "5000";  // out of range
    store.values()["cluster.core5.clock"] = "50";    // matches, but only two cores exist
    EXPECT_TRUE(store.get("cluster.core0.clock", params, value));
    EXPECT_EQ(value, "500");
    value = "unchanged";
    EXPECT_FALSE(store.get("cluster.core1.clock", params, value));
    EXPECT_FALSE(store.get("cluster.core5.clock", params, value));
    EXPECT_EQ(value, "unchanged");
}

TEST_F(DependentParametersTest, ApplyEntersDefaultsThenHandsOnTheStoredValuesOfEveryPass) {
    // A second target whose pattern sorts after the first: a value for it must still be applied after its pass.
    CoreClockGenerator secondGenerator;
    TargetInfo second;
    second.instancePath = "zeta";
    second.generator = &secondGenerator;
    store.registerPattern("zeta.core$<?>.clock", second);
    store.values()["zeta.core1.clock"] = "7";
    store.values()["cluster.core0.clock"] = "8";

    std::unordered_map<std::string, nubix::VEPUParameterInfo_t> infos;
    std::vector<std::pair<std::string, std::string>> applied;
    std::string problem;
    bool allKnown = true;
    auto set = [&](const std::string& name, const std::string& value) {
        allKnown = allKnown && infos.count(name) == 1;
        applied.emplace_back(name, value);
        return true;
    };
    EXPECT_TRUE(store.apply(params, infos, set, problem));
    EXPECT_TRUE(allKnown);
    EXPECT_EQ(infos.size(), 4u);
    EXPECT_EQ(*params.find("zeta.core1.clock"), "100");
    EXPECT_EQ(applied, (std::vector<std::pair<std::string, std::string>>{{"cluster.core0.clock", "8"},
                                                                         {"zeta.core1.clock", "7"}}));

    // The first refused value ends the application.
    applied.clear();
    EXPECT_FALSE(store.apply(
        params, infos,
        [&](const std::string& name, const std::string& value) {
            applied.emplace_back(name, value);
            return false;
        },
        problem));
    EXPECT_EQ(applied.size(), 1u);
}

TEST(DependentParametersEmpty, ApplyWithoutPatternsChangesNothing) {
    DependentParameters store;
    hx::Params params;
    std::unordered_map<std::string, nubix::VEPUParameterInfo_t> infos;
    std::string problem;
    EXPECT_TRUE(store.apply(
        params, infos, [](const std::string&, const std::string&) { return false; }, problem));
    EXPECT_TRUE(params.empty());
    EXPECT_TRUE(infos.empty());
}

}  // namespace
}  // namespace dov::runtime
