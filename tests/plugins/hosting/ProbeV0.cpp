// A plug-in of revision 0: one bool parameter, and instances that know only RegisterSimulation.
#include <cstring>
#include <string>

#include "ProbeLog.h"
#include "interfaces/Export.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"

namespace {

class Instance final : public TQX::v0::PluginInstance {
public:
    explicit Instance(std::string name) : name_(std::move(name)) {}
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t*) override {
        return std::strcmp(name, "PluginInstance0") == 0 && minRevision == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t RegisterSimulation(nubix::RQInterface*) override {
        probeLog(name_ + " RegisterSimulation");
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t Release() override {
        probeLog(name_ + " Release");
        delete this;
        return nubix::VEPU_STATUS_OK;
    }
    const char* GetName() override { return name_.c_str(); }

private:
    std::string name_;
};

class Factory final : public TQX::v0::PluginFactory {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t*) override {
        return std::strcmp(name, "PluginFactory0") == 0 && minRevision == 0 ? this : nullptr;
    }
    uint32_t GetNumberOfParameters() override { return 1; }
    nubix::VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override {
        infos[0].id = 5;
        std::strcpy(infos[0].name, "enable");
        infos[0].dataType = 2;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override {
        std::string line = std::string("Instantiate ") + name;
        for (uint32_t k = 0; k < count; ++k) {
            line += " " + std::to_string(values[k].parameterID) + "=" + std::to_string(values[k].intValue);
        }
        probeLog(line);
        return new Instance(name);
    }
};

}  // namespace

extern "C" DOV_API nubix::RQInterface* GetRQInterface() {
    static Factory factory;
    return &factory;
}
