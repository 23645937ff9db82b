#include "interfaces/nubix/RQInterfaceRegistry.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace nubix {

RQInterfaceRegistry::RQInterfaceRegistry(std::string name) : m_name(std::move(name)) {
    enter(RQInterface::kInterfaceName, 0, this);
    enter(RQInterfaceRegistryIF::kInterfaceName, 0, this);
}

RQInterfaceRegistry::~RQInterfaceRegistry() = default;

RQInterface* RQInterfaceRegistry::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    uint32_t revision = 0;
    const char* hint = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(std::string_view(name));
        if (it == m_entries.end()) {
            return nullptr;
        }
        if (it->second.revision >= minRevision) {
            if (revisionFound != nullptr) {
                *revisionFound = it->second.revision;
            }
            return it->second.iface;
        }
        if (!m_hintSet) {
            return nullptr;
        }
        revision = it->second.revision;
        hint = m_hint != nullptr ? m_hint : "";
    }
    std::fprintf(stderr, "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n       %s",
                 minRevision, name, revision, hint);
    return nullptr;
}

void RQInterfaceRegistry::RegisterInterface(const char* name, uint32_t revision, RQInterface* iface) {
    enter(name, revision, iface);
}

void RQInterfaceRegistry::enter(const char* name, uint32_t revision, RQInterface* iface) {
    if (iface == nullptr || name == nullptr || *name == '\0') {
        return;
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(std::string_view(name));
    if (it == m_entries.end()) {
        // Registration has no way to fail: without memory for the entry, the name stays unknown.
        try {
            m_entries.emplace(name, Entry{revision, iface});
        } catch (const std::bad_alloc&) {
        }
    } else if (it->second.revision <= revision) {
        it->second = Entry{revision, iface};
    }
}

void RQInterfaceRegistry::UnregisterInterface(const char* name) {
    if (name == nullptr) {
        return;
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(std::string_view(name));
    if (it != m_entries.end()) {
        m_entries.erase(it);
    }
}

void RQInterfaceRegistry::EnumerateInterfaces(RQInterfaceVisitor& visitor) {
    std::vector<std::pair<std::string, uint32_t>> snapshot;
    try {
        std::lock_guard lock(m_mutex);
        snapshot.reserve(m_entries.size());
        for (const auto& [name, entry] : m_entries) {
            snapshot.emplace_back(name, entry.revision);
        }
    } catch (const std::bad_alloc&) {
        return;  // without memory for the snapshot there is nothing to visit
    }
    for (const auto& [name, revision] : snapshot) {
        visitor.Visit(name.c_str(), revision);
    }
}

const char* RQInterfaceRegistry::GetName() {
    return m_name.c_str();
}

void RQInterfaceRegistry::SetRevisionErrorHint(const char* hint) {
    std::lock_guard lock(m_mutex);
    m_hintSet = true;
    m_hint = hint;
}

}  // namespace nubix
