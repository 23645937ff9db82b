#include "Framework/dov/VEPUDisassembler.h"

#include <algorithm>
#include <cstring>

#include "Framework/dov/Report.h"
#include "Framework/dov/dov_vepu_target.h"
#include "interfaces/host/SimControl.h"

namespace dov {

namespace {

constexpr const char* kId = "VEPUDisassembler";
constexpr const char* kFile = "Framework/dov/DOVVEPUDisassembler";

}  // namespace

VEPUDisassembler::VEPUDisassembler(std::vector<std::pair<uint32_t, std::string>> modes, dov_debug_disass_if& disass,
                                   dov_simcontrol_if& simControl, dov_report_handler_if& reports)
    : m_modes(std::move(modes)), m_disass(disass), m_simControl(simControl), m_reports(reports) {
    std::stable_sort(m_modes.begin(), m_modes.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "VEPUDisassembler(%p)", static_cast<void*>(this));
}

nubix::RQInterface* VEPUDisassembler::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    if (name == nullptr || minRevision > 0) {
        return nullptr;
    }
    if (std::strcmp(name, nubix::VEPUDisassembler::kInterfaceName) != 0 &&
        std::strcmp(name, nubix::RQInterface::kInterfaceName) != 0) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = 0;
    }
    return this;
}

uint32_t VEPUDisassembler::GetType() {
    return nubix::VEPU_DISASSEMBLER_TYPE_STANDARD;
}

uint32_t VEPUDisassembler::GetModeCount() {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "GetModeCount()");
    return static_cast<uint32_t>(m_modes.size());
}

void VEPUDisassembler::GetModeNames(nubix::VEPUDisassemblerCB* receiver) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "GetModeNames(%p)", static_cast<void*>(receiver));
    if (receiver == nullptr) {
        return;
    }
    for (size_t i = 0; i < m_modes.size(); ++i) {
        receiver->ReceiveModeName(static_cast<uint32_t>(i), m_modes[i].second.c_str());
    }
}

uint32_t VEPUDisassembler::GetCurrentMode() {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "GetCurrentMode()");
    if (m_simControl.is_running()) {
        return 0;
    }
    GatedCall call(m_gate);
    if (!call.admitted()) {
        return 0;
    }
    const uint32_t number = m_disass.get_current_mode();
    auto it = std::find_if(m_modes.begin(), m_modes.end(), [&](const auto& mode) { return mode.first == number; });
    return it == m_modes.end() ? 0 : static_cast<uint32_t>(it - m_modes.begin());
}

nubix::VEPUDisassemblerStatus_t VEPUDisassembler::GetSourceReferenceForAddress(nubix::VEPUDisassemblerCB*,
                                                                               nubix::VEPULocation_t) {
    return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
}

nubix::VEPUDisassemblerStatus_t VEPUDisassembler::GetAddressForSourceReference(const char*, uint32_t,
                                                                               nubix::VEPULocation_t&) {
    return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
}

nubix::VEPUDisassemblerStatus_t VEPUDisassembler::GetDisassembly(nubix::VEPUDisassemblerCB* receiver,
                                                                 nubix::VEPULocation_t address,
                                                                 nubix::VEPULocation_t& nextAddr, uint32_t mode,
                                                                 uint32_t desiredCount) {
    nextAddr = address;
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "GetDisassembly({%u, 0x%llx}, %u, %u)", address.spaceId,
                    static_cast<unsigned long long>(address.address), mode, desiredCount);
    if (receiver == nullptr) {
        return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
    }
    if (m_simControl.is_running()) {
        receiver->ReceiveDisassembly(address, "--------", "(target running)");
        return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
    }
    if (mode >= m_modes.size()) {
        return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
    }
    GatedCall call(m_gate);
    if (!call.admitted()) {
        return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
    }
    nubix::VEPULocation_t instruction = address;
    for (uint32_t i = 0; i < desiredCount; ++i) {
        std::string opcodes;
        std::string disassembly;
        if (!m_disass.disassemble(nextAddr.spaceId, nextAddr.address, opcodes, disassembly, m_modes[mode].first)) {
            return nubix::VEPU_DISASSEMBLER_STATUS_NO_INSTRUCTION;
        }
        receiver->ReceiveDisassembly(instruction, opcodes.c_str(), disassembly.c_str());
        if (nextAddr.address == instruction.address) {
            return nubix::VEPU_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
        }
        instruction = nextAddr;
    }
    return nubix::VEPU_DISASSEMBLER_STATUS_OK;
}

nubix::VEPUDisassemblerStatus_t VEPUDisassembler::GetInstructionType(nubix::VEPULocation_t, uint32_t*) {
    return nubix::VEPU_DISASSEMBLER_STATUS_ERROR;
}

void VEPUDisassembler::detach() {
    m_gate.close();
}

}  // namespace dov
