// A plug-in of revision 1 with three parameters and a parameter face. Its instances log every call and fail their
// phase-8 registration with the status given as parameter "fail".
#include <cstring>
#include <string>

#include "ProbeLog.h"
#include "interfaces/Export.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"
#include "support/plugin/ParameterAdapter.h"

namespace {

using nubix::VEPUReturn_t;

class Instance final : public TQX::v1::PluginInstance, public hx::ParameterInterface {
public:
    Instance(std::string name, uint32_t fail) : name_(std::move(name)), fail_(fail) {}

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        if (std::strcmp(name, "PluginInstance0") == 0 && minRevision <= 1) {
            if (found != nullptr) {
                *found = 1;
            }
            return static_cast<TQX::v1::PluginInstance*>(this);
        }
        if (std::strcmp(name, "ParameterInterface0") == 0 && minRevision == 0) {
            return static_cast<hx::ParameterInterface*>(this);
        }
        return nullptr;
    }
    VEPUReturn_t RegisterSimulation(nubix::RQInterface* registry) override {
        probeLog(name_ + " RegisterSimulation" + offered(registry));
        return nubix::VEPU_STATUS_OK;
    }
    VEPUReturn_t Release() override {
        probeLog(name_ + " Release");
        delete this;
        return nubix::VEPU_STATUS_OK;
    }
    const char* GetName() override { return name_.c_str(); }
    VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface* registry, uint32_t phase) override {
        probeLog(name_ + " phase " + std::to_string(phase) + offered(registry));
        if (phase == 8) {
            listenToFirstSource(registry);
        }
        return phase == 8 ? static_cast<VEPUReturn_t>(fail_) : nubix::VEPU_STATUS_OK;
    }
    bool WantsRegistrationPhase(uint32_t phase) override { return phase == 0 || phase == 8; }
    VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>& phases) override {
        std::string line = name_ + " phases";
        for (uint32_t phase : phases) {
            line += " " + std::to_string(phase);
        }
        probeLog(line);
        return nubix::VEPU_STATUS_OK;
    }

    VEPUReturn_t VEPUGetParameters(uint32_t, uint32_t, uint32_t* actual, nubix::VEPUParameterInfo_t*) override {
        *actual = 0;
        return nubix::VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUGetParameterInfo(const char*, nubix::VEPUParameterInfo_t*) override {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    VEPUReturn_t VEPUGetParameterValues(uint32_t, uint32_t* actual, nubix::VEPUParameterValue_t*) override {
        probeLog(name_ + " parameters read");
        *actual = 0;
        return nubix::VEPU_STATUS_OK;
    }
    VEPUReturn_t VEPUSetParameters(uint32_t, const nubix::VEPUParameterValue_t*,
                                   nubix::VEPUFactoryErrorMessage_t*) override {
        return nubix::VEPU_STATUS_OK;
    }

private:
    // Registers a callback on the first source of the system and, like a careless plug-in, never removes it.
    void listenToFirstSource(nubix::RQInterface* registry) {
        auto* system = nubix::obtain<TQX::v1::SystemTraceInterface>(registry);
        if (system == nullptr || system->ComponentCount() == 0) {
            return;
        }
        auto* component = nubix::obtain<TQX::v1::ComponentTraceInterface>(system->ComponentTraceAt(0));
        if (component == nullptr || component->SourceCount() == 0) {
            return;
        }
        component->SourceAt(0)->EventClassForMask(0)->AddCallback(
            [](void* user, TQX::v1::EventClass*, const uint8_t*) {
                probeLog(static_cast<Instance*>(user)->name_ + " event");
            },
            this);
    }

    static std::string offered(nubix::RQInterface* registry) {
        std::string text;
        for (const char* name : {"hx.ComponentRegistry", "SystemTraceInterface1"}) {
            if (registry->ObtainInterface(name, 0, nullptr) != nullptr) {
                text += std::string(" +") + name;
            }
        }
        return text;
    }

    std::string name_;
    uint32_t fail_;
};

class Factory final : public TQX::v1::PluginFactory {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        if (std::strcmp(name, "PluginFactory0") != 0 || minRevision > 1) {
            return nullptr;
        }
        if (found != nullptr) {
            *found = 1;
        }
        return this;
    }
    uint32_t GetNumberOfParameters() override { return 4; }
    VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override {
        const struct {
            uint32_t id;
            const char* name;
            uint32_t type;
        } table[] = {{10, "enable", 2}, {11, "level", 3}, {12, "label", 1}, {13, "fail", 3}};
        for (uint32_t k = 0; k < 4; ++k) {
            infos[k].id = table[k].id;
            std::strcpy(infos[k].name, table[k].name);
            infos[k].dataType = table[k].type;
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override {
        std::string line = std::string("Instantiate ") + name;
        uint32_t fail = 0;
        for (uint32_t k = 0; k < count; ++k) {
            line += " " + std::to_string(values[k].parameterID) + "=" + std::to_string(values[k].intValue);
            if (values[k].dataType == 1) {
                line += std::string(":") + values[k].stringValue;
            }
            if (values[k].parameterID == 13) {
                fail = static_cast<uint32_t>(values[k].intValue);
            }
        }
        probeLog(line);
        return static_cast<TQX::v1::PluginInstance*>(new Instance(name, fail));
    }
    const char* GetType() override { return "PROBE"; }
};

}  // namespace

extern "C" DOV_API nubix::RQInterface* GetRQInterface() {
    static Factory factory;
    return &factory;
}
