#pragma once

#include <string>

namespace dov {

class dov_report_handler_if;
class SubsystemList;
class TargetRequests;
class VEPUTargetManager;

// Routes application and data loads by instance pattern: "*" and "*.*" to every subsystem's software-executing
// instances, "*." and a rest to every subsystem with the rest, a subsystem's name (alone or with '.' and a rest) to
// that subsystem; an application pattern that names no subsystem is matched against the model-side targets, of
// which the first match is loaded at once. The subsystems queue their loads until the start of simulation and
// report their own failures.
//
// Thread: the host's configuring thread, or the simulation thread.
class LoadRouting {
public:
    LoadRouting(dov_report_handler_if& reports, VEPUTargetManager& targets, SubsystemList& subsystems,
                const TargetRequests& requests, const bool& singleSubsystem);

    void loadApplication(const std::string& pattern, const std::string& file);
    void loadApplicationAll(const std::string& file);
    void loadData(const std::string& pattern, const std::string& file, const std::string& address);
    void loadDataAll(const std::string& file, const std::string& address);

private:
    void loadIntoModelTarget(const std::string& pattern, const std::string& file);

    dov_report_handler_if& m_reports;
    VEPUTargetManager& m_targets;
    SubsystemList& m_subsystems;
    const TargetRequests& m_requests;
    const bool& m_singleSubsystem;
};

}  // namespace dov
