#include "support/plugin/ParameterAdapter.h"

namespace hx {
namespace {

constexpr const char* kAdapterName = "ParameterIFtoVEPU2Adapter";
constexpr const char* kRevisionHint = "You need a newer release of the model to work with this plugin.\n";
constexpr const char* kVEPUName = "nubix.VEPU2";

}  // namespace

ParameterIFtoVEPU2Adapter::ParameterIFtoVEPU2Adapter(ParameterInterface* parameters)
    : parameters_(parameters), interfaces_(kAdapterName) {
    interfaces_.SetRevisionErrorHint(kRevisionHint);
    interfaces_.RegisterInterface(kVEPUName, 0, static_cast<nubix::VEPU*>(this));
}

nubix::RQInterface* ParameterIFtoVEPU2Adapter::ObtainInterface(const char* name, uint32_t minRevision,
                                                               uint32_t* revisionFound) {
    return interfaces_.ObtainInterface(name, minRevision, revisionFound);
}

nubix::VEPUReturn_t ParameterIFtoVEPU2Adapter::VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                                 uint32_t* actualNumOfParams,
                                                                 nubix::VEPUParameterInfo_t* params) {
    return parameters_->VEPUGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
}

nubix::VEPUReturn_t ParameterIFtoVEPU2Adapter::VEPUGetParameterInfo(const char* parameterName,
                                                                    nubix::VEPUParameterInfo_t* param) {
    return parameters_->VEPUGetParameterInfo(parameterName, param);
}

nubix::VEPUReturn_t ParameterIFtoVEPU2Adapter::VEPUGetParameterValues(uint32_t parameterCount,
                                                                      uint32_t* actualNumOfParamsRead,
                                                                      nubix::VEPUParameterValue_t* paramValuesOut) {
    return parameters_->VEPUGetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
}

nubix::VEPUReturn_t ParameterIFtoVEPU2Adapter::VEPUSetParameters(uint32_t parameterCount,
                                                                 const nubix::VEPUParameterValue_t* parameters,
                                                                 nubix::VEPUFactoryErrorMessage_t* error) {
    return parameters_->VEPUSetParameters(parameterCount, parameters, error);
}

kova::r0main::KovaConnectionInterface* getKovaInterface(nubix::RQInterface* object) {
    auto* kova = nubix::obtain<RQKovaInterface>(object);
    return kova != nullptr ? kova->getKovaConnectionInterface() : nullptr;
}

}  // namespace hx
