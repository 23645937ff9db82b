#pragma once

#include <memory>

#include "interfaces/nubix/VEPUDisassembler.h"

namespace VEPU2Logger {

struct CallLogState;

// Stands in front of a target's disassembler: logs each disassembler call into the call log and forwards it. Each
// call that delivers results through a receiver hands the disassembler a receiver of its own, which logs every
// delivered result and passes it on to that call's receiver; overlapping calls therefore never mix their results.
// Created and owned by the call logger; the disassembler is borrowed.
class VEPUDisassemblerLogger : public nubix::VEPUDisassembler {
public:
    VEPUDisassemblerLogger(nubix::VEPUDisassembler* disassembler, std::shared_ptr<CallLogState> state);
    ~VEPUDisassemblerLogger() override;

    nubix::RQInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t GetType() override;
    uint32_t GetModeCount() override;
    void GetModeNames(nubix::VEPUDisassemblerCB* receiver) override;
    uint32_t GetCurrentMode() override;
    nubix::VEPUDisassemblerStatus_t GetSourceReferenceForAddress(nubix::VEPUDisassemblerCB* receiver,
                                                                 nubix::VEPULocation_t address) override;
    nubix::VEPUDisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                 nubix::VEPULocation_t& address) override;
    nubix::VEPUDisassemblerStatus_t GetDisassembly(nubix::VEPUDisassemblerCB* receiver, nubix::VEPULocation_t address,
                                                   nubix::VEPULocation_t& nextAddr, uint32_t mode,
                                                   uint32_t desiredCount) override;
    nubix::VEPUDisassemblerStatus_t GetInstructionType(nubix::VEPULocation_t address, uint32_t* insnType) override;

private:
    class ResultRelay;
    friend class ResultRelay;

    // The call number the next call would get, when it is selected by its switch and the window.
    bool selectedBeforeBegin(size_t switchIndex);
    template <class Forward, class Write>
    decltype(auto) logged(const char* name, size_t switchIndex, Forward&& forward, Write&& write);

    nubix::VEPUDisassembler* disassembler_;
    std::shared_ptr<CallLogState> state_;
};

}  // namespace VEPU2Logger
