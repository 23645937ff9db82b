#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "interfaces/plugin/CPIPluginInterface.h"
#include "interfaces/plugin/FactoryPluginInterface.h"

namespace hx {
class ComponentRegistry;
}

namespace rv32 {

// The core's side of the cycles-per-instruction plug-in (--cpi-file). It enters itself in the component registry as
// "CPIPluginInterface"; when the plug-in registers its factory, it asks for the CPIs of its instance and CPU type at
// once, and from then on prices each instruction as R32 code. Without a plug-in, or when the plug-in has no CPIs,
// every instruction costs one cycle. The core takes the factory of one plug-in: a second one is refused, which stops
// the run at its registration.
//
// The handler and the interface outlive the plug-in instance, so the core may price instructions until it is
// destroyed. Thread: the simulation thread.
class Rv32Cpi final : public hx::FactoryPluginInterface<CPIPluginInterface> {
public:
    static constexpr int32_t kCodeType = 0;  // R32

    // registry is borrowed and may be null; it must outlive this object.
    Rv32Cpi(hx::ComponentRegistry* registry, std::string instanceName, std::string cpuType);
    ~Rv32Cpi() override;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    bool registerFactory(Factory* factory, uint32_t major, uint32_t minor, uint32_t patch) override;

    // The cycles of one instruction.
    double cycles(uint32_t opcode) { return handler_ != nullptr ? handler_->ComputeCpi(opcode, kCodeType) : 1.0; }

private:
    hx::ComponentRegistry* registry_;
    std::string instanceName_;
    std::string cpuType_;
    std::unique_ptr<CPIPluginInterface> cpi_;
    hx::CpiPluginHandlerInterface* handler_ = nullptr;  // given back to cpi_ on destruction
};

}  // namespace rv32
