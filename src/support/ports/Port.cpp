#include "support/ports/Port.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "os/DynamicLibrary.h"
#include "support/ports/ConnectorBase.h"
#include "support/util/ProcessSingletonRegistry.h"

namespace hx {
namespace {

constexpr const char* kNullPortName = "hx::NullPort";

// Finds behaviours of another port by name, starting where the previous lookup hit: between ports of one protocol,
// whose behaviours stand in the same order, every lookup hits at once.
class BehaviourCursor {
public:
    explicit BehaviourCursor(const Port& port) : behaviours_(port.behaviours()) {}

    ConnectorBase* find(const std::string& name) {
        const size_t count = behaviours_.size();
        if (cursor_ >= count) {
            cursor_ = 0;
        }
        for (size_t pass = 0; pass < count; ++pass) {
            const size_t i = (cursor_ + pass) % count;
            if (behaviours_[i].name == name) {
                cursor_ = i + 1;
                return behaviours_[i].connector;
            }
        }
        return nullptr;
    }

private:
    const std::vector<Port::Behaviour>& behaviours_;
    size_t cursor_ = 0;
};

bool isIdentifier(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
        return false;
    }
    for (const char c : text) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
            return false;
        }
    }
    return true;
}

bool isScopedName(const std::string& text) {
    size_t start = 0;
    while (true) {
        const size_t separator = text.find("::", start);
        if (!isIdentifier(text.substr(start, separator == std::string::npos ? std::string::npos : separator - start))) {
            return false;
        }
        if (separator == std::string::npos) {
            return true;
        }
        start = separator + 2;
    }
}

[[noreturn]] void reportIncompatible(const std::string& behaviour, ConnectorBase& source, ConnectorBase& target) {
    std::cout << "Connecting '" << behaviour << "' from " << source.getHierarchicalName() << " to "
              << target.getHierarchicalName() << " : FAILED" << std::endl
              << std::endl
              << "*** ERROR: incompatible '" << behaviour << "' behavior in port protocols." << std::endl
              << "  Cannot connect the following two behaviors:" << std::endl
              << "    Source: \"" << source.getHierarchicalName() << "\" (" << source.getTypeName() << ")" << std::endl
              << "    Target: \"" << target.getHierarchicalName() << "\" (" << target.getTypeName() << ")" << std::endl
              << std::endl
              << "----- detailed dumps of failing connectors -----" << std::endl;
    source.dump();
    target.dump();
    std::cout << "----- end detailed dumps of failing connectors -----" << std::endl << std::endl;
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
}

constinit std::atomic<NullPort*> cachedNullPort{nullptr};

// Holds this module's reference to the null port from load to unload; the port itself stays.
struct NullPortReference {
    NullPortReference() noexcept { getNullPort(); }  // a failure ends the process while the library loads
    ~NullPortReference() { processSingletonRelease(kNullPortName); }
};

__attribute__((init_priority(104))) NullPortReference nullPortReference;

}  // namespace

Port::Port() {
    setName("(unpublished port)");
}

Port::~Port() {
    if (ownsConnectors_) {
        for (Behaviour& behaviour : behaviours_) {
            delete behaviour.connector;
        }
    }
}

void Port::addBehaviour(const std::string& name, ConnectorBase* connector) {
    connector->setName(name);
    connector->setParent(this);
    behaviours_.push_back(Behaviour{name, connector});
}

void Port::setProtocolName(const std::string& protocol) {
    const size_t dot = protocol.find('.');
    if (dot == std::string::npos || dot == 0 || protocol[dot - 1] == ':') {
        return;
    }
    if (isScopedName(protocol.substr(0, dot)) && isIdentifier(protocol.substr(dot + 1))) {
        protocol_ = protocol;
    }
}

bool Port::connect(Connectable& other) {
    Port* port = other.asPort();
    return port != nullptr && connectPort(*port);
}

bool Port::connectPort(Port& other) {
    BehaviourCursor cursor(other);
    for (Behaviour& behaviour : behaviours_) {
        ConnectorBase* target = cursor.find(behaviour.name);
        if (target == nullptr) {
            continue;
        }
        if (!behaviour.connector->connect(*target)) {
            reportIncompatible(behaviour.name, *behaviour.connector, *target);
        }
    }
    return true;
}

bool Port::isCompatible(const Connectable& other) const {
    const Port* port = other.asPort();
    if (port == nullptr) {
        return false;
    }
    BehaviourCursor cursor(*port);
    for (const Behaviour& behaviour : behaviours_) {
        ConnectorBase* target = cursor.find(behaviour.name);
        if (target == nullptr || !behaviour.connector->isCompatible(*target)) {
            return false;
        }
    }
    return true;
}

bool Port::disconnect(Connectable& other) {
    Port* port = other.asPort();
    if (port == nullptr) {
        return false;
    }
    BehaviourCursor cursor(*port);
    for (Behaviour& behaviour : behaviours_) {
        if (ConnectorBase* target = cursor.find(behaviour.name)) {
            behaviour.connector->disconnect(*target);
        }
    }
    return true;
}

void Port::disconnectAll() {
    for (Behaviour& behaviour : behaviours_) {
        behaviour.connector->disconnectAll();
    }
}

void Port::dump() {
    std::cout << "<<< Port: " << getHierarchicalName() << std::endl;
    for (Behaviour& behaviour : behaviours_) {
        behaviour.connector->dump();
    }
    if (!protocol_.empty()) {
        std::cout << "ProtocolID : "
                  << "Protocol[" << protocol_ << "]"
                  << "\n";
    }
    std::cout << ">>> Port: " << getHierarchicalName() << std::endl;
}

Connectable* Port::clone() const {
    auto* copy = new Port;
    for (const Behaviour& behaviour : behaviours_) {
        copy->addBehaviour(behaviour.name, dynamic_cast<ConnectorBase*>(behaviour.connector->clone()));
    }
    copy->protocol_ = protocol_;
    copy->ownsConnectors_ = true;
    return copy;
}

NullPort* getNullPort() {
    if (NullPort* port = cachedNullPort.load(std::memory_order_acquire)) {
        return port;
    }
    bool created = false;
    auto* port = static_cast<NullPort*>(processSingletonGetOrRegister(kNullPortName, [&created] {
        created = true;
        return new NullPort;
    }));
    if (created) {
        // The port's code lives in this module, and the port outlives every module's reference: keep the module.
        // Done outside the registry's lock, as it takes the loader's.
        os::pinModuleContaining(reinterpret_cast<const void*>(&getNullPort));
    }
    NullPort* expected = nullptr;
    if (!cachedNullPort.compare_exchange_strong(expected, port)) {
        processSingletonRelease(kNullPortName);
        return expected;
    }
    return port;
}

}  // namespace hx
