#include "kova/instance/KovaInstanceBuilder.h"

#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/resource/KovaInstanceResource.h"

namespace kova::r0main {

KovaInstanceBuilder::KovaInstanceBuilder(KovaInstance& instance) : instance_(instance) {}

KovaInstanceBuilder::~KovaInstanceBuilder() = default;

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
