#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"

namespace nubix {

// Receives what a disassembler delivers, during the disassembler call that was handed it. It has no interface
// name: it is only ever passed as an argument.
class VEPUDisassemblerCB : public RQInterface {
public:
    virtual void ReceiveModeName(uint32_t mode, const char* modeName) = 0;
    virtual void ReceiveSourceReference(VEPULocation_t addr, const char* sourceFile, uint32_t sourceLine) = 0;
    virtual void ReceiveDisassembly(VEPULocation_t addr, const char* opcodes, const char* disassembly) = 0;
};

// A target's disassembler, owned by the target (VEPU::VEPUGetDisassembler). Results that are lists arrive through
// the receiver, on the calling thread, before the call returns. Addresses are locations without an overlay.
//
// The order of the operations is part of the interface.
class VEPUDisassembler : public RQInterface {
public:
    static constexpr const char* kInterfaceName = "nubix.VEPUDisassembler2";
    static constexpr uint32_t kInterfaceRevision = 0;

    // A VEPUDisassemblerType_t.
    virtual uint32_t GetType() = 0;
    virtual uint32_t GetModeCount() = 0;
    // One ReceiveModeName per mode.
    virtual void GetModeNames(VEPUDisassemblerCB* receiver) = 0;
    virtual uint32_t GetCurrentMode() = 0;
    // One ReceiveSourceReference on success.
    virtual VEPUDisassemblerStatus_t GetSourceReferenceForAddress(VEPUDisassemblerCB* receiver,
                                                                  VEPULocation_t address) = 0;
    virtual VEPUDisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                  VEPULocation_t& address) = 0;
    // One ReceiveDisassembly per instruction, with the instruction's own address; nextAddr ends after the last one
    // delivered.
    virtual VEPUDisassemblerStatus_t GetDisassembly(VEPUDisassemblerCB* receiver, VEPULocation_t address,
                                                    VEPULocation_t& nextAddr, uint32_t mode, uint32_t desiredCount) = 0;
    // insnType receives a VEPUInstructionType_t.
    virtual VEPUDisassemblerStatus_t GetInstructionType(VEPULocation_t address, uint32_t* insnType) = 0;
};

}  // namespace nubix
