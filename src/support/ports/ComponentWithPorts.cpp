#include "support/ports/ComponentWithPorts.h"

#include <iostream>

#include "support/ports/Port.h"

namespace hx {
namespace {

std::string indexedName(const std::string& name, int index) {
    return name + "[" + std::to_string(index) + "]";
}

}  // namespace

ComponentWithPorts::ComponentWithPorts(std::string name) : NodeImplWithBase<ComponentBase>(std::move(name)) {}

ComponentWithPorts::~ComponentWithPorts() = default;

Port* ComponentWithPorts::lookupPort(const std::string& name) {
    auto found = ports_.find(name);
    return found == ports_.end() ? nullptr : found->second;
}

Port* ComponentWithPorts::lookupPort(const std::string& name, int index) {
    return lookupPort(indexedName(name, index));
}

Port* ComponentWithPorts::findPort(const std::string& name) {
    if (Port* port = lookupPort(name)) {
        return port;
    }
    std::cout << "findPort() failed for '" << name << "' in " << getHierarchicalName() << " (" << getTypeName() << ")"
              << std::endl
              << "Published ports are:" << std::endl;
    for (const auto& [published, port] : ports_) {
        std::cout << "\t" << published << "\t" << port->getTypeName() << std::endl;
    }
    return getNullPort();
}

Port* ComponentWithPorts::findPort(const std::string& name, int index) {
    return findPort(indexedName(name, index));
}

void ComponentWithPorts::exportFurtherNamedObjects(NamedObjectMap&, const std::string&) {}

void ComponentWithPorts::exportNamedObjects(NamedObjectMap& objects, const std::string& prefix) {
    for (const auto& [name, object] : namedObjects_) {
        objects.emplace(prefix + name, object);
    }
    exportFurtherNamedObjects(objects, prefix);
}

bool ComponentWithPorts::publishPeerPort(const std::string& name, Port* port) {
    const bool fresh = ports_.emplace(name, port).second;
    if (!fresh) {
        std::cout << "publishPeerPort(" << name << ", " << port->getHierarchicalName() << " @"
                  << static_cast<const void*>(port) << ") : a port with that name already exists!" << std::endl;
    }
    port->setName(name);
    port->setParent(this);
    return fresh;
}

bool ComponentWithPorts::publishPeerPort(const std::string& name, Port* port, int index) {
    return publishPeerPort(indexedName(name, index), port);
}

void ComponentWithPorts::ownPort(std::unique_ptr<Port> port) {
    ownedPorts_.push_back(std::move(port));
}

}  // namespace hx
