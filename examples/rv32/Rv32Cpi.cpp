/*
 * Enters itself in the component registry so that a plug-in can find it and hand over a factory.
 * The factory creates the plug-in's interface, which yields the handler that prices this core's
 * instructions; the destructor undoes both steps.
 */
#include "Rv32Cpi.h"

#include <cstring>
#include <utility>

#include "interfaces/sim/ComponentRegistry.h"

namespace rv32 {

Rv32Cpi::Rv32Cpi(hx::ComponentRegistry* registry, std::string instanceName, std::string cpuType)
    : registry_(registry), instanceName_(std::move(instanceName)), cpuType_(std::move(cpuType)) {
    if (registry_ != nullptr) {
        registry_->registerComponent(kInterfaceName, this);
    }
}

Rv32Cpi::~Rv32Cpi() {
    // Another core may have taken the name since.
    if (registry_ != nullptr && registry_->findComponent(kInterfaceName) == this) {
        registry_->unregisterComponent(kInterfaceName);
    }
    // The handler goes back while cpi_ still exists, as members are destroyed after this body.
    if (cpi_ != nullptr) {
        cpi_->ReleaseHandler(handler_);
    }
}

nubix::RQInterface* Rv32Cpi::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    // Answers to its own name and to that of the base interface, up to the revision it implements.
    if (name == nullptr || minRevision > kInterfaceRevision ||
        (std::strcmp(name, kInterfaceName) != 0 && std::strcmp(name, nubix::RQInterface::kInterfaceName) != 0)) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = kInterfaceRevision;
    }
    return this;
}

bool Rv32Cpi::registerFactory(Factory* factory, uint32_t, uint32_t, uint32_t) {
    // Once an interface is held, further factories are refused, so the handler is never replaced
    // while in use.
    if (factory == nullptr || cpi_ != nullptr) {
        return false;
    }
    // A plug-in whose file did not load has no interface: the core keeps one cycle per instruction.
    cpi_.reset(factory->create());
    if (cpi_ != nullptr) {
        handler_ = cpi_->GetHandler(instanceName_.c_str(), cpuType_.c_str());
    }
    return true;
}

}  // namespace rv32
