#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/nubix/UnsupportedVEPU.h"

namespace kova::r0main {
class KovaConnectionInterface;
}

namespace hx {

// The parameter face of a plug-in instance ("ParameterInterface0"): the four parameter operations of a VEPU
// target, with the same arguments and results.
class ParameterInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "ParameterInterface0";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual nubix::VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                  uint32_t* actualNumOfParams, nubix::VEPUParameterInfo_t* params) = 0;
    virtual nubix::VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) = 0;
    virtual nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                       nubix::VEPUParameterValue_t* paramValuesOut) = 0;
    virtual nubix::VEPUReturn_t VEPUSetParameters(uint32_t parameterCount,
                                                  const nubix::VEPUParameterValue_t* parameters,
                                                  nubix::VEPUFactoryErrorMessage_t* error) = 0;
};

// Shows a plug-in's parameter face to debuggers as a VEPU target ("nubix.VEPU2"): the parameter operations are
// passed through, everything else is unsupported. The parameter face is borrowed and must outlive the adapter.
class ParameterIFtoVEPU2Adapter : public nubix::UnsupportedVEPU {
public:
    explicit ParameterIFtoVEPU2Adapter(ParameterInterface* parameters);

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;

    nubix::VEPUReturn_t VEPUGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                          nubix::VEPUParameterInfo_t* params) override;
    nubix::VEPUReturn_t VEPUGetParameterInfo(const char* parameterName, nubix::VEPUParameterInfo_t* param) override;
    nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                               nubix::VEPUParameterValue_t* paramValuesOut) override;
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t parameterCount, const nubix::VEPUParameterValue_t* parameters,
                                          nubix::VEPUFactoryErrorMessage_t* error) override;

private:
    ParameterInterface* parameters_;
    nubix::RQInterfaceRegistry interfaces_;
};

// The engine's face that leads to the Kova global instance ("hx.RQKovaInterface").
class RQKovaInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "hx.RQKovaInterface";
    static constexpr uint32_t kInterfaceRevision = 0;

    // The global instance's connection interface, or null when the engine has none.
    virtual kova::r0main::KovaConnectionInterface* getKovaConnectionInterface() = 0;
};

// The Kova connection interface reached from object through "hx.RQKovaInterface"; null when object is null or does
// not answer it.
kova::r0main::KovaConnectionInterface* getKovaInterface(nubix::RQInterface* object);

}  // namespace hx
