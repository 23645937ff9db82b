#pragma once

#include <string>
#include <vector>

#include "support/ports/Connectable.h"

namespace hx {

class ConnectorBase;

// A named set of behaviours of one protocol. Connecting two ports connects their same-named behaviours; a port
// built from a component's member connectors does not own them, a cloned port owns its clones.
class Port : public Connectable, public InvokeBase {
public:
    struct Behaviour {
        std::string name;
        ConnectorBase* connector;
    };

    Port();
    ~Port() override;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Names the connector after the behaviour, makes this port its parent and appends it. Duplicates are kept.
    void addBehaviour(const std::string& name, ConnectorBase* connector);

    // Stores the protocol identifier when it has the form A::B.c (one or more identifiers joined by "::", a ".",
    // an identifier); anything else is ignored.
    void setProtocolName(const std::string& protocol);

    bool connect(Connectable& other) override;
    bool isCompatible(const Connectable& other) const override;
    bool disconnect(Connectable& other) override;
    void disconnectAll() override;
    void dump() override;
    const Port* asPort() const override { return this; }
    Port* asPort() override { return this; }
    Connectable* clone() const override;

    // Connects every behaviour to the same-named behaviour of other (behaviours that other lacks stay
    // unconnected). An incompatible pair is reported on standard output and ends the process with exit code 1.
    bool connectPort(Port& other);

    const std::vector<Behaviour>& behaviours() const { return behaviours_; }

private:
    std::vector<Behaviour> behaviours_;
    bool ownsConnectors_ = false;
};

// The process's one port that never connects, returned where a lookup finds nothing, so that a caller's connect
// fails cleanly. Shared by every module of the process.
class NullPort : public Port {
public:
    bool connect(Connectable&) override { return false; }
    bool isCompatible(const Connectable&) const override { return false; }
};

// The shared null port. It lives until the process ends.
NullPort* getNullPort();

}  // namespace hx
