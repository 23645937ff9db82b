#include "remote/BrokerCallbackForwarder.h"

#include <string_view>

namespace nubix {

BrokerCallbackForwarder::BrokerCallbackForwarder(VEPUErrorCallback& errors, VEPUSimulationCallback& simulation)
    : errors_(&errors), simulation_(&simulation) {}

void BrokerCallbackForwarder::detach() {
    std::unique_lock lock(mutex_);
    errors_ = nullptr;
    simulation_ = nullptr;
    idle_.wait(lock, [&] { return passing_ == 0; });
}

template <class Call>
void BrokerCallbackForwarder::forward(Call&& call) {
    VEPUErrorCallback* errors = nullptr;
    VEPUSimulationCallback* simulation = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (errors_ == nullptr) {
            return;
        }
        errors = errors_;
        simulation = simulation_;
        ++passing_;
    }
    call(*errors, *simulation);
    {
        std::lock_guard lock(mutex_);
        --passing_;
    }
    idle_.notify_all();
}

RQInterface* BrokerCallbackForwarder::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name == nullptr || minRevision > 0) {
        return nullptr;
    }
    const std::string_view n(name);
    RQInterface* face = nullptr;
    if (n == VEPUErrorCallback::kInterfaceName) {
        face = static_cast<VEPUErrorCallback*>(this);
    } else if (n == VEPUSimulationCallback::kInterfaceName) {
        face = static_cast<VEPUSimulationCallback*>(this);
    }
    if (face != nullptr && revisionFound != nullptr) {
        *revisionFound = 0;
    }
    return face;
}

void BrokerCallbackForwarder::Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId,
                                    const char* message) {
    forward([&](VEPUErrorCallback& e, VEPUSimulationCallback&) {
        e.Error(severity, errorCode, erroneousParameterId, message);
    });
}

void BrokerCallbackForwarder::simMessage(const char* message) {
    forward([&](VEPUErrorCallback&, VEPUSimulationCallback& s) { s.simMessage(message); });
}

void BrokerCallbackForwarder::simShutdown() {
    forward([&](VEPUErrorCallback&, VEPUSimulationCallback& s) { s.simShutdown(); });
}

void BrokerCallbackForwarder::simKilled() {
    forward([&](VEPUErrorCallback&, VEPUSimulationCallback& s) { s.simKilled(); });
}

}  // namespace nubix
