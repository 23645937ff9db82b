#include "Framework/dov/DebugLayer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Framework/dov/DebugTargetController.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/VEPUBrokerImpl.h"
#include "Framework/dov/VEPUSimulationImpl.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/nubix/VEPUErrorCallback.h"
#include "interfaces/nubix/VEPUSimulationCallback.h"

namespace dov {

namespace {

constexpr const char* kId = "SimulationEngine";
constexpr const char* kFile = "Framework/Engine/DOVSimulationEngine";

std::atomic<DebugLayer*> g_current{nullptr};

}  // namespace

DebugLayer::DebugLayer(EngineServices& services)
    : m_services(services),
      m_controller(std::make_unique<DebugTargetController>(services)),
      m_targetManager(std::make_unique<VEPUTargetManager>(services)),
      m_simulation(std::make_unique<VEPUSimulationImpl>(*this)),
      m_broker(std::make_unique<VEPUBrokerImpl>(*this)) {
    g_current.store(this);
}

DebugLayer::~DebugLayer() {
    DebugLayer* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    m_controller->terminateStopTimeoutThread();
    m_simulationCallbacks.clear();
    m_errorCallbacks.clear();
    m_broker.reset();
    m_simulation.reset();
    m_targetManager.reset();
    m_controller.reset();
    // Last: debugger servers may have used the VEPU interfaces of destroyed targets until now.
    std::vector<std::unique_ptr<DovVEPUTargetImpl>> retired;
    {
        std::lock_guard lock(m_retiredMutex);
        retired.swap(m_retired);
    }
}

DebugLayer* DebugLayer::current() {
    return g_current.load();
}

DebugLayer& DebugLayer::require() {
    DebugLayer* layer = current();
    if (layer == nullptr) {
        std::fputs("Fatal: simulation not properly initialized: did you forget to call dov_initialize()?\n", stderr);
        std::fflush(stderr);
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
    }
    return *layer;
}

void DebugLayer::addErrorCallbackObject(nubix::VEPUErrorCallback* callback) {
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "AddErrorCallbackObject(errorCallbackObj=%p)",
                    static_cast<void*>(callback));
    m_errorCallbacks.add(callback);
}

void DebugLayer::incrementSelectionCount() {
    std::lock_guard lock(m_selectionMutex);
    ++m_selectionCount;
}

uint32_t DebugLayer::selectionCount() const {
    std::lock_guard lock(m_selectionMutex);
    return m_selectionCount;
}

bool DebugLayer::releaseSelection() {
    std::lock_guard lock(m_selectionMutex);
    if (m_selectionCount > 0) {
        --m_selectionCount;
    }
    return m_selectionCount == 0;
}

void DebugLayer::releaseImpl() {
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "ReleaseImpl()");
    m_simulationCallbacks.clear();
    m_errorCallbacks.clear();
    std::lock_guard lock(m_selectionMutex);
    m_selectionCount = 0;
}

void DebugLayer::retireTarget(std::unique_ptr<DovVEPUTargetImpl> target) {
    if (!target) {
        return;
    }
    std::lock_guard lock(m_retiredMutex);
    m_retired.push_back(std::move(target));
}

}  // namespace dov
