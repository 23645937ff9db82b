/*
 * Decides who gets a file to load by testing the instance pattern in a fixed order: everything,
 * every subsystem, one named subsystem. Only when all three fail does an application go on to
 * loadIntoModelTarget. Nothing is returned to the caller; failures found here become warnings
 * through m_reports. The class owns none of the objects it works with, so they must outlive it.
 */
#include "Framework/Engine/LoadRouting.h"

#include <array>
#include <exception>

#include "Framework/Engine/EngineSubsystem.h"
#include "Framework/Engine/SubsystemList.h"
#include "Framework/Engine/TargetRequests.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/VEPU.h"
#include "support/util/GlobStyleMatch.h"

namespace dov {

namespace {

constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";
constexpr size_t kErrorTextSize = 1024;

bool isEverything(const std::string& pattern) {
    return pattern == "*" || pattern == "*.*";
}

// Also true for "*.*", so callers test isEverything first. The rest after the two characters may
// be empty: "*." passes an empty pattern on.
bool isEverySubsystem(const std::string& pattern) {
    return pattern.size() >= 2 && pattern[0] == '*' && pattern[1] == '.';
}

}  // namespace

// singleSubsystem is held by reference, so each load sees the flag's current value, and the caller
// must pass a variable that lives as long as this object.
LoadRouting::LoadRouting(dov_report_handler_if& reports, VEPUTargetManager& targets, SubsystemList& subsystems,
                         const TargetRequests& requests, const bool& singleSubsystem)
    : m_reports(reports),
      m_targets(targets),
      m_subsystems(subsystems),
      m_requests(requests),
      m_singleSubsystem(singleSubsystem) {}

void LoadRouting::loadApplication(const std::string& pattern, const std::string& file) {
    if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
        m_reports.report_info_verbose(dov_trace_verbosity, "SimulationEngine", kSourceFile, __LINE__,
                                      "loadApplication('%s', '%s')", pattern.c_str(), file.c_str());
    }
    if (isEverything(pattern)) {
        loadApplicationAll(file);
        return;
    }
    if (isEverySubsystem(pattern)) {
        for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
            // "*.cpu0" reaches each subsystem as "cpu0".
            subsystem->loadApplication(pattern.substr(2), file);
        }
        return;
    }
    auto [subsystem, inside] = m_subsystems.findSubsystem(pattern, m_singleSubsystem);
    if (subsystem != nullptr) {
        subsystem->loadApplication(inside, file);
        return;
    }
    loadIntoModelTarget(pattern, file);
}

// Takes the first target, in the order of getExternalTargets, whose name matches and which offers
// the VEPU interface; a matching name without that interface is passed over and the search goes
// on.
void LoadRouting::loadIntoModelTarget(const std::string& pattern, const std::string& file) {
    nubix::VEPU* target = nullptr;
    try {
        for (const auto& [name, iface] : m_targets.getExternalTargets()) {
            if (hx::GlobStyleMatch(pattern, name)) {
                if (nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(iface)) {
                    target = vepu;
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        // A malformed pattern matches nothing.
        target = nullptr;
    }
    if (target == nullptr) {
        m_reports.report_warning(DOV_ID_LOAD_APPLICATION, kSourceFile, __LINE__,
                                 "'%s': target instance not found: '%s'", file.c_str(), pattern.c_str());
        return;
    }
    const nubix::VEPUReturn_t status = target->VEPUExecLoadApplication(file.c_str(), true, false, nullptr);
    if (status == nubix::VEPU_STATUS_OK) {
        return;
    }
    std::array<char, kErrorTextSize> text{};
    uint32_t length = 0;
    // The target's own error text is preferred; if it cannot be fetched or its length is under 2,
    // the status number is reported instead.
    if (target->VEPUXfaceGetError(kErrorTextSize, &length, text.data()) == nubix::VEPU_STATUS_OK && length >= 2) {
        // Ends the text inside the buffer even if the target filled all 1024 bytes.
        text.back() = '\0';
        // Passed through "%s", because percent signs in the target's text would otherwise be taken
        // as format directives.
        m_reports.report_warning(DOV_ID_LOAD_APPLICATION, kSourceFile, __LINE__, "%s", text.data());
    } else {
        m_reports.report_warning(DOV_ID_LOAD_APPLICATION, kSourceFile, __LINE__,
                                 "'%s': target instance '%s' returned error %u", file.c_str(), pattern.c_str(),
                                 static_cast<unsigned>(status));
    }
}

void LoadRouting::loadApplicationAll(const std::string& file) {
    if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
        m_reports.report_info_verbose(dov_trace_verbosity, "SimulationEngine", kSourceFile, __LINE__,
                                      "loadApplicationAll('%s')", file.c_str());
    }
    // Without a first exec target no subsystem is asked, and the single warning here stands for
    // all of them.
    if (m_requests.getFirstExecTargetName().empty()) {
        m_reports.report_warning(DOV_ID_LOAD_APPLICATION, kSourceFile, __LINE__,
                                 "'%s': no instance found to load application", file.c_str());
        return;
    }
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        subsystem->loadApplication("*", file);
    }
}

void LoadRouting::loadData(const std::string& pattern, const std::string& file, const std::string& address) {
    if (isEverything(pattern)) {
        loadDataAll(file, address);
        return;
    }
    if (isEverySubsystem(pattern)) {
        for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
            subsystem->loadData(pattern.substr(2), file, address);
        }
        return;
    }
    auto [subsystem, inside] = m_subsystems.findSubsystem(pattern, m_singleSubsystem);
    // Model-side targets are not searched for data, so a pattern that names one of them ends here
    // too.
    if (subsystem == nullptr) {
        m_reports.report_warning(DOV_ID_LOAD_DATA, kSourceFile, __LINE__, "'%s': target instance not found: '%s'",
                                 file.c_str(), pattern.c_str());
        return;
    }
    subsystem->loadData(inside, file, address);
}

void LoadRouting::loadDataAll(const std::string& file, const std::string& address) {
    // Checked before the loop, so that a setup without such an instance gives one warning rather
    // than a load request to each subsystem.
    if (m_requests.getFirstExecTargetName().empty()) {
        m_reports.report_warning(DOV_ID_LOAD_DATA, kSourceFile, __LINE__, "'%s': no instance found to load data",
                                 file.c_str());
        return;
    }
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        subsystem->loadData("*", file, address);
    }
}

}  // namespace dov
