#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// What a subsystem's model code gives the library: the factory of its component network, the descriptions of its
// debuggable targets, and the generators of parameters that depend on other parameters. The library borrows all of
// them; the model keeps them alive as long as the factory.
namespace nubix {
struct VEPUParameterInfo_t;
struct VEPUTargetInfo_t;
}  // namespace nubix

namespace hx {
class ComponentWithPorts;
class Params;
class SimulationContext;
}  // namespace hx

struct TargetInfo;

// Describes the parameters of one target that exist only once other parameters are known, such as one parameter
// per configured core. Called on the simulation thread or the thread that configures the run.
class DependentParameterGenerator {
public:
    virtual ~DependentParameterGenerator() = default;

    // Appends the target's dependent parameter descriptions, named relative to the target. params holds the target's
    // parameters and dependentValues the values given for dependent ones, both under their short names (and every
    // name without a '.'). A problem is written as text to problems; the library then uses none of the descriptions.
    virtual void generateParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos, std::ostream& problems,
                                        const hx::Params& params, const hx::Params& dependentValues) = 0;

    // May change target.info from the subsystem's parameters (full names); true when it changed it.
    virtual bool updateTargetInfo(TargetInfo& target, const hx::Params& params) = 0;
};

// One debuggable target of a component network.
struct TargetInfo {
    // The target's description; null for a component that is no debug target. The library reads executesSoftware.
    nubix::VEPUTargetInfo_t* info = nullptr;
    uint32_t parameterCount = 0;
    // parameterCount descriptions, named relative to the target. A name with a placeholder "$<...>" is a pattern of
    // dependent parameters, which needs a generator.
    nubix::VEPUParameterInfo_t* parameters = nullptr;
    // The target's path inside the network; empty for the network's top component.
    std::string instancePath;
    DependentParameterGenerator* generator = nullptr;
};

namespace hx {

// Creates a subsystem's component network. The library calls release once, when the subsystem goes away, and never
// deletes the factory.
class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    virtual void release() = 0;
    // Constant during the run.
    virtual uint32_t getTargetInfoCount() = 0;
    // Reserved for the model; the library never calls it.
    virtual void reserved3() {}
    // Valid for every index below the count, for the factory's lifetime.
    virtual TargetInfo* getTargetInfo(uint32_t index) = 0;
    // The network's top component, which the library owns and deletes; null when it cannot be built.
    virtual ComponentWithPorts* instantiate(const std::string& subsystemName, SimulationContext* context,
                                            const Params& params) = 0;
};

}  // namespace hx
