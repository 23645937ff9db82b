/*
 * Follows the parameters of a small subsystem through its life: defaults from the target
 * descriptions, values set as text before configuration, and values exchanged with model instances
 * after the reset. The fixture registers two targets under sys and records instance lookups and
 * complaints, so a test can tell whether an answer came from the store or from a model. A
 * generator adds parameters whose number depends on another parameter. Order matters:
 * markConfigured ends init-time changes, and markReset switches run-time parameters over to the
 * instances.
 */
#include "Framework/Runtime/SubsystemParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Runtime/ComponentFactory.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUReturn.h"

namespace dov::runtime {
namespace {

using nubix::VEPUParameterInfo_t;

// A model instance whose parameters live in a map by id.
class ModelInstance : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, "nubix.VEPU2") == 0 ? this : nullptr;
    }
    // An id that was never set reads as 0, since operator[] adds it to the map. Bools are answered
    // through intValue too.
    nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t count, uint32_t* read,
                                               nubix::VEPUParameterValue_t* values) override {
        for (uint32_t i = 0; i < count; ++i) {
            values[i].intValue = model[values[i].parameterID];
        }
        *read = count;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t count, const nubix::VEPUParameterValue_t* values,
                                          nubix::VEPUFactoryErrorMessage_t*) override {
        for (uint32_t i = 0; i < count; ++i) {
            model[values[i].parameterID] = values[i].intValue;
            // Counts values, not calls, so a count of 0 proves that nothing reached the model.
            ++sets;
        }
        return nubix::VEPU_STATUS_OK;
    }
    std::map<uint32_t, int64_t> model;
    int sets = 0;
};

// Dependent parameters "lane<i>.width" for i below the target's "lanes".
class LaneGenerator : public DependentParameterGenerator {
public:
    // Names are relative to the target: lanes and lane0.width here are core.lanes and
    // core.lane0.width outside. With lanes at 2 it describes lane0 and lane1, with ids 100 and
    // 101, range 1..64 and default 8.
    void generateParameterInfos(std::vector<VEPUParameterInfo_t>& infos, std::ostream&, const hx::Params& params,
                                const hx::Params&) override {
        std::string lanes = "0";
        params["lanes"].get(lanes);
        for (int i = 0; i < std::stoi(lanes); ++i) {
            std::string name = "lane" + std::to_string(i) + ".width";
            infos.emplace_back(100 + i, name.c_str(), nubix::VEPU_PARAM_INT, "lane width", 0, 1, 64, 8, "");
        }
    }
    bool updateTargetInfo(TargetInfo&, const hx::Params&) override { return false; }
};

class SubsystemParametersTest : public testing::Test {
protected:
    SubsystemParametersTest()
        : parameters("sys", {[this](const std::string& key) -> nubix::RQInterface* {
                                 // Recorded before the search, so a key shows up even if no
                                 // instance answers to it.
                                 lookups.push_back(key);
                                 auto found = instances.find(key);
                                 return found != instances.end() ? found->second : nullptr;
                             },
                             [this](const char* id, const std::string& text) {
                                 warnings.push_back(std::string(id) + ": " + text);
                             },
                             [](const std::string&) {},
                             [this](const char* id, const std::string& text) {
                                 warnings.push_back(std::string("fatal ") + id + ": " + text);
                             }}) {
        // No instancePath is set for top, so trace carries no prefix and belongs to the instance
        // sys itself. The targets point into the storage of the two vectors, which therefore must
        // not grow afterwards.
        top.parameterCount = static_cast<uint32_t>(topInfos.size());
        top.parameters = topInfos.data();
        core.instancePath = "core";
        core.parameterCount = static_cast<uint32_t>(coreInfos.size());
        core.parameters = coreInfos.data();
        core.generator = &generator;
        parameters.addTarget(top);
        parameters.addTarget(core);
        instances["sys"] = &topInstance;
        instances["sys.core"] = &coreInstance;
    }

