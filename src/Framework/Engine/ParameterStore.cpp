/*
 * Looks up, sets and lists parameters from three sources, tried in this order: plugin parameters
 * held here, parameters of external VEPU targets, and those of the subsystems.
 * collectExternalParameterInfos finds the targets' parameters and runs before each lookup that
 * gets past the plugin ones, because m_targetParams decides whether a name is external. For an
 * external parameter the target holds the real value and m_targetParams a copy, which each
 * successful read or write renews.
 */
#include "Framework/Engine/ParameterStore.h"

#include <optional>

#include "Framework/Engine/EngineSubsystem.h"
#include "Framework/Engine/SubsystemList.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/util/VEPUParameterValue.h"

namespace dov {

namespace {

constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";

std::string nameOf(const nubix::VEPUParameterInfo_t& info) {
    return std::string(nubix::fieldText(info.name));
}

}  // namespace

// singleSubsystem and started are kept by reference: they are read at each use, so a change of
// either takes effect here without a call, and both variables must outlive this object.
ParameterStore::ParameterStore(dov_report_handler_if& reports, VEPUTargetManager& targets, SubsystemList& subsystems,
                               const bool& singleSubsystem, const bool& started)
    : m_reports(reports),
      m_targets(targets),
      m_subsystems(subsystems),
      m_singleSubsystem(singleSubsystem),
      m_started(started) {}

void ParameterStore::warn(const char* id, const char* format, const std::string& a, const std::string& b,
                          const std::string& c) const {
    m_reports.report_warning(id, kSourceFile, 0, format, a.c_str(), b.c_str(), c.c_str());
}

void ParameterStore::trace(const char* category, const char* format, const std::string& a, const std::string& b) const {
    if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
        m_reports.report_info_verbose(dov_trace_verbosity, category, kSourceFile, 0, format, a.c_str(), b.c_str());
    }
}

// Registering a name again replaces its record in place and, with a default, resets its value.
// Without a default a new name is only described: getParameter and setParameter do not find it
// among the plugin parameters.
void ParameterStore::addPluginParameter(const nubix::VEPUParameterInfo_t& info, const std::string& name,
                                        const std::string& defaultValue, bool hasDefault) {
    if (hasDefault) {
        m_pluginParams[name] = defaultValue;
    }
    for (auto& [known, described] : m_pluginParamInfos) {
        if (known == name) {
            described = info;
            return;
        }
    }
    m_pluginParamInfos.emplace_back(name, info);
}

std::pair<EngineSubsystem*, std::string> ParameterStore::findSubsystem(const std::string& name) const {
    return m_subsystems.findSubsystem(name, m_singleSubsystem);
}

void ParameterStore::collectExternalParameterInfos() {
    for (const auto& [key, iface] : m_targets.getExternalTargets()) {
        nubix::VEPU* vepu = nubix::obtain<nubix::VEPU>(iface);
        if (vepu == nullptr) {
            warn(DOV_ID_INSTANCE_NOT_FOUND, "'%s'", key);
            continue;
        }
        nubix::VEPUTargetInfo_t info;
        if (vepu->VEPUGetTargetInfo(&info) != nubix::VEPU_STATUS_OK) {
            warn(DOV_ID_PARAM_ERROR, "'%s': cannot retrieve target information", key);
            continue;
        }
        // Parameter records are large: read a target again only when it is new or its count changed.
        auto known = m_collected.find(key);
        if (known != m_collected.end() && known->second == std::make_pair(iface, info.numberOfParameters)) {
            continue;
        }
        // Noted before the records are read, so a parameter that cannot be read is warned about
        // once and not at every lookup.
        m_collected[key] = {iface, info.numberOfParameters};
        const std::string instance(nubix::fieldText(info.instanceName));
        // An instance "cpu0" with a parameter "freq" is listed as "cpu0.freq", and without an
        // instance name as "freq".
        const std::string prefix = instance.empty() ? std::string() : instance + ".";
        for (uint32_t index = 0; index < info.numberOfParameters; ++index) {
            nubix::VEPUParameterInfo_t parameter;
            uint32_t count = 0;
            if (vepu->VEPUGetParameters(index, 1, &count, &parameter) != nubix::VEPU_STATUS_OK || count != 1) {
                warn(DOV_ID_PARAM_ERROR, "'%s': cannot retrieve parameter information", key);
                continue;
            }
            const std::string full = prefix + nameOf(parameter);
            // The index is the place the record is about to take, so both containers must grow
            // together; a name already known keeps its first record.
            if (m_targetInfoIndex.emplace(full, m_targetParamInfos.size()).second) {
                m_targetParamInfos.emplace_back(full, parameter);
            }
            // On a repeated read the default must not overwrite a value that was read or set
            // since. Data types other than these three get no entry, so lookups do not treat such
            // a parameter as external.
            if (!m_targetParams.has(full)) {
                if (parameter.dataType == nubix::VEPU_PARAM_STRING) {
                    m_targetParams[full] = std::string(nubix::fieldText(parameter.defaultString));
                } else if (parameter.dataType == nubix::VEPU_PARAM_BOOL ||
                           parameter.dataType == nubix::VEPU_PARAM_INT) {
                    m_targetParams[full] = std::to_string(parameter.defaultValue);
                }
            }
        }
    }
}

