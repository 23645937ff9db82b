/*
 * Makes next-line instruction prefetch handlers on request, through a factory and a plug-in object
 * that hold no settings: what a handler needs arrives with createHandler().
 */
#include "plugins/builtin/instprefetch/InstPrefetchPlugin.h"

#include <new>

#include "plugins/builtin/instprefetch/InstPrefetchHandler.h"
#include "support/plugin/GenericPluginFactory.h"

InstPrefetchHandlerInterface* InstPrefetchPlugin::createHandler(InstCacheInterface* cache, uint32_t lines,
                                                                uint32_t attributes, uint32_t lineSize) {
    // Without a cache or with lines of no size the handler could never advance.
    if (cache == nullptr || lineSize == 0) {
        return nullptr;
    }
    // The caller owns the handler and ends it with release(), as its destructor is private.
    return new (std::nothrow) InstPrefetchHandler(*cache, lines, attributes, lineSize);
}

InstPrefetchFactoryPlugin::InstPrefetchFactoryPlugin(const char* name) : FactoryPlugin(name) {}

InstPrefetchPluginInterface* InstPrefetchFactoryPlugin::create() {
    // Null when memory runs out.
    return new (std::nothrow) InstPrefetchPlugin;
}

namespace dov::builtin {

nubix::RQInterface* InstPrefetch() {
    static hx::GenericPluginFactory<InstPrefetchFactoryPlugin> factory;
    return &factory;
}

}  // namespace dov::builtin