    std::vector<VEPUParameterInfo_t> topInfos = {
        {1, "trace", nubix::VEPU_PARAM_BOOL, "tracing", 1, 0, 1, 1, ""},
    };
    // The description "null" keeps level out of queries, lanes decides how many parameters the
    // generator adds, and the pattern in the last entry is what makes the generator necessary.
    std::vector<VEPUParameterInfo_t> coreInfos = {
        {2, "mask", nubix::VEPU_PARAM_INT, "mask", 0, 0, -1, -1, ""},
        {3, "offset", nubix::VEPU_PARAM_INT, "offset", 0, -10, 10, -1, ""},
        {4, "level", nubix::VEPU_PARAM_INT, "null", 0, 0, 255, 3, ""},
        {5, "clock", nubix::VEPU_PARAM_INT, "clock", 1, 1, 1000, 100, ""},
        {6, "broken", nubix::VEPU_PARAM_INVALID, "no type", 0, 0, 0, 0, ""},
        {7, "lanes", nubix::VEPU_PARAM_INT, "lanes", 0, 0, 8, 2, ""},
        {8, "lane$<*>.width", nubix::VEPU_PARAM_INT, "pattern", 0, 0, 0, 0, ""},
    };
    TargetInfo top;
    TargetInfo core;
    LaneGenerator generator;
    ModelInstance topInstance;
    ModelInstance coreInstance;
    std::map<std::string, nubix::RQInterface*> instances;
    std::vector<std::string> lookups;
    std::vector<std::string> warnings;
    // Declared last, so it is built after the containers its callbacks use and destroyed before
    // them.
    SubsystemParameters parameters;
};

TEST_F(SubsystemParametersTest, DefaultsStartAsDecimalTextsByTheirRange) {
    // The range decides the sign. A default of -1 with a minimum of 0 is read as unsigned and
    // becomes 2^64 - 1, while offset, with the same default but a minimum of -10, stays -1.
    EXPECT_EQ(*parameters.params().find("core.mask"), "18446744073709551615");
    EXPECT_EQ(*parameters.params().find("core.offset"), "-1");
    EXPECT_EQ(*parameters.params().find("trace"), "1");
    // An invalid type and a pattern get no stored value, and setting the invalid one is reported
    // like an unknown name.
    EXPECT_FALSE(parameters.params().has("core.broken"));
    EXPECT_FALSE(parameters.params().has("core.lane$<*>.width"));
    EXPECT_FALSE(parameters.setParameter("core.broken", "1", true));
    EXPECT_EQ(warnings, std::vector<std::string>{"parameter error: 'core.broken': parameter not found"});
}

TEST_F(SubsystemParametersTest, InitTimeValuesAreCheckedAndRefusedOnceConfigured) {
    EXPECT_FALSE(parameters.setParameter("core.level", "300", true));
    EXPECT_EQ(warnings, std::vector<std::string>{"parameter error: 'core.level': value is out of range: '300'"});
    // The text is kept as written, so it reads back as 0x10 and not as 16.
    EXPECT_TRUE(parameters.setParameter("core.level", "0x10", true));
    std::string value;
    EXPECT_TRUE(parameters.getParameter("core.level", value));
    EXPECT_EQ(value, "0x10");

    parameters.markConfigured();
    warnings.clear();
    EXPECT_FALSE(parameters.setParameter("core.level", "5", true));
    // lane0.width has not been generated yet, but it is refused as an init-time parameter all the
    // same.
    EXPECT_FALSE(parameters.setParameter("core.lane0.width", "5", true));
    EXPECT_EQ(warnings, (std::vector<std::string>{"parameter error: 'core.level': cannot set init-time parameter",
                                                  "parameter error: 'core.lane0.width': cannot set init-time "
                                                  "parameter"}));
    EXPECT_TRUE(parameters.getParameter("core.level", value));
    EXPECT_EQ(value, "0x10");
}

TEST_F(SubsystemParametersTest, RunTimeValuesGoToTheOwningInstanceAfterTheReset) {
    std::string value;
    EXPECT_TRUE(parameters.getParameter("core.clock", value));
    EXPECT_EQ(value, "100");
    // Before configuration even a run-time parameter is answered from the store, without a lookup.
    EXPECT_TRUE(lookups.empty());

    parameters.markConfigured();
    EXPECT_TRUE(parameters.setParameter("core.clock", "250", true));  // after configure, before the reset
    EXPECT_EQ(coreInstance.sets, 0);
    // The stored 250 is handed to the model at this point; the set above succeeded without
    // touching it.
    parameters.markReset();
    EXPECT_EQ(coreInstance.model[5], 250);

    // From here on the model is the authority: a value it changed itself is what a read returns.
    coreInstance.model[5] = 400;
    EXPECT_TRUE(parameters.getParameter("core.clock", value));
    EXPECT_EQ(value, "400");
    EXPECT_TRUE(parameters.setParameter("core.clock", "7", true));
    EXPECT_EQ(coreInstance.model[5], 7);
    // 2000 exceeds the maximum of 1000 and is stopped before it reaches the model.
    EXPECT_FALSE(parameters.setParameter("core.clock", "2000", true));
    EXPECT_EQ(coreInstance.model[5], 7);

    topInstance.model[1] = 0;
    // A bool read from a model becomes the word false, whereas its stored default was the text 1.
    EXPECT_TRUE(parameters.getParameter("trace", value));
    EXPECT_EQ(value, "false");
    EXPECT_EQ(lookups.back(), "sys");

    instances.clear();
    warnings.clear();
    EXPECT_FALSE(parameters.getParameter("core.clock", value));
    EXPECT_EQ(warnings, std::vector<std::string>{"target instance not found: 'sys.core.clock'"});
    // The owner is the name without its last part, placed below sys. The lookup is recorded
    // although no instance is left to find.
    parameters.getVepuForParameter("a.b.c");
    EXPECT_EQ(lookups.back(), "sys.a.b");
}

