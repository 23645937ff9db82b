#include "Framework/Runtime/SubsystemParameters.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/ParameterPattern.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "support/util/VEPUParameterValue.h"

namespace dov::runtime {
namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string fullNameOf(const std::string& instancePath, const char* name) {
    return instancePath.empty() ? std::string(name) : instancePath + "." + name;
}

void setName(nubix::VEPUParameterInfo_t& info, const std::string& name) {
    size_t length = name.copy(info.name, sizeof(info.name) - 1);
    info.name[length] = '\0';
}

bool isListed(const nubix::VEPUParameterInfo_t& info) {
    return std::strcmp(info.description, "null") != 0;
}

// The check's verdict on text for the description; message receives its text on failure.
bool valid(const nubix::VEPUParameterInfo_t& info, const std::string& text, std::string& message) {
    nubix::VEPUFactoryErrorMessage_t error;
    if (hx::checkVEPUParameterString(info, text, error)) {
        return true;
    }
    message = error.message;
    return false;
}

std::string defaultValueText(const nubix::VEPUParameterInfo_t& info) {
    nubix::VEPUParameterValue_t value(info.id, info.dataType, info.defaultValue, info.defaultString);
    std::string text;
    hx::vepuParameterValueToString(value, text);
    return text;
}

}  // namespace

SubsystemParameters::SubsystemParameters(std::string subsystemName, Hooks hooks)
    : subsystemName_(std::move(subsystemName)), hooks_(std::move(hooks)) {}

void SubsystemParameters::addTarget(TargetInfo& target) {
    for (uint32_t i = 0; i < target.parameterCount; ++i) {
        const nubix::VEPUParameterInfo_t& info = target.parameters[i];
        std::string name = fullNameOf(target.instancePath, info.name);
        if (hasPlaceholder(info.name)) {
            if (target.generator == nullptr) {
                hooks_.fatal(DOV_ID_INTERNAL_ERROR,
                             "a TargetInfo with a wildcard parameter must have an associated dependent parameter "
                             "generator.");
                continue;
            }
            dependent_.registerPattern(name, target);
            continue;
        }
        switch (info.dataType) {
        case nubix::VEPU_PARAM_STRING:
            params_[name] = info.defaultString;
            break;
        case nubix::VEPU_PARAM_BOOL:
            params_[name] = info.defaultValue;
            break;
        case nubix::VEPU_PARAM_INT:
            // A range whose maximum lies above 2^63 - 1 holds unsigned numbers.
            if (info.maxValue >= info.minValue) {
                params_[name] = info.defaultValue;
            } else {
                params_[name] = static_cast<uint64_t>(info.defaultValue);
            }
            break;
        default:
            continue;
        }
        if (info.isRunTime != 0) {
            runTimeValues_[name] =
                nubix::VEPUParameterValue_t(info.id, info.dataType, info.defaultValue, info.defaultString);
        }
        paramInfos_[name] = info;
    }
}

bool SubsystemParameters::getParameter(const std::string& name, std::string& value) {
    const std::string* stored = params_.find(name);
    if (stored == nullptr) {
        return dependent_.get(name, params_, value);
    }
    if (isRunTimeParameter(name)) {
        return getRunTimeParam(name, value);
    }
    value = *stored;
    return true;
}

bool SubsystemParameters::getRunTimeParam(const std::string& name, std::string& value) {
    hooks_.trace("getRunTimeParam('" + name + "')");
    if (!reset_) {
        if (const std::string* stored = params_.find(name)) {
            value = *stored;
            return true;
        }
        hooks_.warn(DOV_ID_PARAM_ERROR, quoted(prefixed(name)) + ": cannot get parameter value");
        return false;
    }
    nubix::VEPU* vepu = getVepuForParameter(name);
    if (vepu == nullptr) {
        hooks_.warn(DOV_ID_INSTANCE_NOT_FOUND, quoted(prefixed(name)));
        return false;
    }
    nubix::VEPUParameterValue_t record = runTimeValues_[name];
    record.parameterID = paramInfos_[name].id;
    uint32_t read = 0;
    if (vepu->VEPUGetParameterValues(1, &read, &record) != nubix::VEPU_STATUS_OK || read != 1) {
        hooks_.warn(DOV_ID_PARAM_ERROR, quoted(prefixed(name)) + ": cannot get parameter value");
        return false;
    }
    hx::vepuParameterValueToString(record, value);
    hooks_.trace("getRunTimeParam('" + name + "'): '" + value + "'");
    return true;
}

bool SubsystemParameters::setParameter(const std::string& name, const std::string& value, bool allowDependent) {
    if (params_.has(name)) {
        if (isRunTimeParameter(name)) {
            return setRunTimeParam(name, value);
        }
        if (configured_) {
            hooks_.warn(DOV_ID_PARAM_ERROR, quoted(name) + ": cannot set init-time parameter");
            return false;
        }
        std::string message;
        if (!valid(paramInfos_[name], value, message)) {
            hooks_.warn(DOV_ID_PARAM_ERROR, quoted(name) + ": " + message + ": " + quoted(value));
            return false;
        }
        params_[name] = value;
        return true;
    }
    if (allowDependent && dependent_.matches(name)) {
        if (configured_) {
            hooks_.warn(DOV_ID_PARAM_ERROR, quoted(name) + ": cannot set init-time parameter");
            return false;
        }
        dependent_.values()[name] = value;
        return true;
    }
    hooks_.warn(DOV_ID_PARAM_ERROR, quoted(name) + ": parameter not found");
    return false;
}

