#include "support/process/ComponentLookup.h"

#include "interfaces/sim/ComponentRegistry.h"

namespace hx {
namespace {

nubix::RQInterface* fail(std::string* errorText, const char* reason) {
    if (errorText != nullptr) {
        *errorText = reason;
    }
    return nullptr;
}

}  // namespace

nubix::RQInterface* obtainComponentInterface(nubix::RQInterface* registry, const char* componentName,
                                             const char* ifName, uint32_t minRevision, uint32_t* revisionFound,
                                             std::string* errorText) {
    if (registry == nullptr) {
        return fail(errorText, "componentRegistryInterface pointer may not be NULL");
    }
    if (componentName == nullptr) {
        return fail(errorText, "componentName pointer may not be NULL");
    }
    if (ifName == nullptr) {
        return fail(errorText, "ifName pointer may not be NULL");
    }
    auto* components = nubix::obtain<ComponentRegistry>(registry);
    if (components == nullptr) {
        return fail(errorText, "ComponentRegistry interface not found");
    }
    nubix::RQInterface* component = components->findComponent(componentName);
    if (component == nullptr) {
        return fail(errorText, "component not found in component registry");
    }
    nubix::RQInterface* found = component->ObtainInterface(ifName, minRevision, revisionFound);
    if (found == nullptr) {
        return fail(errorText, "interface not found");
    }
    return found;
}

const ParameterFilter* getParameterFilter() {
    return nullptr;
}

}  // namespace hx