TEST_F(SubsystemParametersTest, DependentValuesWaitForTheirDescriptions) {
    // No lane is described yet, but the name fits the pattern, so the value is kept for later. The
    // same call with false as its last argument is refused.
    EXPECT_TRUE(parameters.setParameter("core.lane1.width", "32", true));
    EXPECT_FALSE(parameters.setParameter("core.lane1.width", "32", false));
    std::string value;
    EXPECT_TRUE(parameters.getParameter("core.lane1.width", value));
    EXPECT_EQ(value, "32");

    // The list includes the dependent parameters for lanes = 2: lane0 has its default, lane1 the
    // waiting 32, and there is no lane2.
    std::map<std::string, std::string> list = parameters.getParameterList();
    EXPECT_EQ(list["core.lane0.width"], "8");
    EXPECT_EQ(list["core.lane1.width"], "32");
    EXPECT_EQ(list.count("core.lane2.width"), 0u);
    EXPECT_EQ(list["core.level"], "3");

    std::vector<VEPUParameterInfo_t> infos;
    std::ostringstream problems;
    // The overrides hold for this query alone, and lanes = 3 brings in lane2. Bad overrides do not
    // abort it: the unknown name and the 99 above the maximum of 10 each get a line in problems.
    parameters.queryParameterInfos({{"core.lanes", "3"}, {"core.nothing", "1"}, {"core.offset", "99"}}, infos,
                                   problems);
    std::vector<std::string> names;
    for (const VEPUParameterInfo_t& info : infos) {
        names.emplace_back(info.name);
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "core.lane2.width"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "core.level"), 0);  // described as "null"
    EXPECT_EQ(std::count(names.begin(), names.end(), "core.mask"), 1);
    EXPECT_EQ(problems.str(), "static parameter not found: core.nothing\n"
                              "static parameter: core.offset: value is out of range'99'\n");
    EXPECT_FALSE(parameters.params().has("core.lane0.width"));  // the query changed nothing

    // This call puts dependent values into the store: lane0 gets its default, and lane1 has the 32
    // that was set before it was described.
    EXPECT_TRUE(parameters.updateDependentParameters());
    EXPECT_EQ(*parameters.params().find("core.lane0.width"), "8");
    EXPECT_EQ(*parameters.params().find("core.lane1.width"), "32");
}

TEST(SubsystemParametersPatterns, APatternWithoutGeneratorIsAFatalModelFault) {
    std::vector<std::string> fatals;
    // The fatal callback only records and returns, so addTarget carries on after the report and
    // must leave no dependent parameters behind.
    SubsystemParameters parameters(
        "sys",
        {[](const std::string&) { return nullptr; }, [](const char*, const std::string&) {}, [](const std::string&) {},
         [&](const char* id, const std::string& text) { fatals.push_back(std::string(id) + ": " + text); }});
    VEPUParameterInfo_t pattern(1, "x$<*>", nubix::VEPU_PARAM_INT, "", 0, 0, 1, 0, "");
    TargetInfo target;
    target.parameterCount = 1;
    // A single object serves as an array of one, which is why parameterCount is 1.
    target.parameters = &pattern;
    parameters.addTarget(target);
    EXPECT_EQ(fatals, std::vector<std::string>{"internal error: a TargetInfo with a wildcard parameter must have an "
                                               "associated dependent parameter generator."});
    EXPECT_TRUE(parameters.dependent().empty());
}

}  // namespace
}  // namespace dov::runtime
