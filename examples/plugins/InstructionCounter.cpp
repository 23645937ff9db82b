// A trace plug-in: it counts the "INST" events of every component that has them, and prints each count when the
// simulation ends ("<trace path>: <count> instructions").
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"

namespace {

using nubix::VEPUReturn_t;

constexpr uint32_t kTracePhase = 8;  // the phase in which the system trace interface is offered

class Counter final : public TQX::v1::PluginInstance {
public:
    explicit Counter(std::string name) : name_(std::move(name)) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        if (name == nullptr || std::strcmp(name, TQX::v1::PluginInstance::kInterfaceName) != 0 ||
            minRevision > TQX::v1::PluginInstance::kInterfaceRevision) {
            return nullptr;
        }
        if (found != nullptr) {
            *found = TQX::v1::PluginInstance::kInterfaceRevision;
        }
        return static_cast<TQX::v1::PluginInstance*>(this);
    }
    VEPUReturn_t RegisterSimulation(nubix::RQInterface* registry) override { return attach(registry); }
    VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface* registry, uint32_t phase) override {
        return phase == kTracePhase ? attach(registry) : nubix::VEPU_STATUS_OK;
    }
    bool WantsRegistrationPhase(uint32_t phase) override { return phase == kTracePhase; }
    VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>&) override { return nubix::VEPU_STATUS_OK; }
    const char* GetName() override { return name_.c_str(); }

    // The end of the simulation: the counters leave their sources, and the counts are printed.
    VEPUReturn_t Release() override {
        for (const std::unique_ptr<Count>& count : counts_) {
            count->source->RemoveCounter64(&count->value);
            std::printf("%s: %llu instructions\n", count->path.c_str(), static_cast<unsigned long long>(count->value));
        }
        std::fflush(stdout);
        delete this;
        return nubix::VEPU_STATUS_OK;
    }

private:
    struct Count {
        std::string path;
        TQX::v1::TraceSource* source;
        uint64_t value = 0;
    };

    VEPUReturn_t attach(nubix::RQInterface* registry) {
        auto* system = nubix::obtain<TQX::v1::SystemTraceInterface>(registry);
        if (system == nullptr) {
            std::fprintf(stderr, "%s: the simulation offers no system trace interface\n", name_.c_str());
            return nubix::VEPU_STATUS_GeneralError;
        }
        for (uint32_t k = 0; k < system->ComponentCount(); ++k) {
            auto* component = nubix::obtain<TQX::v1::ComponentTraceInterface>(system->ComponentTraceAt(k));
            TQX::v1::TraceSource* source = component != nullptr ? component->SourceByName("INST") : nullptr;
            if (source == nullptr) {
                continue;
            }
            const char* path = system->ComponentPathAt(k);
            auto count = std::make_unique<Count>(Count{path != nullptr ? path : "", source});
            if (source->AddCounter64(&count->value) == TQX::v1::TraceStatus::Ok) {
                counts_.push_back(std::move(count));
            }
        }
        return nubix::VEPU_STATUS_OK;
    }

    std::string name_;
    std::vector<std::unique_ptr<Count>> counts_;  // stable addresses: the sources write through them
};

class Factory final : public TQX::v1::PluginFactory {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        if (name == nullptr || std::strcmp(name, "PluginFactory0") != 0 || minRevision > 1) {
            return nullptr;
        }
        if (found != nullptr) {
            *found = 1;
        }
        return this;
    }
    uint32_t GetNumberOfParameters() override { return 0; }
    VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t*) override { return nubix::VEPU_STATUS_OK; }
    nubix::RQInterface* Instantiate(const char* name, uint32_t, const nubix::VEPUParameterValue_t*) override {
        return static_cast<TQX::v1::PluginInstance*>(new Counter(name != nullptr ? name : "InstructionCounter"));
    }
    const char* GetType() override { return "INSTRUCTION_COUNTER"; }
};

}  // namespace

extern "C" DOV_API nubix::RQInterface* GetRQInterface() {
    static Factory factory;
    return &factory;
}
