#pragma once

#include <cstdint>
#include <string>

#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"

namespace nubix {
class RQInterface;
class VEPU;
}  // namespace nubix

namespace dov {

class dov_report_handler_if;

// One target's VEPU, for the engine's own debug work: a program breakpoint, the program counter, memory writes, and
// the text of the last failure. Failures are traces and false results, never reports; getError gives the text a
// caller reports.
//
// Thread: the caller's; the target is called directly.
class VEPUUtils {
public:
    explicit VEPUUtils(dov_report_handler_if& reports);
    VEPUUtils(dov_report_handler_if& reports, nubix::RQInterface* iface);

    // Takes the target's "nubix.VEPU2" interface and its features.
    void assign(nubix::RQInterface* iface);
    // A program breakpoint at address in space, or in the first program space when space is 0xFFFFFFFF; with
    // threadConditional, only for threadId.
    bool bptSet(uint64_t address, bool threadConditional, uint32_t threadId, uint32_t space = kAnySpace);
    bool setPC(uint64_t address);
    bool writeMemory(uint32_t space, uint64_t address, uint32_t units, uint32_t unitSize, const uint8_t* data);
    std::string getError();

    nubix::VEPU* vepu() const { return m_vepu; }

    static constexpr uint32_t kAnySpace = 0xFFFFFFFF;

private:
    dov_report_handler_if& m_reports;
    nubix::VEPU* m_vepu = nullptr;
    nubix::VEPUTargetFeatures_t m_features;
    uint32_t m_status = 0;
};

// Whether two register descriptions differ in what the listings compare.
bool operator!=(const nubix::VEPURegGroup_t& left, const nubix::VEPURegGroup_t& right);
bool operator!=(const nubix::VEPURegInfo_t& left, const nubix::VEPURegInfo_t& right);

}  // namespace dov
