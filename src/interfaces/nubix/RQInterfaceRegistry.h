#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "interfaces/nubix/RQInterfaceRegistryIF.h"

namespace nubix {

// The interface registry that objects embed. On construction it enters itself, revision 0, under
// "nubix.RQInterface" and "nubix.RQInterfaceRegistry"; an owner that answers "nubix.RQInterface" with itself
// registers that name again afterwards.
//
// It may be changed while other threads look up in it. Lookups take the registry's mutex and never allocate;
// nothing is called back while the mutex is held. The registry hands out pointers to itself, so it can be neither
// copied nor moved.
class RQInterfaceRegistry : public RQInterfaceRegistryIF {
public:
    // name identifies the registry in messages, for example "dov::VEPUCallbackObj".
    explicit RQInterfaceRegistry(std::string name);
    ~RQInterfaceRegistry() override;

    RQInterfaceRegistry(const RQInterfaceRegistry&) = delete;
    RQInterfaceRegistry& operator=(const RQInterfaceRegistry&) = delete;

    // The interface registered under name when its revision is at least minRevision, with that revision written to
    // revisionFound (when not null); otherwise null, and revisionFound stays as it was. A null or empty name gives
    // null.
    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    void RegisterInterface(const char* name, uint32_t revision, RQInterface* iface) override;
    void UnregisterInterface(const char* name) override;
    void EnumerateInterfaces(RQInterfaceVisitor& visitor) override;
    const char* GetName() override;
    void SetRevisionErrorHint(const char* hint) override;

private:
    struct Entry {
        uint32_t revision;
        RQInterface* iface;  // borrowed
    };

    void enter(const char* name, uint32_t revision, RQInterface* iface);

    const std::string m_name;
    std::mutex m_mutex;  // guards m_entries, m_hintSet and m_hint
    std::map<std::string, Entry, std::less<>> m_entries;
    bool m_hintSet = false;
    const char* m_hint = nullptr;  // borrowed; read only when m_hintSet
};

}  // namespace nubix
