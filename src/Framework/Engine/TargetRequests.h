#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubix {
class RQInterface;
class VEPU;
}  // namespace nubix

namespace dov {

class dov_report_handler_if;
class VEPUTargetManager;

// The breakpoints, start PCs and memory dumps that the host asks for before the simulation exists, carried out on
// the live targets: breakpoints and start PCs at the start of simulation, dumps at its end. Each request is reported
// on its own and never stops the others.
//
// Thread: the add operations run on the host's configuring thread, the others on the simulation thread; nothing is
// locked, since the host configures before it starts the simulation.
class TargetRequests {
public:
    struct Breakpoint {
        std::string instance;
        uint64_t address = 0;
        bool threadIdGiven = false;
        uint32_t threadId = 0;
        std::string memorySpace;
    };
    struct StartPC {
        std::string instance;
        uint64_t address = 0;
    };
    struct Dump {
        std::string instance;
        std::string file;
        std::string memorySpace;
        uint64_t address = 0;
        uint64_t size = 0;
    };

    // How instance names are read: in single-subsystem mode a name is tried with the subsystem's prefix and then
    // as it stands; singlePrefix is empty otherwise.
    struct Naming {
        std::string singlePrefix;
    };

    TargetRequests(dov_report_handler_if& reports, VEPUTargetManager& targets);

    void addBreakpoint(Breakpoint request) { m_breakpoints.push_back(std::move(request)); }
    void addStartPC(StartPC request) { m_startPCs.push_back(std::move(request)); }
    void addDump(Dump request) { m_dumps.push_back(std::move(request)); }

    void setBreakpoints(const Naming& naming);
    void setStartPCs(const Naming& naming);
    // Writes the requested dumps; answers how many files could not be written (each is reported as an error: a
    // short file on a full disk would look like memory that was read).
    size_t writeMemoryDumps(const Naming& naming);

    // The instance name of the first registered target that executes software; empty when none does.
    std::string getFirstExecTargetName() const;
    // The id of the memory space named or numbered by text, or -1 after a warning.
    int32_t findMemorySpace(nubix::VEPU& vepu, const std::string& instance, const std::string& text) const;

private:
    struct Texts;
    struct Resolved {
        std::string name;
        nubix::RQInterface* iface;
    };

    std::optional<Resolved> resolve(const std::string& instance, const Naming& naming, const Texts& texts) const;
    // False when the file could not be opened or written.
    bool dumpOne(const Dump& request, const Naming& naming);

    dov_report_handler_if& m_reports;
    VEPUTargetManager& m_targets;
    std::vector<Breakpoint> m_breakpoints;
    std::vector<StartPC> m_startPCs;
    std::vector<Dump> m_dumps;
};

}  // namespace dov
