#pragma once

#include <memory>

namespace kova::r0main {

class KovaInstance;
class KovaInstanceCheckpoint;
class KovaInstanceEvent;
class KovaInstanceMemory;
class KovaInstanceResource;

// Creates the add-ons of one instance, once each, and owns them; they die with the instance.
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

private:
    KovaInstance& instance_;
    std::unique_ptr<KovaInstanceEvent> event_;
    std::unique_ptr<KovaInstanceMemory> memory_;
    std::unique_ptr<KovaInstanceResource> resource_;
    std::unique_ptr<KovaInstanceCheckpoint> checkpoint_;
};

}  // namespace kova::r0main
