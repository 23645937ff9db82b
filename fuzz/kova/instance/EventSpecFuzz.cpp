// Any event specification, against two cores and a subscriber: the parser gives a Kova error or items that each
// name an existing source of an existing instance, and fields that the source has.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaEventRecords.h"
#include "kova/instance/event/KovaInstanceEvent.h"

using namespace kova::r0main;

namespace {

// The members are built in the order of their declaration, so the stream set and the global
// instance exist before the instances that point to them, and the constructor body finds all of
// them ready.
struct Platform {
    Platform() {
        // Both cores get the same sources, so a source name by itself does not say which core is
        // meant.
        for (KovaInstance* core : {&cpu0, &cpu1}) {
            KovaInstanceEvent& events = core->getBuilder().createInstanceEvent();
            EventSourceEntry& inst = events.addEventSource("INST");
            inst.info.addField("PC", "uint", 8, "");
            inst.info.addField("DISASS", "string", 0, "");
            inst.info.addOption("bufferSize", ArgumentInfo{"NumberU64", "", {}, true, KovaValue::fromU64(16)});
            // The callback keeps a pointer to this Platform, so the object must stay at its
            // address for as long as a stream can be created.
            inst.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                       const std::vector<std::string>&) {
                stream = std::make_unique<KovaEventStream>(&set);
                return 0;
            };
            events.addEventSource("UTLB_MISS").info.addField("VA", "uint", 8, "");
        }
    }

    KovaEventStreamSet set;
    KovaGlobalInstance global;
    KovaInstance cpu0{&global, "component.cpu0", 2};
    KovaInstance cpu1{&global, "component.cpu1", 2};
    KovaInstance subscriber{&global, "client.trace", 2};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One platform serves all inputs and is never deleted, so a parse that changed it would
    // influence the inputs that follow.
    static Platform* const platform = new Platform;
    const std::string spec(reinterpret_cast<const char*>(data), size);
    std::vector<EventStreamInfo> items;
    try {
        platform->subscriber.parseEventSpec(spec, items, 0);
    } catch (const KovaErrorException&) {
        return 0;
    }
    const std::vector<EventSourceInfo>& sources = platform->subscriber.getAllEventSources();
    for (const EventStreamInfo& item : items) {
        const EventSourceInfo* found = nullptr;
        // Owner and name must both agree. "INST" exists on cpu0 and on cpu1, and a search by name
        // alone would accept an item that names the wrong instance.
        for (const EventSourceInfo& source : sources) {
            if (source.owner.instId == item.source.owner.instId && source.name == item.evSrcName) {
                found = &source;
            }
        }
        if (found == nullptr) {
            std::abort();
        }
        // Fields are checked against the source that was found, not against all sources: "VA" is
        // fine for "UTLB_MISS" but aborts when it is listed for "INST".
        for (const std::string& field : item.fields) {
            if (found->findField(field) == nullptr) {
                std::abort();
            }
        }
    }
    return 0;
}
