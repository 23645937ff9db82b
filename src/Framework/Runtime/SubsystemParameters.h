#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Framework/Runtime/DependentParameters.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "support/util/Params.h"

namespace nubix {
class RQInterface;
class VEPU;
}  // namespace nubix

struct TargetInfo;

namespace dov::runtime {

// The parameters of one subsystem, by full name (the target's instance path, '.', the parameter's name; the name
// alone for the network's top component). Before the network exists the values are texts that become its
// construction values; once it is reset, run-time parameters are read and written through the owning instance's
// debug interface. Runs on its caller's thread and takes no lock.
class SubsystemParameters {
public:
    struct Hooks {
        // The entry of the subsystem's instance map under key ("subsystem.instance", or the subsystem name for the
        // top component), or null.
        std::function<nubix::RQInterface*(const std::string& key)> findInstance;
        // A warning: the message id and the complete text.
        std::function<void(const char* id, const std::string& text)> warn;
        // A trace text; called only when tracing is on.
        std::function<void(const std::string& text)> trace;
        // A model fault that the host must hear of as fatal.
        std::function<void(const char* id, const std::string& text)> fatal;
    };

    SubsystemParameters(std::string subsystemName, Hooks hooks);

    // Enters the target's parameter descriptions; a name with a placeholder becomes a pattern of dependent
    // parameters. A later description of the same full name replaces an earlier one.
    void addTarget(TargetInfo& target);

    bool isRunTimeParameter(const std::string& name) const { return runTimeValues_.count(name) != 0; }
    bool getParameter(const std::string& name, std::string& value);
    // allowDependent lets a name that matches a dependent pattern be stored until the pattern is generated.
    bool setParameter(const std::string& name, const std::string& value, bool allowDependent);
    std::map<std::string, std::string> getParameterList();
    // The descriptions the subsystem would have with the given values; problems go to the stream only.
    void queryParameterInfos(const std::map<std::string, std::string>& staticValues,
                             std::vector<nubix::VEPUParameterInfo_t>& infos, std::ostream& problems) const;
    // Generates the dependent parameters and applies the values given for them. False, with a warning, on a
    // generator's problem or a refused value.
    bool updateDependentParameters();
    // The debug interface of the instance that owns the parameter, or null.
    nubix::VEPU* getVepuForParameter(const std::string& name) const;

    // The network received the values: from now on only run-time parameters can change.
    void markConfigured() { configured_ = true; }
    // The network was reset: run-time values go to the model, and those set since configure are written now.
    void markReset();

    const hx::Params& params() const { return params_; }
    DependentParameters& dependent() { return dependent_; }

private:
    bool getRunTimeParam(const std::string& name, std::string& value);
    bool setRunTimeParam(const std::string& name, const std::string& value);
    bool writeRunTimeValue(const std::string& name, const std::string& value);
    std::string prefixed(const std::string& name) const { return subsystemName_ + "." + name; }

    std::string subsystemName_;
    Hooks hooks_;
    hx::Params params_;
    std::unordered_map<std::string, nubix::VEPUParameterValue_t> runTimeValues_;
    std::unordered_map<std::string, nubix::VEPUParameterInfo_t> paramInfos_;
    DependentParameters dependent_;
    bool configured_ = false;
    bool reset_ = false;
    // Run-time values set between configure and the first reset, which the network did not receive.
    std::set<std::string> unsentRunTimeValues_;
};

}  // namespace dov::runtime
