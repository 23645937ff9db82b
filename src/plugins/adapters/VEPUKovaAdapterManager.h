#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::r0main {
class KovaInstance;
}

namespace hx {

class SimulationContext;
class VEPUKovaAdapter;

// Gives every component of the simulation a Kova instance named "component." and its instance path, with an
// adapter that describes the component to Kova clients. The engine creates it once, on the simulation thread at
// the end of elaboration, after the system trace interface is registered under "tqxRegistry" and before the
// plug-ins are registered; all work is done by the constructor. Components that appear later get no adapter.
//
// Deletion first cuts every created instance off from its component's trace container, then deletes the instance,
// then its adapter; adapters given to components' own instances live until the manager goes.
class VEPUKovaAdapterManager {
public:
    explicit VEPUKovaAdapterManager(SimulationContext& context);
    ~VEPUKovaAdapterManager();
    VEPUKovaAdapterManager(const VEPUKovaAdapterManager&) = delete;
    VEPUKovaAdapterManager& operator=(const VEPUKovaAdapterManager&) = delete;

    // The instances made here, and the adapters given to components' own instances.
    size_t createdCount() const;
    size_t attachedCount() const;

private:
    struct Created;
    std::vector<Created> created_;
    std::vector<std::pair<std::string, std::unique_ptr<VEPUKovaAdapter>>> attached_;
};

}  // namespace hx
