#include "support/util/Params.h"

#include <gtest/gtest.h>

#include <string>

namespace {

hx::Params paramsOf(std::initializer_list<std::pair<const char*, const char*>> entries) {
    hx::Params params;
    for (const auto& [name, value] : entries) {
        params[name] = value;
    }
    return params;
}

TEST(Params, ElementsReadAndWrite) {
    hx::Params params;
    std::string value = "unchanged";
    EXPECT_FALSE(params["x"].get(value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(params.empty());  // indexing adds nothing

    params["s"] = std::string("text");
    params["s"] = "replaced";
    params["neg"] = int64_t{-5};
    params["max"] = UINT64_MAX;
    params["int"] = 7;
    hx::Params::set(params, "set", "v");
    EXPECT_TRUE(params["s"].get(value));
    EXPECT_EQ(value, "replaced");
    EXPECT_EQ(*params.find("neg"), "-5");
    EXPECT_EQ(*params.find("max"), "18446744073709551615");
    EXPECT_EQ(*params.find("int"), "7");
    EXPECT_EQ(params.find("absent"), nullptr);

    const hx::Params copy = params;
    params.findOrInsert("new") = "n";
    EXPECT_TRUE(params.erase("s"));
    EXPECT_FALSE(params.erase("s"));
    EXPECT_TRUE(copy["s"].get(value));
    EXPECT_FALSE(copy.has("new"));
    EXPECT_EQ(copy.begin()->first, "int");
}

TEST(Params, ExtractInstanceParams) {
    const hx::Params all = paramsOf({{"sys.cpu0.freq", "1"},
                                     {"sys.cpu0.l1.size", "4"},
                                     {"sys.mode", "2"},
                                     {"sys.gpu.freq", "3"},
                                     {"top", "5"},
                                     {"sys", "6"},
                                     {"sys.cpu0", "7"},
                                     {"sys.cpu0x", "8"},
                                     {"sys.c.x", "9"},
                                     {"sys.cpu1.x", "10"},
                                     {".lead", "11"}});
    EXPECT_EQ(hx::extractInstanceParams(all, "sys.cpu0", false),
              paramsOf({{"freq", "1"}, {"l1.size", "4"}, {"mode", "2"}}));
    EXPECT_EQ(hx::extractInstanceParams(all, "sys.cpu0", true),
              paramsOf({{"freq", "1"}, {"l1.size", "4"}, {"mode", "2"}, {"top", "5"}}));
    // sys.cpu1.x shares "sys.cpu1" with the path but is no setting of sys.cpu10.
    EXPECT_EQ(hx::extractInstanceParams(all, "sys.cpu10", false),
              paramsOf({{"cpu0", "7"}, {"cpu0x", "8"}, {"mode", "2"}}));
    EXPECT_EQ(hx::extractInstanceParams(all, "", false), paramsOf({{"lead", "11"}}));
    EXPECT_EQ(hx::extractInstanceParams(all, "", true), paramsOf({{"lead", "11"}, {"sys", "6"}, {"top", "5"}}));
}

TEST(Params, TheLaterNameWins) {
    const hx::Params all = paramsOf({{"sys.cpu0.foo", "1"}, {"sys.foo", "2"}});
    EXPECT_EQ(hx::extractInstanceParams(all, "sys.cpu0", false), paramsOf({{"foo", "2"}}));
}

}  // namespace
