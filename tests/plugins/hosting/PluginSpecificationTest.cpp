#include "plugins/hosting/PluginSpecification.h"

#include <gtest/gtest.h>

#include "interfaces/nubix/VEPUParameterRecords.h"

namespace {

struct SpecCase {
    const char* entry;
    const char* instance;
    const char* path;
    std::map<std::string, std::string> groups;
    const char* error;  // standard error, or "" for none
};

TEST(PluginSpecification, Entries) {
    const SpecCase cases[] = {
        {"|x=1|y|lib/Trace.r2.dll", "Trace.r2", "lib/Trace.r2.dll", {{"x", "1"}, {"y", ""}}, ""},
        {"|a=1||b=2|t=p.so", "t", "p.so", {{"a", "1"}, {"b", "2"}}, ""},
        {"|a=1|b=2|p.so", "p", "p.so", {{"a", "1"}, {"b", "2"}}, ""},
        {"|a=1|a=2|p.so", "p", "p.so", {{"a", "2"}}, ""},
        {"t1=<<internal><InstPrefetch>>", "t1", "<<internal><InstPrefetch>>", {}, ""},
        {"<<internal><InstPrefetch>>", "InstPrefetch", "<<internal><InstPrefetch>>", {}, ""},
        {"|cores=5|<<internal><DataPrefetch>>", "DataPrefetch", "<<internal><DataPrefetch>>", {{"cores", "5"}}, ""},
        {"<<internal><", "", "<<internal><", {}, ""},
        {"|x=1", "x", "1", {}, "Error: Mismatched '|' in env_vars[i] at 'x=1'\n"},
        {"|", "", "", {}, "Error: Mismatched '|' in env_vars[i] at ''\n"},
        {"", "", "", {}, ""},
        {"dir\\sub:name.v1.dll", "name.v1", "dir\\sub:name.v1.dll", {}, ""},
        {"noext", "noext", "noext", {}, ""},
        {" a = b ", " a ", " b ", {}, ""},
    };
    for (const SpecCase& c : cases) {
        testing::internal::CaptureStderr();
        hx::PluginSpecification spec = hx::parsePluginSpecification(c.entry);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error) << c.entry;
        EXPECT_EQ(spec.instanceName, c.instance) << c.entry;
        EXPECT_EQ(spec.path, c.path) << c.entry;
        std::map<std::string, std::string> groups(spec.groups.begin(), spec.groups.end());
        EXPECT_EQ(groups, c.groups) << c.entry;
    }
}

TEST(PluginSpecification, Lists) {
    using List = std::vector<std::string_view>;
    EXPECT_EQ(hx::splitPluginList(""), List{});
    EXPECT_EQ(hx::splitPluginList("a.dll;"), (List{"a.dll", ""}));
    EXPECT_EQ(hx::splitPluginList("a;;b"), (List{"a", "", "b"}));
}

TEST(PluginSpecification, ShortNames) {
    EXPECT_EQ(hx::shortParameterName("mytrace", "TRACE.mytrace.enable"), "enable");
    EXPECT_EQ(hx::shortParameterName("vole", "PLATFORM.level"), "level");
    EXPECT_EQ(hx::shortParameterName("x", "plain"), "");
}

TEST(PluginSpecification, GroupValues) {
    struct Case {
        uint32_t type;
        const char* text;
        int64_t intValue;
        const char* stringValue;
    } cases[] = {
        {2, "false", 0, ""}, {2, "True", 1, ""}, {2, "", 1, ""},       {2, "yes", 0, ""},       {2, "0x10", 16, ""},
        {3, "0x10", 16, ""}, {3, "010", 8, ""},  {3, "12abc", 12, ""}, {1, "text", 99, "text"},
    };
    for (const Case& c : cases) {
        hx::Params groups;
        groups["p"] = c.text;
        groups["other"] = "1";
        nubix::VEPUParameterValue_t value;
        value.intValue = 99;
        hx::applyParameterGroupValue("p", c.type, groups, value);
        EXPECT_EQ(value.intValue, c.intValue) << c.text;
        EXPECT_STREQ(value.stringValue, c.stringValue) << c.text;
        EXPECT_FALSE(groups.has("p"));
        EXPECT_TRUE(groups.has("other"));
    }
    hx::Params groups;
    groups["p"] = std::string(2000, 's');
    nubix::VEPUParameterValue_t value;
    hx::applyParameterGroupValue("p", 1, groups, value);
    EXPECT_EQ(std::string(value.stringValue), std::string(1023, 's'));

    groups["p"] = "1";
    testing::internal::CaptureStderr();
    hx::applyParameterGroupValue("p", 7, groups, value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Internal Error: unknown vepu param type 0x7\n");
    EXPECT_FALSE(groups.has("p"));
}

}  // namespace
