#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Framework/Engine/DumpFile.h"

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
// Thread: the add operations run on the host's configuring thread, the others on the simulation thread, or the
// dumps on the console thread when a break has claimed the end of the run; the host configures before it starts
// the simulation. abandonDumps comes from any other thread while the dumps are written.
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
    // Writes the requested dumps; answers how many were not written whole. Each such dump is reported, and leaves
    // no file: a short or empty file would look like memory that was read.
    size_t writeMemoryDumps(const Naming& naming);
    // For a process that ends while the dumps are written: drops the dump under way, so that its file does not
    // appear, and refuses the rest. Each dump not written is reported as an error; answers how many. Once only:
    // later calls answer 0.
    size_t abandonDumps();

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
    // Writes the request's bytes into m_dumpFile; true when they are all there, to be committed.
    bool dumpOne(const Dump& request, const Naming& naming);

    dov_report_handler_if& m_reports;
    VEPUTargetManager& m_targets;
    std::vector<Breakpoint> m_breakpoints;
    std::vector<StartPC> m_startPCs;
    std::vector<Dump> m_dumps;

    std::mutex m_dumpMutex;  // guards the three fields below
    DumpFile m_dumpFile;     // the dump under way
    size_t m_dumpsFinished = 0;
    bool m_dumpsAbandoned = false;
};

}  // namespace dov
