#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Framework/dov/CallGate.h"
#include "interfaces/nubix/VEPUDisassembler.h"

namespace dov {

class dov_debug_disass_if;
class dov_report_handler_if;
class dov_simcontrol_if;

// The disassembler of a model-side target: it hands debugger requests to the model's disassembly callback, one
// instruction at a time. Its modes are the model's, sorted by number; a mode's position in that order is its index
// on the interface.
//
// Thread: debugger threads. The model is called directly, on the caller's thread; while the simulation runs, nothing
// is disassembled. After detach the model is never called again.
class VEPUDisassembler : public nubix::VEPUDisassembler {
public:
    VEPUDisassembler(std::vector<std::pair<uint32_t, std::string>> modes, dov_debug_disass_if& disass,
                     dov_simcontrol_if& simControl, dov_report_handler_if& reports);

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint32_t GetType() override;
    uint32_t GetModeCount() override;
    // A null receiver is ignored.
    void GetModeNames(nubix::VEPUDisassemblerCB* receiver) override;
    uint32_t GetCurrentMode() override;
    nubix::VEPUDisassemblerStatus_t GetSourceReferenceForAddress(nubix::VEPUDisassemblerCB* receiver,
                                                                 nubix::VEPULocation_t address) override;
    nubix::VEPUDisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                 nubix::VEPULocation_t& address) override;
    // 1 when the model fails, 2 when it does not advance, 3 while the simulation runs, for an unknown mode, a null
    // receiver or a detached model.
    nubix::VEPUDisassemblerStatus_t GetDisassembly(nubix::VEPUDisassemblerCB* receiver, nubix::VEPULocation_t address,
                                                   nubix::VEPULocation_t& nextAddr, uint32_t mode,
                                                   uint32_t desiredCount) override;
    nubix::VEPUDisassemblerStatus_t GetInstructionType(nubix::VEPULocation_t address, uint32_t* insnType) override;

    // The model goes away: waits for calls into it on other threads and refuses new ones.
    void detach();

private:
    std::vector<std::pair<uint32_t, std::string>> m_modes;
    dov_debug_disass_if& m_disass;
    dov_simcontrol_if& m_simControl;
    dov_report_handler_if& m_reports;
    CallGate m_gate;
};

}  // namespace dov
