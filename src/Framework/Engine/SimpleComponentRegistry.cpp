/*
 * Keeps a sorted table from component names to borrowed interfaces, and passes interface lookups
 * to a parent registry or, without one, answers them itself. Registering stores an enabled entry
 * with a count of zero; disabling only hides it from visitComponents, since findComponent still
 * returns it. The methods that work on the table ignore a null name or answer it with null or
 * zero.
 */
#include "Framework/Engine/SimpleComponentRegistry.h"

#include <cstring>
#include <vector>

#include "interfaces/nubix/RQInterfaceRegistry.h"

namespace hx {

SimpleComponentRegistry::SimpleComponentRegistry(nubix::RQInterfaceRegistry* parent) : m_parent(parent) {}

nubix::RQInterface* SimpleComponentRegistry::ObtainInterface(const char* name, uint32_t minRevision,
                                                             uint32_t* revisionFound) {
    // With a parent the answer is the parent's alone; the names tested below count only without
    // one.
    if (m_parent != nullptr) {
        return m_parent->ObtainInterface(name, minRevision, revisionFound);
    }
    if (name == nullptr || minRevision != 0) {
        return nullptr;
    }
    if (std::strcmp(name, nubix::RQInterface::kInterfaceName) != 0 && std::strcmp(name, kInterfaceName) != 0) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = 0;
    }
    return this;
}

nubix::RQInterface* SimpleComponentRegistry::findComponent(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    auto it = m_entries.find(std::string_view(name));
    return it == m_entries.end() ? nullptr : it->second.component;
}

void SimpleComponentRegistry::registerComponent(const char* name, nubix::RQInterface* component) {
    if (name == nullptr || component == nullptr) {
        return;
    }
    // Registering a name again replaces the whole entry: the count returns to zero and a disabled
    // component is enabled again.
    m_entries[name] = Entry{true, 0, component};
}

void SimpleComponentRegistry::unregisterComponent(const char* name) {
    if (name == nullptr) {
        return;
    }
    auto it = m_entries.find(std::string_view(name));
    if (it != m_entries.end()) {
        m_entries.erase(it);
    }
}

void SimpleComponentRegistry::visitComponents(Visitor* visitor) {
    if (visitor == nullptr) {
        return;
    }
    // A visitor may change the registry; it sees the entries as they were when the walk began.
    std::vector<std::pair<std::string, nubix::RQInterface*>> enabled;
    for (const auto& [name, entry] : m_entries) {
        if (entry.enabled) {
            enabled.emplace_back(name, entry.component);
        }
    }
    // The copy holds borrowed pointers, so a component must stay alive until the walk is over,
    // even if a visitor unregisters it.
    for (const auto& [name, component] : enabled) {
        visitor->visit(name.c_str(), component);
    }
}

void SimpleComponentRegistry::disableComponent(const char* name) {
    if (name == nullptr) {
        return;
    }
    auto it = m_entries.find(std::string_view(name));
    if (it != m_entries.end()) {
        it->second.enabled = false;
    }
}

uint32_t SimpleComponentRegistry::addToComponentCount(const char* name, uint32_t amount) {
    if (name == nullptr) {
        return 0;
    }
    auto it = m_entries.find(std::string_view(name));
    // An unknown name gives 0, the same answer as a known one whose count is zero.
    if (it == m_entries.end()) {
        return 0;
    }
    it->second.count += amount;
    return it->second.count;
}

}  // namespace hx
