#include "Framework/dov/VEPUUtils.h"

#include <algorithm>
#include <vector>

#include "Framework/dov/Report.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov {

namespace {

constexpr const char* kId = "VEPUUtils";
constexpr const char* kFile = "Framework/dov/DOVVEPUUtils";
constexpr size_t kErrorBuffer = 1024;

unsigned long long llx(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

}  // namespace

VEPUUtils::VEPUUtils(dov_report_handler_if& reports) : m_reports(reports) {
    m_features.nPCRegNum = nubix::VEPU_NO_PC_REGISTER;
    m_features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFF;
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "VEPUUtils()");
}

VEPUUtils::VEPUUtils(dov_report_handler_if& reports, nubix::RQInterface* iface) : VEPUUtils(reports) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "VEPUUtils(if_=%p)", static_cast<void*>(iface));
    assign(iface);
}

void VEPUUtils::assign(nubix::RQInterface* iface) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "assign(if_=%p)", static_cast<void*>(iface));
    m_vepu = nubix::obtain<nubix::VEPU>(iface);
    if (m_vepu != nullptr) {
        m_status = m_vepu->VEPUXfaceGetFeatures(&m_features);
    }
}

bool VEPUUtils::bptSet(uint64_t address, bool threadConditional, uint32_t threadId, uint32_t space) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "bptSet(addr_=%#llx, condThreadID_=%s, threadID_=%u)", llx(address),
                    threadConditional ? "true" : "false", threadId);
    if (m_vepu == nullptr) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "bptSet(): target has no VEPU");
        return false;
    }
    if ((m_features.handledBreakpoints & nubix::VEPU_TARGET_FEATURE_BPT_PROGRAM) == 0) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "bptSet(): %p: target cannot handle breakpoints",
                        static_cast<void*>(m_vepu));
        return false;
    }
    if (space == kAnySpace) {
        const uint32_t wanted = m_features.nrMemSpaces;
        std::vector<nubix::VEPUMemSpaceInfo_t> spaces(wanted);
        uint32_t actual = 0;
        m_status = m_vepu->VEPUMemGetSpaces(0, wanted, &actual, spaces.data());
        if (m_status != nubix::VEPU_STATUS_OK) {
            DOV_DEBUG_TRACE(m_reports, kId, kFile, "bptSet(): %p: error retrieving memory spaces",
                            static_cast<void*>(m_vepu));
            return false;
        }
        // A target that reports more than it was asked for is read only as far as asked.
        actual = std::min(actual, wanted);
        bool found = false;
        for (uint32_t i = 0; i < actual && !found; ++i) {
            if (spaces[i].isProgramMemory != 0) {
                space = spaces[i].memSpaceId;
                found = true;
            }
        }
        if (!found) {
            DOV_DEBUG_TRACE(m_reports, kId, kFile, "bptSet(): %p: program memory not found",
                            static_cast<void*>(m_vepu));
            return false;
        }
    }
    nubix::VEPUBptRequest_t request;
    request.address.location = {space, address};
    request.enabled = 1;
    request.useFormalCondition = 1;
    if (threadConditional) {
        request.formalCondition.conditionOperator = nubix::VEPU_BPT_COND_THREAD;
        request.formalCondition.threadID = threadId;
    }
    request.type = nubix::VEPU_BPT_PROGRAM;
    uint32_t number = 0;
    m_status = m_vepu->VEPUBptSet(&request, &number);
    if (m_status != nubix::VEPU_STATUS_OK) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "bptSet(): %p: error setting breakpoint", static_cast<void*>(m_vepu));
        return false;
    }
    return true;
}

bool VEPUUtils::setPC(uint64_t address) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "setPC(addr_=%#llx)", llx(address));
    if (m_vepu == nullptr) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "setPC(): target has no VEPU");
        return false;
    }
    if (m_features.nPCRegNum == nubix::VEPU_NO_PC_REGISTER) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "setPC(): %p: target has no PC register", static_cast<void*>(m_vepu));
        return false;
    }
    nubix::VEPUReg_t record;
    record.regNumber = m_features.nPCRegNum;
    for (size_t i = 0; i < 8; ++i) {
        record.bytes[i] = static_cast<uint8_t>(address >> (8 * i));
    }
    uint32_t written = 0;
    m_status = m_vepu->VEPURegWrite(1, &record, &written, 1);
    if (m_status != nubix::VEPU_STATUS_OK || written != 1) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "setPC(): %p: error writing PC register", static_cast<void*>(m_vepu));
        return false;
    }
    return true;
}

bool VEPUUtils::writeMemory(uint32_t space, uint64_t address, uint32_t units, uint32_t unitSize, const uint8_t* data) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "writeMemory(%u, %#llx, %u, %u, %p)", space, llx(address), units, unitSize,
                    static_cast<const void*>(data));
    if (m_vepu == nullptr) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "writeMemory(): target has no VEPU");
        return false;
    }
    uint32_t written = 0;
    if (m_vepu->VEPUMemWrite({0, {space, address}}, units, unitSize, data, &written, 0) != nubix::VEPU_STATUS_OK) {
        DOV_DEBUG_TRACE(m_reports, kId, kFile, "writeMemory(): %p: error writing to address=%#llx",
                        static_cast<void*>(m_vepu), llx(address));
        return false;
    }
    return true;
}

std::string VEPUUtils::getError() {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "getError()");
    if (m_vepu == nullptr) {
        return "target has no VEPU";
    }
    if (m_status == nubix::VEPU_STATUS_OK) {
        return "unknown error";
    }
    char buffer[kErrorBuffer] = {};
    uint32_t length = 0;
    if (m_vepu->VEPUXfaceGetError(sizeof buffer, &length, buffer) == nubix::VEPU_STATUS_OK && length > 1) {
        return std::string(nubix::fieldText(buffer, std::min<size_t>(length - 1, sizeof buffer - 1)));
    }
    return "target returned error " + std::to_string(m_status);
}

bool operator!=(const nubix::VEPURegGroup_t& left, const nubix::VEPURegGroup_t& right) {
    return left.groupID != right.groupID || left.numRegsInGroup != right.numRegsInGroup ||
           left.isPseudo != right.isPseudo || nubix::fieldText(left.name) != nubix::fieldText(right.name) ||
           nubix::fieldText(left.description) != nubix::fieldText(right.description);
}

bool operator!=(const nubix::VEPURegInfo_t& left, const nubix::VEPURegInfo_t& right) {
    return left.regNumber != right.regNumber || left.bitsWide != right.bitsWide ||
           left.hasSideEffects != right.hasSideEffects || left.details.type != right.details.type ||
           left.details.count != right.details.count || left.display != right.display ||
           left.numSymbols != right.numSymbols || left.lsbOffset != right.lsbOffset ||
           left.dwarfIndex != right.dwarfIndex || left.isProfiled != right.isProfiled ||
           left.isPipeStageField != right.isPipeStageField || left.threadID != right.threadID ||
           left.attribute != right.attribute || left.canonicalRegisterNumber != right.canonicalRegisterNumber ||
           nubix::fieldText(left.description) != nubix::fieldText(right.description) ||
           nubix::fieldText(left.name) != nubix::fieldText(right.name);
}

}  // namespace dov
