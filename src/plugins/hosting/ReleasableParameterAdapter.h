#pragma once

#include <mutex>

#include "support/plugin/ParameterAdapter.h"

namespace hx {

// A plug-in's parameter face as a debug target that can be cut off when the plug-in is released: from then on its
// four parameter operations answer CmdNotSupported without reaching the plug-in. A debugger thread may call it
// while the simulation thread cuts it off.
class ReleasableParameterAdapter : public ParameterIFtoVEPU2Adapter {
public:
    using ParameterIFtoVEPU2Adapter::ParameterIFtoVEPU2Adapter;

    // Returns once no operation is running; none reaches the plug-in afterwards.
    void cutOff();

    nubix::VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                          nubix::VEPUParameterInfo_t* params) override;
    nubix::VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) override;
    nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                               nubix::VEPUParameterValue_t* paramValuesOut) override;
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                          nubix::VEPUFactoryErrorMessage_t* error) override;

private:
    // Guards cut_, and is held through each call into the plug-in so that cutOff waits for it to end; the
    // parameter interface promises nothing about locks, and the plug-in must not call back into this adapter.
    std::mutex mutex_;
    bool cut_ = false;
};

}  // namespace hx
