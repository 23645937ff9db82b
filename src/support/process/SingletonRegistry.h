#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "interfaces/nubix/RQInterfaceRegistry.h"

namespace hx {

class ComponentRegistry;
class SimulationContext;

// The simulation's registry of named objects, held by its component registry as the component
// "SingletonRegistry" and answering "hx.SingletonRegistry". Entries are made by model code that shares this layout;
// what the framework fixes is their release when the registry goes.
class Registry : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "hx.SingletonRegistry";
    static constexpr uint32_t kInterfaceRevision = 0;
    static constexpr const char* kComponentName = "SingletonRegistry";

    // Owns what an entry holds: its release step runs when the registry goes, then it is deleted.
    class Holder {
    public:
        virtual void release() = 0;
        virtual ~Holder() = default;
    };

    struct Entry {
        void* value = nullptr;
        uint32_t borrowed = 0;     // non-zero: the holder is not the registry's to release
        Holder* holder = nullptr;  // owned unless borrowed
    };

    // Made by obtainSingletonRegistry, with one reference, for the component registry that will hold it.
    explicit Registry(ComponentRegistry* owner);
    // Releases and deletes the holders of the entries that are not borrowed, then leaves the component registry.
    ~Registry() override;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;

    // Enters or replaces an entry.
    void setEntry(const std::string& name, const Entry& entry);
    // A copy of the entry called name, or an empty one.
    Entry getEntry(const std::string& name);

    uint32_t addReference();
    // Drops a reference; true when it was the last.
    bool dropReference();

private:
    ComponentRegistry* owner_;  // borrowed; outlives the registry
    nubix::RQInterfaceRegistry interfaces_;
    std::mutex mutex_;  // guards entries_ and references_
    std::unordered_map<std::string, Entry> entries_;
    uint32_t references_ = 1;
};

// The simulation's Registry, created and entered into its component registry when absent. Null when the context
// has no global interface registry or that has no component registry. Obtaining takes no reference.
Registry* obtainSingletonRegistry(SimulationContext* context);

// Drops one reference to the simulation's Registry (creating it when absent) and deletes it with the last one.
void releaseSingletonRegistry(SimulationContext* context);

}  // namespace hx
