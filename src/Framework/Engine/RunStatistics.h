#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nubix {
class VEPU;
}

namespace dov {

// The measurement of a run, printed as a short table at the very end: simulated time, host user, system and wall
// time, the instruction rate of every software-executing target, and the peak memory of the process. Start values
// are taken at the start of simulation, end values early in the end of simulation.
//
// Thread: the simulation thread.
class RunStatistics {
public:
    struct Target {
        std::string instanceName;
        nubix::VEPU* vepu;  // borrowed; may be null
    };

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }

    void start(bool subsystemsPresent);
    // Names lose prefix only where they begin with it.
    void collect(const std::vector<Target>& targets, const std::string& prefix);
    // The table, or nothing when statistics are off or the run never started; disables further printing.
    std::string print(const std::string& engineName, double simulatedSeconds);

private:
    bool m_enabled = false;
    bool m_started = false;
    bool m_subsystemsPresent = false;
    uint64_t m_startCpuUser = 0;
    uint64_t m_startCpuKernel = 0;
    uint64_t m_endCpuUser = 0;
    uint64_t m_endCpuKernel = 0;
    uint64_t m_startWall = 0;
    uint64_t m_endWall = 0;
    std::map<std::string, uint64_t> m_instructions;
};

}  // namespace dov
