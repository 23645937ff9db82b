#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPURegisterRecords.h"

namespace nubix {
class VEPU;
}

namespace dov {

class dov_report_handler_if;
class VEPUTargetManager;

// The three text listings of the debug targets: instances, memory spaces and registers. Scripts read them, so the
// formats are fixed down to the column widths. Target-level failures end a listing without its closing rule line;
// group- and register-level failures end only that part.
//
// Thread: the simulation thread, at end of elaboration.
class TargetListings {
public:
    struct Request {
        bool requested = false;
        std::string file;  // empty: standard output
    };

    TargetListings(dov_report_handler_if& reports, VEPUTargetManager& targets);

    Request instances;
    Request memory;
    Request registers;
    bool checkRegisters = false;

    bool anyRequested() const { return instances.requested || memory.requested || registers.requested; }

    // Writes the requested listings to their files (the first listing into a file truncates it, later ones append)
    // or to standard output. Answers how many could not be written completely; each is reported as an error.
    size_t writeRequested();

    void printInstances(std::ostream& out);
    void printMemory(std::ostream& out);
    void printRegisters(std::ostream& out);

private:
    // One target's register listing.
    struct RegisterPass {
        nubix::VEPU* vepu;
        std::string instance;
        std::vector<nubix::VEPURegInfo_t> all;
        std::map<uint32_t, size_t> indexByNumber;
        std::set<uint32_t> members;
        std::set<uint32_t> expanding;  // compound registers being written, against a register that contains itself
    };

    void printTargetRegisters(nubix::VEPU& vepu, const std::string& instance,
                              const std::vector<nubix::VEPURegGroup_t>& groups, std::ostream& out);
    void printRegisterMap(RegisterPass& pass, uint32_t group, uint32_t expected, std::ostream& out);
    void printRegister(RegisterPass& pass, const nubix::VEPURegInfo_t& reg, const std::string& indentation,
                       std::ostream& out);
    void error(const char* id, const char* format, ...) const;

    dov_report_handler_if& m_reports;
    VEPUTargetManager& m_targets;
};

}  // namespace dov