// Splits at the last dot, so that the instance part may hold dots itself: "top.cpu0.freq" gives
// "top.cpu0" and "freq". A name without a dot fits only a target whose key is empty. The pointer
// is null both when no key matches and when the target does not offer VEPU.
std::pair<nubix::VEPU*, std::string> ParameterStore::findTargetForParameter(const std::string& name) const {
    const size_t dot = name.rfind('.');
    const std::string instance = dot == std::string::npos ? std::string() : name.substr(0, dot);
    const std::string parameter = dot == std::string::npos ? name : name.substr(dot + 1);
    for (const auto& [key, iface] : m_targets.getExternalTargets()) {
        if (key == instance) {
            return {nubix::obtain<nubix::VEPU>(iface), parameter};
        }
    }
    return {nullptr, parameter};
}

// Shared first step of reading and writing an external parameter. It warns about its own failures,
// so callers just return false, and vepu is set only on success.
bool ParameterStore::parameterInfo(const std::string& name, nubix::VEPU*& vepu, nubix::VEPUParameterInfo_t& info) {
    auto [target, parameter] = findTargetForParameter(name);
    if (target == nullptr) {
        warn(DOV_ID_INSTANCE_NOT_FOUND, "'%s'", name);
        return false;
    }
    if (target->VEPUGetParameterInfo(parameter.c_str(), &info) != nubix::VEPU_STATUS_OK) {
        warn(DOV_ID_PARAM_ERROR, "'%s': cannot retrieve parameter information", name);
        return false;
    }
    vepu = target;
    return true;
}

bool ParameterStore::getExternalParameter(const std::string& name, std::string& value) {
    trace("SimulationEngine", "getExternalParameter('%s')", name);
    nubix::VEPU* vepu = nullptr;
    nubix::VEPUParameterInfo_t info;
    if (!parameterInfo(name, vepu, info)) {
        return false;
    }
    nubix::VEPUParameterValue_t read;
    read.parameterID = info.id;
    read.dataType = info.dataType;
    uint32_t count = 0;
    std::string text;
    if (vepu->VEPUGetParameterValues(1, &count, &read) != nubix::VEPU_STATUS_OK || count != 1 ||
        hx::vepuParameterValueToString(read, text) != nubix::VEPU_STATUS_OK) {
        warn(DOV_ID_PARAM_ERROR, "'%s': cannot get parameter value", name);
        return false;
    }
    m_targetParams[name] = text;
    trace("ExportedVirtualSubsystem", "getExternalParameter('%s'): '%s'", name, text);
    value = text;
    return true;
}

bool ParameterStore::setExternalParameter(const std::string& name, const std::string& value) {
    trace("SimulationEngine", "setExternalParameter('%s', '%s')", name, value);
    nubix::VEPU* vepu = nullptr;
    nubix::VEPUParameterInfo_t info;
    if (!parameterInfo(name, vepu, info)) {
        return false;
    }
    // Once started, only run-time parameters can change; before that, both kinds can.
    if (m_started && info.isRunTime == 0) {
        warn(DOV_ID_PARAM_ERROR, "'%s': cannot set init-time parameter", name);
        return false;
    }
    nubix::VEPUFactoryErrorMessage_t error;
    // Checked against the parameter's description first, so that the conversion below gets only
    // text that fits it.
    if (!hx::checkVEPUParameterString(info, value, error)) {
        warn(DOV_ID_PARAM_ERROR, "'%s': %s: '%s'", name, std::string(nubix::fieldText(error.message)), value);
        return false;
    }
    nubix::VEPUParameterValue_t converted;
    converted.parameterID = info.id;
    converted.dataType = info.dataType;
    hx::stringToVEPUParameterValue(converted, value);
    // Set again, since the conversion had the whole record to write to.
    converted.parameterID = info.id;
    if (vepu->VEPUSetParameters(1, &converted, &error) != nubix::VEPU_STATUS_OK) {
        warn(DOV_ID_PARAM_ERROR, "'%s': %s: '%s'", name, std::string(nubix::fieldText(error.message)), value);
        return false;
    }
    // Stored only once the target has accepted it. This is the caller's spelling; the next read
    // replaces it with the text made from the target's value.
    m_targetParams[name] = value;
    return true;
}

