#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Framework/Runtime/HXControlProtocol.h"
#include "Framework/Runtime/SubsystemParameters.h"
#include "support/ports/ComponentWithPorts.h"

namespace hx {
class ComponentFactory;
}
namespace nubix {
class RQInterface;
class VEPU;
}  // namespace nubix

struct TargetInfo;

namespace dov {

class SubsystemHost;

// One exported virtual subsystem inside the library: the component network that its factory builds, driven
// through the control protocol, with its parameters, its debuggable instances and the loads queued for it.
//
// Thread: everything runs on the simulation thread (or the thread that builds the simulation), except interrupt,
// which may come from any thread: one mutex orders it against the connection of the control port.
class ExportedVirtualSubsystem : public hx::ComponentWithPorts {
public:
    // With a null factory the subsystem reports the fault and stays inert: it has no parameters, does not
    // register and releases nothing.
    ExportedVirtualSubsystem(const std::string& name, hx::ComponentFactory* factory, SubsystemHost& host);
    ~ExportedVirtualSubsystem() override;

    const std::string& subsystemName() const { return name_; }
    // The name and a '.'.
    const std::string& componentPrefix() const { return prefix_; }

    // Life cycle, in the engine's order.
    void instantiate();
    void configure();
    void init();
    void interconnect();
    void populateVepuMap();
    void reset();
    void interrupt();
    void idle();
    void disconnect();
    void terminate();

    uint32_t getTargetInfoCount() const;
    TargetInfo* getTargetInfoByIndex(uint32_t index) const;
    // Names (relative to the subsystem) of the instances into which a load for pattern goes. A pattern with '*'
    // matches the software-executing targets by shell rules; a malformed one matches nothing. Without '*' the
    // name itself, when the network registered it. An empty name stands for the top component.
    std::list<std::string> getSmpInstances(const std::string& pattern) const;
    const std::map<std::string, nubix::RQInterface*>& vepuMap() const { return vepuMap_; }
    // The network's top component, or null before instantiate.
    hx::ComponentWithPorts* network() const { return component_.get(); }

    // Loading: queued until the reset, carried out at once afterwards.
    void loadApplication(const std::string& pattern, const std::string& file);
    void loadData(const std::string& pattern, const std::string& file, const std::string& location);
    void loadPendingApplicationsAndData();

    // Parameters by full name, relative to the subsystem.
    bool getParameter(const std::string& name, std::string& value);
    bool setParameter(const std::string& name, const std::string& value, bool allowDependent);
    std::map<std::string, std::string> getParameterList();
    void queryParameterInfos(const std::map<std::string, std::string>& staticValues,
                             std::vector<nubix::VEPUParameterInfo_t>& infos, std::ostream& problems) const;
    bool updateDependentParameters();
    void updateDependentTargetInfos();

    // Handlers of the behaviours that the network calls.
    void controlPortMessage(const std::string& text, int kind);
    void controlPortQuit();
    void controlPortIdle();
    std::string controlPortCallSimEngine(const std::string& request);

    bool isReset() const { return isReset_; }
    bool isTerminated() const { return isTerminated_; }

private:
    // The key of an instance in the map: the subsystem name for the top component, else prefix and path.
    std::string instanceKey(const std::string& path) const;
    nubix::VEPU* vepuOf(const std::string& instance) const;
    void instantiateFailed();

    std::string name_;
    std::string prefix_;
    SubsystemHost& host_;
    hx::ComponentFactory* factory_;
    runtime::SubsystemParameters parameters_;
    hx::HXControlProtocol controlPort_;
    // Guards the connection of controlPort_ and the interrupt call.
    std::mutex connectionMutex_;
    bool connected_ = false;  // guarded by connectionMutex_
    std::unique_ptr<hx::ComponentWithPorts> component_;
    std::map<std::string, nubix::RQInterface*> vepuMap_;
    struct PendingApplication {
        std::string pattern;
        std::string file;
    };
    struct PendingData {
        std::string pattern;
        std::string file;
        std::string location;
    };
    std::vector<PendingApplication> pendingApplications_;
    std::vector<PendingData> pendingData_;
    bool isReset_ = false;
    bool isTerminated_ = false;
    bool targetInfosUpdated_ = false;
};

}  // namespace dov
