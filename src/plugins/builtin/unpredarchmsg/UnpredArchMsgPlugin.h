#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterfaceRegistry.h"
#include "interfaces/plugin/PluginFactory.h"

namespace nubix {
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
}  // namespace nubix

// The factory of the built-in plug-in "UnpredArchMsg": an architectural-message trace fixed to the messages tagged
// "UNPREDICTABLE", printed once per key to standard output, with the category "Why" hidden. Its one parameter,
// "enable", switches the printing on; a disabled instance attaches to no source at all.
class UnpredArchMsgPluginFactory final : public TQX::v1::PluginFactory {
public:
    UnpredArchMsgPluginFactory();

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint32_t GetNumberOfParameters() override { return 1; }
    nubix::VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) override;
    nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                    const nubix::VEPUParameterValue_t* values) override;
    const char* GetType() override { return "TRACE"; }

private:
    nubix::RQInterfaceRegistry registry_{"UnpredArchMsgPluginFactory"};
};

namespace dov::builtin {

// The process-wide factory of the built-in plug-in "UnpredArchMsg", as its RQInterface.
nubix::RQInterface* UnpredArchMsg();

}  // namespace dov::builtin