bool ParameterStore::getParameter(const std::string& name, std::string& value) {
    if (const std::string* plugin = m_pluginParams.find(name)) {
        value = *plugin;
        return true;
    }
    collectExternalParameterInfos();
    if (m_targetParams.has(name)) {
        return getExternalParameter(name, value);
    }
    auto [subsystem, inside] = findSubsystem(name);
    // An unknown name gives false without a warning from here, whereas setParameter warns.
    return subsystem != nullptr && subsystem->getParameter(inside, value);
}

bool ParameterStore::setParameter(const std::string& name, const std::string& value) {
    if (m_pluginParams.has(name)) {
        m_pluginParams[name] = value;
        return true;
    }
    collectExternalParameterInfos();
    if (m_targetParams.has(name)) {
        return setExternalParameter(name, value);
    }
    if (name.size() >= 2 && name[0] == '*' && name[1] == '.') {
        // Stops at the first subsystem that refuses; those before it keep the new value. With no
        // subsystems the result is true.
        for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
            if (!subsystem->setParameter(name.substr(2), value, true)) {
                return false;
            }
        }
        return true;
    }
    auto [subsystem, inside] = findSubsystem(name);
    if (subsystem == nullptr) {
        warn(DOV_ID_PARAM_ERROR, "'%s': parameter not found", name);
        return false;
    }
    return subsystem->setParameter(inside, value, true);
}

std::map<std::string, std::string> ParameterStore::getExternalParameterList() {
    collectExternalParameterInfos();
    std::map<std::string, std::string> list;
    // getExternalParameter writes to m_targetParams, so the names are copied first rather than
    // walking the container while it is being changed.
    std::vector<std::string> names;
    for (const auto& [name, text] : m_targetParams) {
        names.push_back(name);
    }
    for (const std::string& name : names) {
        std::string value;
        if (!getExternalParameter(name, value)) {
            // The read failed, so the last known value or the default stands in.
            value = *m_targetParams.find(name);
        }
        list.emplace(name, value);
    }
    return list;
}

std::map<std::string, std::string> ParameterStore::getParameterList() {
    std::map<std::string, std::string> list(m_pluginParams.begin(), m_pluginParams.end());
    // insert, like the emplace below, keeps an entry that exists, so on equal names a plugin value
    // beats an external one and that beats a subsystem's, as in getParameter.
    for (auto& entry : getExternalParameterList()) {
        list.insert(entry);
    }
    const bool single = m_singleSubsystem;
    for (const auto& [subsystemName, subsystem] : m_subsystems.entries()) {
        for (const auto& [name, value] : subsystem->getParameterList()) {
            list.emplace(single ? name : subsystemName + "." + name, value);
        }
    }
    return list;
}

// Lists subsystem records first, then plugin, then target ones. Equal names are not merged, and
// staticValues is handed on without being cleared, unlike result.
void ParameterStore::queryVepuParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& result,
                                             std::map<std::string, std::string>& staticValues, std::ostream& out) {
    result.clear();
    collectExternalParameterInfos();
    for (const auto& [subsystemName, subsystem] : m_subsystems.entries()) {
        std::vector<nubix::VEPUParameterInfo_t> records;
        subsystem->queryParameterInfos(records, staticValues, out);
        for (nubix::VEPUParameterInfo_t& record : records) {
            if (!m_singleSubsystem) {
                nubix::copyToField(record.name, subsystemName + "." + nameOf(record));
            }
            result.push_back(record);
        }
    }
    for (const auto& [name, info] : m_pluginParamInfos) {
        // Renames a copy, so the stored record keeps the name it came with.
        nubix::VEPUParameterInfo_t record = info;
        nubix::copyToField(record.name, name);
        result.push_back(record);
    }
    for (const auto& [name, info] : m_targetParamInfos) {
        nubix::VEPUParameterInfo_t record = info;
        nubix::copyToField(record.name, name);
        result.push_back(record);
    }
}

bool ParameterStore::updateDependentParameters() {
    bool all = true;
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        // The call stands before all, so one failure does not keep later subsystems from being
        // updated.
        all = subsystem->updateDependentParameters() && all;
    }
    return all;
}

void ParameterStore::refreshTargetInfos() {
    for (EngineSubsystem* subsystem : m_subsystems.snapshot()) {
        // Asked before each subsystem, so a stop request cuts the refresh short between two of
        // them.
        if (m_subsystems.stopRequested()) {
            return;
        }
        subsystem->updateDependentTargetInfos();
    }
}

}  // namespace dov
