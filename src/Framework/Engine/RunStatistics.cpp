/*
 * Measures one simulation run and formats the result as a text table. The start call samples host
 * CPU and wall time, collect samples them again and reads the instruction counts of the targets,
 * and print turns the differences into seconds and rates. They belong in that order: collect does
 * nothing before start, and print gives no table without it. Printing also switches the
 * measurement off, so a second print returns an empty string.
 */
#include "Framework/Engine/RunStatistics.h"

#include <cstdarg>
#include <cstdio>

#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/VEPU.h"
#include "os/Process.h"

namespace dov {

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr double kMega = 1000000.0;
constexpr size_t kHeadingWidth = 62;
constexpr double kGigabyte = 1073741824.0;

void append(std::string& out, const char* format, ...) DOV_REPORT_FORMAT(2, 3);

// Appends the whole formatted line, however long the instance name in it.
void append(std::string& out, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The measuring pass consumes its argument list, so the pass that writes the text needs a copy
    // taken beforehand.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        const size_t at = out.size();
        // vsnprintf also writes a terminator, so the string grows by one byte more than the text
        // and is cut back afterwards: a line of 10 characters adds 11 bytes, then drops one.
        out.resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(&out[at], static_cast<size_t>(length) + 1, format, again);
        out.resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

}  // namespace

void RunStatistics::start(bool subsystemsPresent) {
    if (!m_enabled) {
        return;
    }
    const os::CpuTimes cpu = os::processCpuTimes().value_or(os::CpuTimes{});
    m_startCpuUser = cpu.userMicroseconds;
    m_startCpuKernel = cpu.kernelMicroseconds;
    m_startWall = os::systemTimeMicroseconds();
    m_subsystemsPresent = subsystemsPresent;
    m_started = true;
}

void RunStatistics::collect(const std::vector<Target>& targets, const std::string& prefix) {
    if (!m_enabled || !m_started) {
        return;
    }
    const os::CpuTimes cpu = os::processCpuTimes().value_or(os::CpuTimes{});
    m_endCpuUser = cpu.userMicroseconds;
    m_endCpuKernel = cpu.kernelMicroseconds;
    m_endWall = os::systemTimeMicroseconds();
    for (const Target& target : targets) {
        uint64_t count = 0;
        // A target without an interface, or one that refuses the count, is left out of the table
        // instead of appearing with zero.
        if (target.vepu == nullptr || target.vepu->VEPUGetInstructionCount(count) != nubix::VEPU_STATUS_OK) {
            continue;
        }
        std::string name = target.instanceName;
        // With the prefix "top." the name "top.gpu0" becomes "gpu0", while "gpu1" stays as it is.
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) {
            name.erase(0, prefix.size());
        }
        m_instructions[name] = count;
    }
}

std::string RunStatistics::print(const std::string& engineName, double simulatedSeconds) {
    if (!m_enabled) {
        return {};
    }
    // Cleared before the test below, so a run that never started also ends its measurement here.
    m_enabled = false;
    if (!m_started) {
        return {};
    }
    const double user = static_cast<double>(m_endCpuUser - m_startCpuUser) / kMicrosecondsPerSecond;
    const double system = static_cast<double>(m_endCpuKernel - m_startCpuKernel) / kMicrosecondsPerSecond;
    // An end that is not later than the start would wrap in the unsigned subtraction; it counts as
    // zero time, and the rates then read zero too.
    const double wall =
        m_endWall > m_startWall ? static_cast<double>(m_endWall - m_startWall) / kMicrosecondsPerSecond : 0.0;
    const double performance = wall > 0 ? simulatedSeconds / wall : 0.0;

    std::string out = "\n--- " + engineName + " statistics: ";
    out += std::string(engineName.size() < kHeadingWidth ? kHeadingWidth - engineName.size() : 0, '-');
    out += '\n';
    append(out, "%-40s: %.6fs\n", "Simulated time", simulatedSeconds);
    append(out, "%-40s: %.6fs\n", "User time", user);
    append(out, "%-40s: %.6fs\n", "System time", system);
    append(out, "%-40s: %.6fs\n", "Wall time", wall);
    if (m_subsystemsPresent) {
        append(out, "%-40s: %.2f\n", "Performance index", performance);
    }
    auto rateLine = [&](const std::string& name, uint64_t count) {
        const double rate = wall > 0 ? static_cast<double>(count) / wall : 0.0;
        // With 500000 instructions in 2 seconds the rate is 250000, printed as 250.00 KIPS, or as
        // 0.25 MIPS when subsystems are present.
        if (m_subsystemsPresent || rate >= kMega) {
            append(out, "%-40s: %6.2f MIPS (%12llu Inst)\n", name.c_str(), rate / kMega,
                   static_cast<unsigned long long>(count));
        } else {
            append(out, "%-40s: %6.2f KIPS (%12llu Inst)\n", name.c_str(), rate / 1000.0,
                   static_cast<unsigned long long>(count));
        }
    };
    uint64_t total = 0;
    for (const auto& [name, count] : m_instructions) {
        rateLine(name, count);
        total += count;
    }
    // With a single target a total would only repeat its line.
    if (m_instructions.size() >= 2) {
        rateLine("Total", total);
    }
    const uint64_t peak = os::peakMemoryBytes();
    append(out, "%-40s: 0x%llx bytes ( %.3f GB )\n", "Memory highwater mark", static_cast<unsigned long long>(peak),
           static_cast<double>(static_cast<float>(static_cast<double>(peak) / kGigabyte)));
    out += std::string(79, '-') + '\n';
    return out;
}

}  // namespace dov
