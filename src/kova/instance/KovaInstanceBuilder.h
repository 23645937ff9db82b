#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kova/instance/resource/KovaInstanceResource.h"

namespace kova::r0main {

class KovaInstance;
class KovaInstanceCheckpoint;
class KovaInstanceEvent;
class KovaInstanceMemory;
class KovaInstanceResource;

// Creates the add-ons of one instance, once each, and owns them; they die with the instance, the checkpoint add-on
// first. The event add-on exists from the builder's construction.
class KovaInstanceBuilder {
public:
    explicit KovaInstanceBuilder(KovaInstance& instance);
    ~KovaInstanceBuilder();
    KovaInstanceBuilder(const KovaInstanceBuilder&) = delete;
    KovaInstanceBuilder& operator=(const KovaInstanceBuilder&) = delete;

    // The existing add-on, or a new one attached to the instance.
    KovaInstanceEvent& createInstanceEvent();
    KovaInstanceEvent* getInstanceEvent() const { return event_.get(); }
    KovaInstanceMemory& createInstanceMemory();
    KovaInstanceResource& createInstanceResource();
    KovaInstanceCheckpoint& createInstanceCheckpoint();
    KovaInstanceEvent& getEventAddOn() { return createInstanceEvent(); }
    KovaInstanceResource& getResourceAddOn() { return createInstanceResource(); }
    KovaInstanceMemory& getMemoryAddOn() { return createInstanceMemory(); }
    KovaInstanceCheckpoint& getCheckpointAddOn() { return createInstanceCheckpoint(); }

    // Copied into every resource added afterwards.
    void setDefaultResourceReadDelegate(ResourceReadDelegate delegate) { defaultRead_ = std::move(delegate); }
    void setDefaultResourceWriteDelegate(ResourceWriteDelegate delegate) { defaultWrite_ = std::move(delegate); }
    void beginResourceGroup(const std::string& name, const std::string& description, uint64_t subRscIdStart,
                            const std::string& cname);
    // The new resource, completed by the caller; references stay valid when more are added.
    ResourceEntry& addParameter(const std::string& name, uint64_t bitWidth, const std::string& description);
    ResourceEntry& addStringParameter(const std::string& name, const std::string& description);
    // addressOffset and canonicalRn are all ones when the register has none.
    ResourceEntry& addRegister(const std::string& name, uint64_t bitWidth, const std::string& description,
                               uint64_t addressOffset, uint64_t canonicalRn);
    ResourceEntry& addStringRegister(const std::string& name, const std::string& description);

private:
    KovaInstance& instance_;
    std::unique_ptr<KovaInstanceEvent> event_;
    std::unique_ptr<KovaInstanceMemory> memory_;
    std::unique_ptr<KovaInstanceResource> resource_;
    std::unique_ptr<KovaInstanceCheckpoint> checkpoint_;
    ResourceReadDelegate defaultRead_;
    ResourceWriteDelegate defaultWrite_;
};

}  // namespace kova::r0main
