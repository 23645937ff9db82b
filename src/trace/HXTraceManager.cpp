/*
 * Gathers the trace interfaces of a system's components into one list of paths and pointers, then
 * serves lookups by index and by path. The constructor fills the list, sorts it and only then
 * enters the manager in the registries of the top-level components. The destructor leaves the
 * registries before it touches the trace sources. The vector gives the order and the map the
 * lookup by path; add fills both. Interface requests go to the first registry found, and the
 * manager answers for itself only when there is none.
 */
#include "trace/HXTraceManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "interfaces/nubix/RQInterfaceRegistryIF.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/TraceSource.h"

namespace hx {

namespace {

constexpr const char* kModelModelName = "ModelModelTraceInterface";
constexpr const char* kRevisionHint = "You need a newer release of the tool to work with this plugin.\n";

TQX::v1::ComponentTraceInterface* componentTrace(nubix::RQInterface* from) {
    return nubix::obtain<TQX::v1::ComponentTraceInterface>(from);
}

}  // namespace

HXTraceManager::HXTraceManager(const std::map<std::string, nubix::RQInterface*>& instances) {
    std::vector<nubix::RQInterface*> topLevel;
    for (const auto& [path, component] : instances) {
        if (component == nullptr) {
            continue;
        }
        // A path without a point belongs to a top-level component: "top" qualifies, "top.cpu" does
        // not.
        if (path.find('.') == std::string::npos) {
            topLevel.push_back(component);
        }
        auto* system = static_cast<TQX::v1::SystemTraceInterface*>(
            component->ObtainInterface(TQX::v1::SystemTraceInterface::kInterfaceName, 0, nullptr));
        // A component with a system trace interface of its own contributes that whole list, placed
        // below its own path: "top" and "cpu.core" give "top.cpu.core", while a null or empty
        // sub-path leaves "top". It is then not asked for a component trace as well.
        if (system != nullptr) {
            for (uint32_t i = 0; i < system->ComponentCount(); ++i) {
                std::string tracePath = path;
                const char* subPath = system->ComponentPathAt(i);
                if (subPath != nullptr && *subPath != '\0') {
                    tracePath += '.';
                    tracePath += subPath;
                }
                add(std::move(tracePath), system->ComponentTraceAt(i));
            }
        } else if (auto* trace = componentTrace(component)) {
            add(path, trace);
        } else if (nubix::RQInterface* modelModel = component->ObtainInterface(kModelModelName, 0, nullptr)) {
            // The first one in path order is kept; later ones are dropped.
            if (modelModel_ == nullptr) {
                modelModel_ = modelModel;
            }
        }
    }
    // Nested lists break the map's order: "a.x", taken from a list inside "a", is added before the
    // separate component "a.b". Being stable, the sort leaves equal paths in the order they were
    // added, so the first of them is also the one byPath_ holds.
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Registration waits until the list is complete and sorted, because from here on others can
    // find the manager.
    for (nubix::RQInterface* component : topLevel) {
        auto* registry = nubix::obtain<nubix::RQInterfaceRegistryIF>(component);
        if (registry == nullptr) {
            continue;
        }
        registry->SetRevisionErrorHint(kRevisionHint);
        registry->RegisterInterface(kInterfaceName, kInterfaceRevision, this);
        if (modelModel_ != nullptr) {
            registry->RegisterInterface(kModelModelName, 0, modelModel_);
        }
        publishedIn_.push_back(registry);
        if (parentRegistry_ == nullptr) {
            parentRegistry_ = registry;
        }
    }
}

HXTraceManager::~HXTraceManager() {
    // Withdraw first, so that nobody finds the manager while it is torn down. An entry that another object has
    // taken over in the meantime stays.
    for (nubix::RQInterfaceRegistryIF* registry : publishedIn_) {
        if (registry->ObtainInterface(kInterfaceName, 0, nullptr) == this) {
            registry->UnregisterInterface(kInterfaceName);
        }
    }
    for (const auto& entry : entries_) {
        // Entries are kept as plain RQInterface pointers, and those from a nested list were never
        // asked for this interface, so the answer may be null.
        TQX::v1::ComponentTraceInterface* trace = componentTrace(entry.second);
        if (trace == nullptr) {
            continue;
        }
        const uint32_t count = trace->SourceCount();
        for (uint32_t i = 0; i < count; ++i) {
            if (TQX::v1::TraceSource* source = trace->SourceAt(i)) {
                source->ClearRegistrations();
            }
        }
    }
}

void HXTraceManager::add(std::string path, nubix::RQInterface* trace) {
    if (trace == nullptr) {
        return;
    }
    // The map copies the path before the next line moves it away, so the two lines can't be
    // swapped. For a duplicate path emplace keeps the earlier entry, while the vector lists both.
    byPath_.emplace(path, trace);
    entries_.emplace_back(std::move(path), trace);
}

nubix::RQInterface* HXTraceManager::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    // With a registry the manager is one entry among others, and the registry decides every
    // request, including those for the manager's own name.
    if (parentRegistry_ != nullptr) {
        return parentRegistry_->ObtainInterface(name, minRevision, revisionFound);
    }
    if (name == nullptr) {
        return nullptr;
    }
    if (std::strcmp(name, kInterfaceName) == 0) {
        if (minRevision > kInterfaceRevision) {
            std::fprintf(stderr,
                         "Error: Newer revision '%u' of interface '%s' requested than available (%u).\nYou need a "
                         "newer release of the tool to work with this trace plugin.\n",
                         minRevision, kInterfaceName, kInterfaceRevision);
            return nullptr;
        }
    } else if (std::strcmp(name, nubix::RQInterface::kInterfaceName) != 0 || minRevision > 0) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = 0;
    }
    return this;
}

uint32_t HXTraceManager::ComponentCount() {
    return static_cast<uint32_t>(entries_.size());
}

const char* HXTraceManager::ComponentPathAt(uint32_t index) {
    // The pointer stays valid as long as the manager, since entries_ does not change after
    // construction.
    return index < entries_.size() ? entries_[index].first.c_str() : nullptr;
}

nubix::RQInterface* HXTraceManager::ComponentTraceByPath(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    auto found = byPath_.find(path);
    return found != byPath_.end() ? found->second : nullptr;
}

nubix::RQInterface* HXTraceManager::ComponentTraceAt(uint32_t index) {
    return index < entries_.size() ? entries_[index].second : nullptr;
}

}  // namespace hx
