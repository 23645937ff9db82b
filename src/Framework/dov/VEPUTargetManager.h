#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {
class RQInterface;
struct VEPUTargetInfo_t;
}  // namespace nubix

namespace dov {

class EngineServices;

// The simulation's instance map: system-wide instance path to the component's interface (borrowed).
using InstanceMap = std::map<std::string, nubix::RQInterface*>;

// The registry of every debug target of the simulation: subsystem targets, model-side targets and the parameter
// targets of plug-ins. It numbers them, answers the debuggers' target-info queries and finds a target's name from
// its interface. It also holds the simulation's instance map.
//
// Ids are given in registration order, from 0; init renumbers the targets that have an interface 0, 1, 2 ... and
// from then on every new target gets the highest id given plus one, so no two live targets share an id.
//
// Thread: every operation may be called from any thread; one mutex guards the tables, no call out is made under it,
// and the getters return copies.
class VEPUTargetManager {
public:
    explicit VEPUTargetManager(EngineServices& services);
    ~VEPUTargetManager();
    VEPUTargetManager(const VEPUTargetManager&) = delete;
    VEPUTargetManager& operator=(const VEPUTargetManager&) = delete;

    // A target whose record the manager owns from now on, also when it is refused; iface may be null (a subsystem
    // target, whose interface init finds in the subsystems' instance maps). A model-side target with an interface is
    // also listed by getExternalTargets. False when the name is known already.
    bool registerTarget(std::unique_ptr<nubix::VEPUTargetInfo_t> record, nubix::RQInterface* iface,
                        bool modelSide = false);
    // A model-side target: the record stays the registrant's. The manager writes the target's id and system name
    // into it (and the id again when init renumbers), and keeps it until the target is unregistered or the targets
    // are cleared; the registrant unregisters before the record goes. A refused record is not kept. iface may be null.
    bool registerModelTarget(nubix::VEPUTargetInfo_t& record, nubix::RQInterface* iface);
    void unregisterTarget(const std::string& instanceName);
    // Copies targetName and description of record into the target of that name.
    void updateTargetInfo(const std::string& instanceName, const nubix::VEPUTargetInfo_t& record);
    // End of elaboration: adds the subsystems' instances (an existing name stays), drops the targets that have no
    // interface and renumbers the others.
    void init(const std::vector<const InstanceMap*>& subsystemInstances);
    // Removes every target, freeing the records the manager owns.
    void clearTargets();

    // With singleSubsystem, instance names are reported without their first component.
    nubix::VEPUReturn_t GetTargetInfos(uint32_t start, uint32_t desired, nubix::VEPUTargetInfo_t* out, uint32_t* actual,
                                       bool singleSubsystem);
    nubix::VEPUReturn_t vepuExecPortGetTargetInfo(nubix::RQInterface* vepu, nubix::VEPUTargetInfo_t* out);

    bool isRegistered(const std::string& instanceName) const;
    std::vector<nubix::VEPUTargetInfo_t> getTargetInfoList() const;
    InstanceMap getExternalTargets() const;
    std::unordered_map<uint32_t, std::string> getIdTable() const;
    // The interface of the target with that id, or null.
    nubix::RQInterface* findTarget(uint32_t id) const;
    std::optional<std::string> nameOf(nubix::RQInterface* iface) const;
    nubix::RQInterface* findInstance(const std::string& instanceName) const;
    InstanceMap instances() const;

private:
    struct Entry {
        nubix::VEPUTargetInfo_t* record;                 // owned or the registrant's
        std::unique_ptr<nubix::VEPUTargetInfo_t> owned;  // set when the manager owns the record
    };

    bool enter(nubix::VEPUTargetInfo_t* record, std::unique_ptr<nubix::VEPUTargetInfo_t> owned,
               nubix::RQInterface* iface, bool modelSide);

    EngineServices& m_services;
    mutable std::mutex m_mutex;  // guards every member below
    std::unordered_map<nubix::RQInterface*, std::string> m_nameByInterface;
    std::vector<Entry> m_targets;  // in registration order
    std::unordered_map<std::string, nubix::VEPUTargetInfo_t*> m_infoByName;
    std::unordered_map<uint32_t, std::string> m_nameById;
    InstanceMap m_externalTargets;
    InstanceMap m_instances;
    bool m_initialised = false;
    uint32_t m_nextId = 0;  // used once init ran
};

}  // namespace dov
