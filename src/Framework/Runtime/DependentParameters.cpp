/*
 * Produces the parameter descriptions that only a target's generator can give, and checks or
 * applies stored values with their help. Registered patterns lead from a full parameter name to
 * the target to ask, and generate is the one place that calls a generator. Nothing generated is
 * kept here: generateAll, get and apply ask afresh on each call. apply also writes defaults and
 * descriptions into the caller's maps, then hands the stored values to a setter.
 */
#include "Framework/Runtime/DependentParameters.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/ParameterPattern.h"
#include "support/util/VEPUParameterValue.h"
#include "support/util/WildcardMatch.h"

namespace dov::runtime {
namespace {

std::string fullName(const std::string& instancePath, const char* name) {
    return instancePath.empty() ? std::string(name) : instancePath + "." + name;
}

// string::copy writes no terminator, so one byte is held back for it; a longer name is cut to fit
// the array.
void setName(nubix::VEPUParameterInfo_t& info, const std::string& name) {
    size_t length = name.copy(info.name, sizeof(info.name) - 1);
    info.name[length] = '\0';
}

}  // namespace

// Registering the same pattern again replaces its entry. Only the target's address is kept, so the
// target must stay alive while the pattern is in use.
void DependentParameters::registerPattern(const std::string& fullPattern, TargetInfo& target) {
    patterns_[fullPattern] = Pattern{&target, expandPlaceholders(fullPattern)};
}

bool DependentParameters::matches(std::string_view fullName) const {
    for (const auto& [name, pattern] : patterns_) {
        if (hx::wildcardMatch(pattern.expanded, fullName)) {
            return true;
        }
    }
    return false;
}

std::vector<nubix::VEPUParameterInfo_t> DependentParameters::generate(const TargetInfo& target,
                                                                      const hx::Params& params,
                                                                      std::ostream& problems) const {
    std::vector<nubix::VEPUParameterInfo_t> infos;
    if (target.generator == nullptr) {
        return infos;
    }
    hx::Params ownParams = hx::extractInstanceParams(params, target.instancePath, true);
    hx::Params ownValues = hx::extractInstanceParams(values_, target.instancePath, true);
    // A stream of its own shows whether this generator reported a problem, whatever the caller's
    // stream already holds. Any text discards all its descriptions.
    std::ostringstream generatorProblems;
    target.generator->generateParameterInfos(infos, generatorProblems, ownParams, ownValues);
    std::string text = generatorProblems.str();
    if (!text.empty()) {
        problems << text << '\n';
        return {};
    }
    // Relative names become full ones: "size" under "top.core" turns into "top.core.size".
    for (nubix::VEPUParameterInfo_t& info : infos) {
        setName(info, fullName(target.instancePath, info.name));
    }
    return infos;
}

std::vector<nubix::VEPUParameterInfo_t> DependentParameters::generateAll(const hx::Params& params,
                                                                         std::ostream& problems) const {
    std::vector<nubix::VEPUParameterInfo_t> all;
    for (const auto& [name, pattern] : patterns_) {
        std::vector<nubix::VEPUParameterInfo_t> infos = generate(*pattern.target, params, problems);
        all.insert(all.end(), infos.begin(), infos.end());
    }
    return all;
}

// Succeeds only when a value is stored, a matching pattern's generator describes exactly this
// name, and the text passes the description's check; otherwise value stays untouched.
bool DependentParameters::get(const std::string& fullName, const hx::Params& params, std::string& value) const {
    const std::string* stored = values_.find(fullName);
    if (stored == nullptr) {
        return false;
    }
    for (const auto& [name, pattern] : patterns_) {
        if (!hx::wildcardMatch(pattern.expanded, fullName)) {
            continue;
        }
        std::ostringstream discarded;
        for (const nubix::VEPUParameterInfo_t& info : generate(*pattern.target, params, discarded)) {
            if (fullName == info.name) {
                nubix::VEPUFactoryErrorMessage_t error;
                if (!hx::checkVEPUParameterString(info, *stored, error)) {
                    return false;
                }
                value = *stored;
                return true;
            }
        }
    }
    return false;
}

bool DependentParameters::apply(hx::Params& params, std::unordered_map<std::string, nubix::VEPUParameterInfo_t>& infos,
                                const Setter& set, std::string& problem) const {
    // Each pass sees the defaults that earlier passes put into params. A problem ends the loop,
    // and what those passes added stays in both maps.
    for (const auto& [name, pattern] : patterns_) {
        std::ostringstream problems;
        std::vector<nubix::VEPUParameterInfo_t> generated = generate(*pattern.target, params, problems);
        if (!problems.str().empty()) {
            problem = problems.str();
            return false;
        }
        for (const nubix::VEPUParameterInfo_t& info : generated) {
            // Other data types get a description but no default entry.
            if (info.dataType == nubix::VEPU_PARAM_STRING) {
                params[info.name] = info.defaultString;
            } else if (info.dataType == nubix::VEPU_PARAM_BOOL || info.dataType == nubix::VEPU_PARAM_INT) {
                params[info.name] = info.defaultValue;
            }
            infos[info.name] = info;
        }
    }
    // Applied after every pass, so that a value whose description only a later pattern makes is known by then.
    for (const auto& [name, value] : values_) {
        if (!set(name, value)) {
            return false;
        }
    }
    return true;
}

}  // namespace dov::runtime
