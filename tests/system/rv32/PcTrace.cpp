// A trace plug-in for the system tests: it writes the address of every "INST" event, one hexadecimal number a line,
// to the file named by its parameter "file", and closes the file when it is released.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"

namespace {

using nubix::VEPUReturn_t;

constexpr uint32_t kTracePhase = 8;  // the phase in which the system trace interface is offered
constexpr uint32_t kFileParameter = 0;

class PcTrace final : public TQX::v1::PluginInstance {
public:
    PcTrace(std::string name, const std::string& path) : name_(std::move(name)) {
        file_ = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    }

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

    VEPUReturn_t Release() override {
        for (TQX::v1::EventClass* events : classes_) {
            events->RemoveCallback(&PcTrace::write, this);
        }
        const bool written = file_ != nullptr && std::ferror(file_) == 0;
        const bool closed = file_ != nullptr && std::fclose(file_) == 0;
        if (!written || !closed) {
            std::fprintf(stderr, "%s: the trace file was not written\n", name_.c_str());
        }
        delete this;
        return nubix::VEPU_STATUS_OK;
    }

private:
    static void write(void* self, TQX::v1::EventClass* events, const uint8_t* record) {
        auto* trace = static_cast<PcTrace*>(self);
        const int32_t position = events->ClassFieldPosition("PC");
        uint32_t pc = 0;
        if (position >= 0) {
            std::memcpy(&pc, record + events->ClassFieldOffset(static_cast<uint32_t>(position)), sizeof pc);
        }
        std::fprintf(trace->file_, "%x\n", pc);
    }

    VEPUReturn_t attach(nubix::RQInterface* registry) {
        auto* system = nubix::obtain<TQX::v1::SystemTraceInterface>(registry);
        if (system == nullptr || file_ == nullptr) {
            std::fprintf(stderr, "%s: no system trace interface or no trace file\n", name_.c_str());
            return nubix::VEPU_STATUS_GeneralError;
        }
        for (uint32_t k = 0; k < system->ComponentCount(); ++k) {
            auto* component = nubix::obtain<TQX::v1::ComponentTraceInterface>(system->ComponentTraceAt(k));
            TQX::v1::TraceSource* source = component != nullptr ? component->SourceByName("INST") : nullptr;
            TQX::v1::EventClass* events = source != nullptr ? source->EventClassForMask(1u) : nullptr;
            if (events != nullptr && events->AddCallback(&PcTrace::write, this) == TQX::v1::TraceStatus::Ok) {
                classes_.push_back(events);
            }
        }
        return nubix::VEPU_STATUS_OK;
    }

    std::string name_;
    std::FILE* file_ = nullptr;
    std::vector<TQX::v1::EventClass*> classes_;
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
    uint32_t GetNumberOfParameters() override { return 1; }
    VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override {
        if (infos == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        infos[0] = nubix::VEPUParameterInfo_t(kFileParameter, "file", nubix::VEPU_PARAM_STRING,
                                              "The file that receives the addresses", 0, 0, 0, 0, "");
        return nubix::VEPU_STATUS_OK;
    }
    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override {
        std::string path;
        for (uint32_t i = 0; values != nullptr && i < count; ++i) {
            if (values[i].parameterID == kFileParameter) {
                path.assign(values[i].stringValue, strnlen(values[i].stringValue, sizeof values[i].stringValue));
            }
        }
        return static_cast<TQX::v1::PluginInstance*>(new PcTrace(name != nullptr ? name : "PcTrace", path));
    }
    const char* GetType() override { return "TRACE"; }
};

}  // namespace

extern "C" DOV_API nubix::RQInterface* GetRQInterface() {
    static Factory factory;
    return &factory;
}
