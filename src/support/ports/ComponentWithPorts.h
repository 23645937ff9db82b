#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ports/Node.h"
#include "support/util/Params.h"

namespace hx {

class Port;

class ComponentBase : public Node {};

// A component that publishes ports under names, so that others find and connect them. Published ports are
// borrowed; ports handed to ownPort are deleted with the component.
class ComponentWithPorts : public NodeImplWithBase<ComponentBase> {
public:
    using NamedObjectMap = std::map<std::string, void*>;

    explicit ComponentWithPorts(std::string name);
    ~ComponentWithPorts() override;
    ComponentWithPorts(const ComponentWithPorts&) = delete;
    ComponentWithPorts& operator=(const ComponentWithPorts&) = delete;

    // The port published under the name (with "[index]" appended for the indexed forms). When there is none, the
    // failure and the published ports are printed on standard output and the shared null port is returned.
    virtual Port* findPort(const std::string& name, int index);
    virtual Port* findPort(const std::string& name);
    // As findPort, but null and silent when there is none.
    virtual Port* lookupPort(const std::string& name, int index);
    virtual Port* lookupPort(const std::string& name);
    // Hooks for derived components; they do nothing here.
    virtual void reservedHook1() {}
    virtual void reservedHook2() {}
    virtual void exportFurtherNamedObjects(NamedObjectMap& objects, const std::string& prefix);
    // Adds this component's named objects under prefix + name, keeping entries that the map already has, then
    // calls exportFurtherNamedObjects.
    virtual void exportNamedObjects(NamedObjectMap& objects, const std::string& prefix);

    // Enters the port under name, renames it to name and makes this component its parent. A name already taken is
    // reported on standard output and keeps its first port; the result is then false (the port is still renamed
    // and reparented).
    bool publishPeerPort(const std::string& name, Port* port);
    bool publishPeerPort(const std::string& name, Port* port, int index);
    bool publishPort(const std::string& name, Port* port) { return publishPeerPort(name, port); }
    bool publishPortIndexed(const std::string& name, Port* port, int index) {
        return publishPeerPort(name, port, index);
    }

    // Makes the component the owner of port.
    void ownPort(std::unique_ptr<Port> port);

    Params& params() { return params_; }
    const Params& params() const { return params_; }

protected:
    NamedObjectMap namedObjects_;  // filled by derived components; the objects are borrowed

private:
    Params params_;
    std::map<std::string, Port*> ports_;
    std::vector<std::unique_ptr<Port>> ownedPorts_;
};

}  // namespace hx
