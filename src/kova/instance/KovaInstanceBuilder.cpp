#include "kova/instance/KovaInstanceBuilder.h"

#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main {

KovaInstanceBuilder::KovaInstanceBuilder(KovaInstance& instance) : instance_(instance) {}

KovaInstanceBuilder::~KovaInstanceBuilder() = default;

KovaInstanceEvent& KovaInstanceBuilder::createInstanceEvent() {
    if (!event_) {
        event_ = std::make_unique<KovaInstanceEvent>(&instance_);
    }
    return *event_;
}

}  // namespace kova::r0main
