#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace nubix {
class RQInterface;
struct VEPUTargetInfo_t;
struct VEPUParameterInfo_t;
}  // namespace nubix

namespace dov {

// One hosted subsystem as the engine drives it. The subsystem wrapper, which lies above the engine, implements it;
// the engine borrows each registered subsystem until it unregisters.
//
// Thread: the life-cycle operations are called on the simulation thread (or the thread that builds the
// simulation); interrupt may be called from any thread, also while another operation runs, and again after an
// earlier call.
class EngineSubsystem {
public:
    // A target that the subsystem's component factory declares: the declared record (null for no debug target)
    // and the instance path inside the subsystem (empty for the subsystem itself).
    struct TargetInfo {
        const nubix::VEPUTargetInfo_t* info = nullptr;
        std::string instancePath;
    };

    virtual ~EngineSubsystem() = default;

    virtual std::string getName() const = 0;

    virtual void instantiate() = 0;
    virtual void configure() = 0;
    virtual void init() = 0;
    virtual void interconnect() = 0;
    virtual void populateVepuMap() = 0;
    virtual void loadPendingApplicationsAndData() = 0;
    virtual void reset() = 0;
    virtual void disconnect() = 0;
    virtual void terminate() = 0;
    // Asks the subsystem to stop as soon as it can.
    virtual void interrupt() = 0;
    // The subsystem's idle behaviour; true when it has nothing to do.
    virtual bool idle() = 0;

    virtual size_t getTargetInfoCount() const = 0;
    virtual TargetInfo getTargetInfoByIndex(size_t index) const = 0;
    // System-wide instance path (the subsystem's name, '.', the path inside it) to the component's interface,
    // filled by populateVepuMap.
    virtual const std::map<std::string, nubix::RQInterface*>& getInstanceMap() const = 0;

    // Loads into the matching software-executing instances, or queues the load until the start of simulation.
    // Reports its own failures.
    virtual void loadApplication(const std::string& instancePattern, const std::string& file) = 0;
    virtual void loadData(const std::string& instancePattern, const std::string& file,
                          const std::string& addressSpecification) = 0;

    // Names are inside the subsystem, without its prefix.
    virtual bool getParameter(const std::string& name, std::string& value) = 0;
    virtual std::map<std::string, std::string> getParameterList() = 0;
    virtual bool setParameter(const std::string& name, const std::string& value, bool allowDependentPattern) = 0;
    virtual void queryParameterInfos(std::vector<nubix::VEPUParameterInfo_t>& infos,
                                     std::map<std::string, std::string>& staticValues, std::ostream& out) = 0;
    virtual bool updateDependentParameters() = 0;
    virtual void updateDependentTargetInfos() = 0;
};

}  // namespace dov
