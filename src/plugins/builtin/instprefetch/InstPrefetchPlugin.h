#pragma once

#include "interfaces/plugin/InstPrefetchInterface.h"
#include "support/plugin/GenericPlugin.h"

namespace nubix {
class RQInterface;
}

// Makes instruction prefetch handlers for cache models. Stateless.
class InstPrefetchPlugin final : public InstPrefetchPluginInterface {
public:
    InstPrefetchHandlerInterface* createHandler(InstCacheInterface* cache, uint32_t lines, uint32_t attributes,
                                                uint32_t lineSize) override;
};

// The instance of the built-in plug-in "InstPrefetch": it offers instruction-cache models an InstPrefetchPlugin
// factory when the simulation has a component named "InstPrefetchPluginInterface", and does nothing otherwise. It
// has no parameters.
class InstPrefetchFactoryPlugin final : public hx::FactoryPlugin<InstPrefetchPluginInterface> {
public:
    static constexpr const char* kPluginType = "InstPrefetch";

    explicit InstPrefetchFactoryPlugin(const char* name);

    InstPrefetchPluginInterface* create() override;
};

namespace dov::builtin {

// The process-wide factory of the built-in plug-in "InstPrefetch", as its RQInterface.
nubix::RQInterface* InstPrefetch();

}  // namespace dov::builtin
