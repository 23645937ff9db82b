#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/adapters/KovaSystemComponent.h"

namespace nubix {
class RQInterface;
class VEPU;
class VEPUSimulation;
struct VEPURegInfo_t;
struct VEPUTargetInfo_t;
}  // namespace nubix
namespace TQX::v1 {
class ComponentTraceInterface;
}
namespace cp {
class CheckpointInterface;
}
namespace hx::v1_scheduler {
class SchedulerInterfaceForComponents;
}
namespace kova::r0main {
class EventStream;
class KovaInstance;
class KovaInstanceBuilder;
struct EventSourceInfo;
struct MemoryReadResult;
struct MemorySpaceInfo;
struct MemoryWriteResult;
struct ResourceInfo;
struct ResourceReadResult;
struct ResourceWriteValue;
}  // namespace kova::r0main

namespace hx {

// The six switches of an adapter, in the order in which KovaSystemComponent lists them.
using AdapterSwitches = KovaSystemComponent;

// Makes one component reachable through one Kova instance: its registers and parameters become resources, its
// memory spaces Kova spaces, its target description instance properties, its checkpoint face checkpoint_save and
// checkpoint_restore, and its trace sources event streams. Everything is described once, by the constructor; the
// handlers then turn Kova requests into calls of the component.
//
// The component, its faces, the instance and the scheduler are borrowed and must outlive the adapter. Thread: the
// simulation thread, where the instance's messages are delivered; the adapter takes no lock.
class VEPUKovaAdapter {
public:
    VEPUKovaAdapter(kova::r0main::KovaInstance& instance, nubix::RQInterface* component,
                    v1_scheduler::SchedulerInterfaceForComponents* scheduler, const nubix::VEPUTargetInfo_t* targetInfo,
                    const AdapterSwitches& switches);
    ~VEPUKovaAdapter();
    VEPUKovaAdapter(const VEPUKovaAdapter&) = delete;
    VEPUKovaAdapter& operator=(const VEPUKovaAdapter&) = delete;

    // Register handlers; each answers a Kova error code.
    int32_t readRegister(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result);
    int32_t readWideRegister(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result);
    int32_t readEmptyRegister(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result);
    int32_t readStringRegister(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result);
    int32_t writeRegister(const kova::r0main::ResourceInfo& info, const kova::r0main::ResourceWriteValue& value);
    int32_t writeWideRegister(const kova::r0main::ResourceInfo& info, const kova::r0main::ResourceWriteValue& value);
    int32_t writeStringRegister(const kova::r0main::ResourceInfo& info, const kova::r0main::ResourceWriteValue& value);
    // Parameter handlers.
    int32_t readParameter(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result);
    int32_t readStringParameter(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result);
    int32_t writeParameter(const kova::r0main::ResourceInfo& info, const kova::r0main::ResourceWriteValue& value);
    int32_t writeStringParameter(const kova::r0main::ResourceInfo& info, const kova::r0main::ResourceWriteValue& value);
    // Memory handlers.
    int32_t readMemory(const kova::r0main::MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                       kova::r0main::MemoryReadResult& result);
    int32_t writeMemory(const kova::r0main::MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                        uint64_t count, const std::vector<uint64_t>& data, kova::r0main::MemoryWriteResult& result);
    int32_t getMemorySidebandInfo(const kova::r0main::MemorySpaceInfo& space, uint64_t address,
                                  const std::vector<std::string>& names, uint64_t& supportedWidths, bool& answered);
    // Checkpoint handlers.
    int32_t saveCheckpoint(const std::string& directory);
    int32_t restoreCheckpoint(const std::string& directory);
    // Event-stream factory of the instance's event sources.
    int32_t createEventStream(std::unique_ptr<kova::r0main::EventStream>& stream,
                              const kova::r0main::EventSourceInfo& source, const std::vector<std::string>& fields);

    // Cuts the component's trace container off from the instance, before the instance is destroyed.
    void detachFromTrace();

    // The table of a VEPU list call read whole in chunks of chunk records; a failing call ends it silently.
    static std::vector<nubix::VEPUTargetInfo_t> fetchTargetInfos(nubix::VEPUSimulation& simulation, uint32_t chunk);

private:
    void setUpRegisters(kova::r0main::KovaInstanceBuilder& builder, uint32_t chunk);
    void setUpParameters(kova::r0main::KovaInstanceBuilder& builder, uint32_t chunk);
    void setUpMemory(uint32_t chunk);
    void setUpCheckpoint(nubix::RQInterface* component);
    void setUpProperties(const nubix::VEPUTargetInfo_t& info);
    void setUpTrace();
    struct TreeState;
    void addRegisterTree(kova::r0main::KovaInstanceBuilder& builder, const nubix::VEPURegInfo_t& reg, TreeState& state,
                         uint64_t parent);
    uint64_t addRegisterResource(kova::r0main::KovaInstanceBuilder& builder, const nubix::VEPURegInfo_t& reg,
                                 uint64_t parent);
    int32_t writeParts(const kova::r0main::ResourceInfo& info, const kova::r0main::ResourceWriteValue& value,
                       uint32_t parts);
    int32_t readParts(const kova::r0main::ResourceInfo& info, kova::r0main::ResourceReadResult& result, uint32_t parts);
    int32_t checkpoint(const std::string& directory, bool save);

    nubix::VEPU* vepu_ = nullptr;
    TQX::v1::ComponentTraceInterface* trace_ = nullptr;
    kova::r0main::KovaInstance& instance_;
    cp::CheckpointInterface* checkpoint_ = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::unordered_map<uint64_t, uint32_t> spaceMap_;  // Kova spaceId -> VEPU memSpaceId
    std::unordered_map<uint64_t, uint64_t> probeMap_;  // Kova spaceId -> candidate widths (bit w: w bytes)
    AdapterSwitches switches_;
};

// Whether an adapter has been attached to instance already; set by every adapter on its instance.
bool hasAdapterAttached(const kova::r0main::KovaInstance& instance);

}  // namespace hx
