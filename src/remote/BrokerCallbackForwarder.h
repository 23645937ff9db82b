#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"

namespace nubix {

// Stands between a simulation and the broker server that selected it. The simulation cannot take an error callback
// back and may call copies of its callback lists, so it is given this object instead of the server: detach cuts
// the link and waits for calls that are passing through, and the object itself is never freed.
class BrokerCallbackForwarder final : public VEPUErrorCallback, public VEPUSimulationCallback {
public:
    BrokerCallbackForwarder(VEPUErrorCallback& errors, VEPUSimulationCallback& simulation);

    // Later notifications reach nobody. Not to be called from inside a notification.
    void detach();

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    void Error(uint32_t severity, uint32_t errorCode, uint32_t erroneousParameterId, const char* message) override;
    void simMessage(const char* message) override;
    void simShutdown() override;
    void simKilled() override;

private:
    template <class Call>
    void forward(Call&& call);

    std::mutex mutex_;  // guards the two targets and passing_
    std::condition_variable idle_;
    VEPUErrorCallback* errors_;
    VEPUSimulationCallback* simulation_;
    int passing_ = 0;  // notifications on their way through
};

}  // namespace nubix
