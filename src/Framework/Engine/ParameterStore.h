#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "support/util/Params.h"

namespace nubix {
class RQInterface;
class VEPU;
}  // namespace nubix

namespace dov {

class dov_report_handler_if;
class EngineSubsystem;
class SubsystemList;
class VEPUTargetManager;

// Where a parameter name is resolved and its value read or written: plug-in parameters first, then the parameters
// of the model-side targets (instance name, '.', parameter), then the subsystems (subsystem name, '.', parameter).
//
// Thread: the host's configuring thread, or the simulation thread; the tables take no lock.
class ParameterStore {
public:
    // singleSubsystem and started are the engine's flags, read at each call.
    ParameterStore(dov_report_handler_if& reports, VEPUTargetManager& targets, SubsystemList& subsystems,
                   const bool& singleSubsystem, const bool& started);

    // A plug-in parameter as the plug-in manager declares it; a later one of a name replaces an earlier one. A
    // type without a default text gets no value entry.
    void addPluginParameter(const nubix::VEPUParameterInfo_t& info, const std::string& name,
                            const std::string& defaultValue, bool hasDefault = true);
    const hx::Params& pluginParameters() const { return m_pluginParams; }

    bool getParameter(const std::string& name, std::string& value);
    bool setParameter(const std::string& name, const std::string& value);
    bool getExternalParameter(const std::string& name, std::string& value);
    bool setExternalParameter(const std::string& name, const std::string& value);
    // Reads the parameter descriptions of targets that are new or whose parameter count changed.
    void collectExternalParameterInfos();

    std::map<std::string, std::string> getParameterList();
    std::map<std::string, std::string> getExternalParameterList();
    void queryVepuParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& result,
                                 std::map<std::string, std::string>& staticValues, std::ostream& out);
    bool updateDependentParameters();
    // Stops once a stop was requested.
    void refreshTargetInfos();

    // The subsystem a name belongs to and the name inside it; the subsystem is null when none matches.
    std::pair<EngineSubsystem*, std::string> findSubsystem(const std::string& name) const;

private:
    struct TargetParameter {
        std::string instance;
        std::string parameter;
    };
    std::pair<nubix::VEPU*, std::string> findTargetForParameter(const std::string& name) const;
    bool parameterInfo(const std::string& name, nubix::VEPU*& vepu, nubix::VEPUParameterInfo_t& info);
    void warn(const char* id, const char* format, const std::string& a, const std::string& b = {},
              const std::string& c = {}) const;
    void trace(const char* category, const char* format, const std::string& a, const std::string& b = {}) const;

    dov_report_handler_if& m_reports;
    VEPUTargetManager& m_targets;
    SubsystemList& m_subsystems;
    const bool& m_singleSubsystem;
    const bool& m_started;

    hx::Params m_pluginParams;
    std::vector<std::pair<std::string, nubix::VEPUParameterInfo_t>> m_pluginParamInfos;  // in insertion order
    hx::Params m_targetParams;
    std::vector<std::pair<std::string, nubix::VEPUParameterInfo_t>> m_targetParamInfos;  // in insertion order
    std::map<std::string, size_t> m_targetInfoIndex;                                     // into m_targetParamInfos
    std::map<std::string, std::pair<nubix::RQInterface*, uint32_t>> m_collected;  // target key -> interface, count
};

}  // namespace dov
