#include "Framework/Runtime/BuiltinPlugins.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace dov::runtime {
namespace {

TEST(BuiltinPlugins, EveryNameGivesItsOneFactory) {
    for (const char* name :
         {"CPIPerClass", "InstPrefetch", "DataPrefetch", "UnpredArchMsg", "VEPUIPCRemoteConnection"}) {
        nubix::RQInterface* factory = findBuiltinPlugin(name);
        ASSERT_NE(factory, nullptr) << name;
        EXPECT_EQ(findBuiltinPlugin(name), factory) << name;
        uint32_t revision = 0;
        EXPECT_NE(factory->ObtainInterface("PluginFactory0", 0, &revision), nullptr) << name;
    }
    EXPECT_EQ(findBuiltinPlugin("instprefetch"), nullptr);
    EXPECT_EQ(findBuiltinPlugin(""), nullptr);
    EXPECT_EQ(builtinPlugins().size(), 5u);
}

}  // namespace
}  // namespace dov::runtime
