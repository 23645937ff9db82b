#pragma once

#include <string>

#include "support/ports/Node.h"

namespace hx {

class Port;
class PeerConnectorBase;
class DirectedConnectorBase;

// What ports and connectors share: they connect to their own kind, and can be cloned unconnected.
class Connectable : public NodeImplWithBase<Node> {
public:
    using NodeImplWithBase<Node>::NodeImplWithBase;

    virtual bool connect(Connectable& other) = 0;
    virtual bool isCompatible(const Connectable& other) const = 0;
    virtual bool disconnect(Connectable& other) = 0;
    virtual void disconnectAll() = 0;
    // Writes a diagnostic description to standard output.
    virtual void dump() = 0;
    virtual const Port* asPort() const { return nullptr; }
    virtual Port* asPort() { return nullptr; }
    virtual const PeerConnectorBase* asPeerConnector() const { return nullptr; }
    virtual PeerConnectorBase* asPeerConnector() { return nullptr; }
    virtual const DirectedConnectorBase* asDirectedConnector() const { return nullptr; }
    virtual DirectedConnectorBase* asDirectedConnector() { return nullptr; }
    virtual const void* asReserved() const { return nullptr; }
    virtual void* asReserved() { return nullptr; }
    // A new object of the same kind, unconnected and unbound; owned by the caller.
    virtual Connectable* clone() const = 0;

    const std::string& getProtocolName() const { return protocol_; }

protected:
    std::string protocol_;
};

// The marker base of everything that can be invoked.
class InvokeBase {};

}  // namespace hx
