#include "kova/instance/KovaInstanceBuilder.h"

#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/resource/KovaInstanceResource.h"

namespace kova::r0main {

KovaInstanceBuilder::KovaInstanceBuilder(KovaInstance& instance) : instance_(instance) {
    createInstanceEvent();
}

KovaInstanceBuilder::~KovaInstanceBuilder() {
    checkpoint_.reset();
    memory_.reset();
    event_.reset();
    resource_.reset();
}

void KovaInstanceBuilder::beginResourceGroup(const std::string& name, const std::string& description,
                                             uint64_t subRscIdStart, const std::string& cname) {
    createInstanceResource().beginResourceGroup(name, description, subRscIdStart, cname);
}

namespace {
ResourceEntry& addWithDelegates(KovaInstanceResource& resources, const std::string& type, const std::string& name,
                                const std::string& description, const ResourceReadDelegate& read,
                                const ResourceWriteDelegate& write) {
    ResourceEntry& entry = resources.addResource(type, name, description);
    entry.read = read;
    entry.write = write;
    return entry;
}
}  // namespace

ResourceEntry& KovaInstanceBuilder::addParameter(const std::string& name, uint64_t bitWidth,
                                                 const std::string& description) {
    ResourceEntry& entry =
        addWithDelegates(createInstanceResource(), {}, name, description, defaultRead_, defaultWrite_);
    ResourceInfo& info = entry.info;
    info.bitWidth = bitWidth;
    info.isParameter = true;
    return entry;
}

ResourceEntry& KovaInstanceBuilder::addStringParameter(const std::string& name, const std::string& description) {
    ResourceEntry& entry =
        addWithDelegates(createInstanceResource(), "string", name, description, defaultRead_, defaultWrite_);
    ResourceInfo& info = entry.info;
    info.isParameter = true;
    return entry;
}

ResourceEntry& KovaInstanceBuilder::addRegister(const std::string& name, uint64_t bitWidth,
                                                const std::string& description, uint64_t addressOffset,
                                                uint64_t canonicalRn) {
    ResourceEntry& entry =
        addWithDelegates(createInstanceResource(), {}, name, description, defaultRead_, defaultWrite_);
    ResourceInfo& info = entry.info;
    info.bitWidth = bitWidth;
    if (canonicalRn != ~uint64_t{0}) {
        info.registerInfo.canonicalRn = canonicalRn;
        info.registerInfo.hasCanonicalRn = true;
    }
    if (addressOffset != ~uint64_t{0}) {
        info.registerInfo.addressOffset = addressOffset;
        info.registerInfo.hasAddressOffset = true;
    }
    info.registerInfo.breakpointSupport.clear();
    info.isRegister = true;
    return entry;
}

ResourceEntry& KovaInstanceBuilder::addStringRegister(const std::string& name, const std::string& description) {
    ResourceEntry& entry =
        addWithDelegates(createInstanceResource(), "string", name, description, defaultRead_, defaultWrite_);
    ResourceInfo& info = entry.info;
    info.registerInfo.breakpointSupport.clear();
    info.isRegister = true;
    return entry;
}

KovaInstanceEvent& KovaInstanceBuilder::createInstanceEvent() {
    if (!event_) {
        event_ = std::make_unique<KovaInstanceEvent>(&instance_);
    }
    return *event_;
}

namespace {
template <class AddOn>
AddOn& createOnce(std::unique_ptr<AddOn>& slot, KovaInstance& instance) {
    if (!slot) {
        slot = std::make_unique<AddOn>(&instance);
    }
    return *slot;
}
}  // namespace

KovaInstanceMemory& KovaInstanceBuilder::createInstanceMemory() {
    return createOnce(memory_, instance_);
}

KovaInstanceResource& KovaInstanceBuilder::createInstanceResource() {
    return createOnce(resource_, instance_);
}

KovaInstanceCheckpoint& KovaInstanceBuilder::createInstanceCheckpoint() {
    return createOnce(checkpoint_, instance_);
}

}  // namespace kova::r0main