bool SubsystemParameters::setRunTimeParam(const std::string& name, const std::string& value) {
    hooks_.trace("setRunTimeParam('" + name + "', '" + value + "')");
    std::string message;
    if (!valid(paramInfos_[name], value, message)) {
        hooks_.warn(DOV_ID_PARAM_ERROR, quoted(prefixed(name)) + ": " + message + ": " + quoted(value));
        return false;
    }
    if (!reset_) {
        hx::stringToVEPUParameterValue(runTimeValues_[name], value);
        params_[name] = value;
        if (configured_) {
            unsentRunTimeValues_.insert(name);
        }
        return true;
    }
    return writeRunTimeValue(name, value);
}

bool SubsystemParameters::writeRunTimeValue(const std::string& name, const std::string& value) {
    nubix::VEPU* vepu = getVepuForParameter(name);
    if (vepu == nullptr) {
        hooks_.warn(DOV_ID_INSTANCE_NOT_FOUND, quoted(prefixed(name)));
        return false;
    }
    nubix::VEPUParameterValue_t& record = runTimeValues_[name];
    hx::stringToVEPUParameterValue(record, value);
    record.parameterID = paramInfos_[name].id;
    nubix::VEPUFactoryErrorMessage_t error;
    if (vepu->VEPUSetParameters(1, &record, &error) != nubix::VEPU_STATUS_OK) {
        hooks_.warn(DOV_ID_PARAM_ERROR,
                    quoted(prefixed(name)) + ": " + std::string(error.message) + ": " + quoted(value));
        return false;
    }
    return true;
}

void SubsystemParameters::markReset() {
    reset_ = true;
    std::set<std::string> unsent = std::move(unsentRunTimeValues_);
    unsentRunTimeValues_.clear();
    for (const std::string& name : unsent) {
        writeRunTimeValue(name, *params_.find(name));
    }
}

std::map<std::string, std::string> SubsystemParameters::getParameterList() {
    std::map<std::string, std::string> list;
    for (const auto& [name, stored] : params_) {
        std::string value = stored;
        if (isRunTimeParameter(name)) {
            std::string current;
            if (getRunTimeParam(name, current)) {
                value = current;
            }
        }
        list.emplace(name, std::move(value));
    }
    std::ostringstream discarded;
    for (const nubix::VEPUParameterInfo_t& info : dependent_.generateAll(params_, discarded)) {
        if (list.count(info.name) != 0) {
            continue;
        }
        std::string value = defaultValueText(info);
        const std::string* given = dependent_.values().find(info.name);
        std::string message;
        if (given != nullptr && valid(info, *given, message)) {
            value = *given;
        }
        list.emplace(info.name, std::move(value));
    }
    return list;
}

void SubsystemParameters::queryParameterInfos(const std::map<std::string, std::string>& staticValues,
                                              std::vector<nubix::VEPUParameterInfo_t>& infos,
                                              std::ostream& problems) const {
    for (const auto& [name, info] : paramInfos_) {
        if (isListed(info)) {
            infos.push_back(info);
            setName(infos.back(), name);
        }
    }
    hx::Params params = params_;
    DependentParameters dependent = dependent_;
    for (const auto& [name, value] : staticValues) {
        if (params.has(name)) {
            std::string message;
            if (valid(paramInfos_.at(name), value, message)) {
                params[name] = value;
            } else {
                problems << "static parameter: " << name << ": " << message << "'" << value << "'\n";
            }
        } else if (dependent.matches(name)) {
            dependent.values()[name] = value;
        } else {
            problems << "static parameter not found: " << name << "\n";
        }
    }
    for (const nubix::VEPUParameterInfo_t& info : dependent.generateAll(params, problems)) {
        if (isListed(info)) {
            infos.push_back(info);
        }
    }
}

bool SubsystemParameters::updateDependentParameters() {
    std::string problem;
    auto set = [this](const std::string& name, const std::string& value) { return setParameter(name, value, false); };
    if (!dependent_.apply(params_, paramInfos_, set, problem)) {
        if (!problem.empty()) {
            hooks_.warn(DOV_ID_PARAM_ERROR, problem);
        }
        return false;
    }
    return true;
}

nubix::VEPU* SubsystemParameters::getVepuForParameter(const std::string& name) const {
    size_t dot = name.rfind('.');
    std::string key = dot == std::string::npos ? subsystemName_ : subsystemName_ + "." + name.substr(0, dot);
    return nubix::obtain<nubix::VEPU>(hooks_.findInstance(key));
}

}  // namespace dov::runtime
