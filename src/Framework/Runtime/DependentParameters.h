#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interfaces/nubix/VEPUParameterRecords.h"
#include "support/util/Params.h"

struct TargetInfo;

namespace dov::runtime {

// The parameters of a subsystem that exist only once other parameters are known. Targets declare them by name
// patterns with placeholders ("core$<*>.clock") and make the concrete descriptions through their generator. Values
// given for such names wait here until the descriptions exist. Runs on its caller's thread and takes no lock.
class DependentParameters {
public:
    // Registers the pattern (the target's instance path, '.', and the declared name; the name alone at the top)
    // for target, which must have a generator. A target with two patterns is generated once for each.
    void registerPattern(const std::string& fullPattern, TargetInfo& target);

    bool empty() const { return patterns_.empty(); }

    // Whether the full name matches some registered pattern.
    bool matches(std::string_view fullName) const;

    // The values given for dependent names, by full name.
    hx::Params& values() { return values_; }
    const hx::Params& values() const { return values_; }

    // The target's dependent descriptions with full names (cut to the name field), from the subsystem's
    // parameters and the stored values. A generator that reports a problem contributes nothing; its text and an
    // end of line go to problems.
    std::vector<nubix::VEPUParameterInfo_t> generate(const TargetInfo& target, const hx::Params& params,
                                                     std::ostream& problems) const;

    // The descriptions of every pattern in name order.
    std::vector<nubix::VEPUParameterInfo_t> generateAll(const hx::Params& params, std::ostream& problems) const;

    // The stored value of a dependent name, when some pattern generates that name and the value is valid for it.
    bool get(const std::string& fullName, const hx::Params& params, std::string& value) const;

    // Enters every generated description into infos and its default into params (strings, booleans and
    // integers), then hands each stored value to set, in name order. On a generator's problem, problem receives
    // its text and nothing further happens. False on a problem or on the first value that set refuses.
    using Setter = std::function<bool(const std::string& name, const std::string& value)>;
    bool apply(hx::Params& params, std::unordered_map<std::string, nubix::VEPUParameterInfo_t>& infos,
               const Setter& set, std::string& problem) const;

private:
    struct Pattern {
        TargetInfo* target;
        std::string expanded;  // with each placeholder replaced by its inner pattern
    };
    std::map<std::string, Pattern> patterns_;
    hx::Params values_;
};

}  // namespace dov::runtime
