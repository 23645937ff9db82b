/*
 * Keeps a fixed table that pairs built-in plug-in names with their factory accessors, and offers
 * it whole or by name lookup. The table stores function addresses, so a lookup runs an accessor
 * only once its name has matched exactly.
 */
#include "Framework/Runtime/BuiltinPlugins.h"

#include "plugins/builtin/cpiperclass/CPIPerClassPlugin.h"
#include "plugins/builtin/dataprefetch/DataPrefetchPlugin.h"
#include "plugins/builtin/instprefetch/InstPrefetchPlugin.h"
#include "plugins/builtin/unpredarchmsg/UnpredArchMsgPlugin.h"
#include "remote/VEPUIPCRemoteConnection.h"

namespace dov::runtime {
namespace {

const BuiltinPlugin kBuiltinPlugins[] = {
    {"CPIPerClass", &dov::builtin::CPIPerClass},
    {"InstPrefetch", &dov::builtin::InstPrefetch},
    {"DataPrefetch", &dov::builtin::DataPrefetch},
    {"UnpredArchMsg", &dov::builtin::UnpredArchMsg},
    {"VEPUIPCRemoteConnection", &VEPUIPCRemoteConnection::pluginFactory},
};

}  // namespace

std::span<const BuiltinPlugin> builtinPlugins() {
    return kBuiltinPlugins;
}

nubix::RQInterface* findBuiltinPlugin(std::string_view name) {
    for (const BuiltinPlugin& plugin : kBuiltinPlugins) {
        if (name == plugin.name) {
            return plugin.accessor();
        }
    }
    // An unknown name, the empty one included, gives null rather than an error.
    return nullptr;
}

}  // namespace dov::runtime
