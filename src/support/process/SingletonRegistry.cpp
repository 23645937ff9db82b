#include "support/process/SingletonRegistry.h"

#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"

namespace hx {

Registry::Registry(ComponentRegistry* owner) : owner_(owner), interfaces_(kComponentName) {
    interfaces_.RegisterInterface(kInterfaceName, kInterfaceRevision, this);
}

Registry::~Registry() {
    // The holders run outside the lock: they are other modules' code.
    std::unordered_map<std::string, Entry> entries;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        entries.swap(entries_);
    }
    for (auto& [name, entry] : entries) {
        if (entry.borrowed == 0 && entry.holder != nullptr) {
            entry.holder->release();
            entry.value = nullptr;
            delete entry.holder;
            entry.holder = nullptr;
        }
    }
    if (owner_ != nullptr) {
        owner_->unregisterComponent(kComponentName);
    }
}

nubix::RQInterface* Registry::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return interfaces_.ObtainInterface(name, minRevision, revisionFound);
}

void Registry::setEntry(const std::string& name, const Entry& entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    entries_[name] = entry;
}

Registry::Entry Registry::getEntry(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = entries_.find(name);
    return found == entries_.end() ? Entry{} : found->second;
}

uint32_t Registry::addReference() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ++references_;
}

bool Registry::dropReference() {
    std::lock_guard<std::mutex> guard(mutex_);
    return --references_ == 0;
}

Registry* obtainSingletonRegistry(SimulationContext* context) {
    if (context == nullptr) {
        return nullptr;
    }
    auto* components = nubix::obtain<ComponentRegistry>(context->getGlobalInterface());
    if (components == nullptr) {
        return nullptr;
    }
    if (nubix::RQInterface* component = components->findComponent(Registry::kComponentName)) {
        return nubix::obtain<Registry>(component);
    }
    auto* registry = new Registry(components);  // owned through its reference count
    components->registerComponent(Registry::kComponentName, registry);
    return registry;
}

void releaseSingletonRegistry(SimulationContext* context) {
    Registry* registry = obtainSingletonRegistry(context);
    if (registry != nullptr && registry->dropReference()) {
        delete registry;
    }
}

}  // namespace hx
