#pragma once

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"

namespace hx {

// The factory of plug-in class P, whose type text is P::kPluginType. One static factory per plug-in lives for the
// whole process. P is made from the instance name, or from the name and the parameter values when P has that
// constructor.
template <class P>
class GenericPluginFactory : public TQX::v1::PluginFactory {
public:
    explicit GenericPluginFactory(std::vector<nubix::VEPUParameterInfo_t> parameters = {})
        : parameters_(std::move(parameters)) {}

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        if (name == nullptr) {
            return nullptr;
        }
        uint32_t revision = 0;
        if (std::strcmp(name, TQX::v0::PluginFactory::kInterfaceName) == 0 && minRevision < 2) {
            revision = 1;
        } else if (std::strcmp(name, nubix::RQInterface::kInterfaceName) == 0 && minRevision == 0) {
            revision = 0;
        } else {
            return nullptr;
        }
        if (revisionFound != nullptr) {
            *revisionFound = revision;
        }
        return this;
    }

    uint32_t GetNumberOfParameters() override { return static_cast<uint32_t>(parameters_.size()); }

    nubix::VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override {
        if (infos == nullptr) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        std::copy(parameters_.begin(), parameters_.end(), infos);
        return nubix::VEPU_STATUS_OK;
    }

    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override {
        if (name == nullptr) {
            name = "";
        }
        try {
            TQX::v0::PluginInstance* instance = nullptr;
            if constexpr (std::is_constructible_v<P, const char*, uint32_t, const nubix::VEPUParameterValue_t*>) {
                instance = new (std::nothrow) P(name, count, values);
            } else {
                instance = new (std::nothrow) P(name);
            }
            return instance;
        } catch (...) {
            return nullptr;  // a constructor that throws makes no instance
        }
    }

    const char* GetType() override { return P::kPluginType; }

private:
    std::vector<nubix::VEPUParameterInfo_t> parameters_;
};

}  // namespace hx
