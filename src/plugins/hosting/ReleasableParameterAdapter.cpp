#include "plugins/hosting/ReleasableParameterAdapter.h"

namespace hx {

void ReleasableParameterAdapter::cutOff() {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = true;
}

nubix::VEPUReturn_t ReleasableParameterAdapter::VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                                  uint32_t* actualNumOfParams,
                                                                  nubix::VEPUParameterInfo_t* params) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    return ParameterIFtoVEPU2Adapter::VEPUGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
}

nubix::VEPUReturn_t ReleasableParameterAdapter::VEPUGetParameterInfo(const char* parameterName,
                                                                     nubix::VEPUParameterInfo_t* param) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    return ParameterIFtoVEPU2Adapter::VEPUGetParameterInfo(parameterName, param);
}

nubix::VEPUReturn_t ReleasableParameterAdapter::VEPUGetParameterValues(uint32_t parameterCount,
                                                                       uint32_t* actualNumOfParamsRead,
                                                                       nubix::VEPUParameterValue_t* paramValuesOut) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    return ParameterIFtoVEPU2Adapter::VEPUGetParameterValues(parameterCount, actualNumOfParamsRead, paramValuesOut);
}

nubix::VEPUReturn_t ReleasableParameterAdapter::VEPUSetParameters(uint32_t parameterCount,
                                                                  const nubix::VEPUParameterValue_t* parameters,
                                                                  nubix::VEPUFactoryErrorMessage_t* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    return ParameterIFtoVEPU2Adapter::VEPUSetParameters(parameterCount, parameters, error);
}

}  // namespace hx
