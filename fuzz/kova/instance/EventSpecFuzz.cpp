// Event specifications through parsing and resolution against the sources of two cores: any text gives a Kova
// error or items that name existing sources, and fields that those sources have.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "kova/codec/KovaError.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"

using namespace kova::r0main;

namespace {

struct Platform {
    Platform() {
        for (KovaInstance* core : {&core0, &core1}) {
            KovaInstanceEvent& events = core->getBuilder().createInstanceEvent();
            EventSourceEntry& inst = events.addEventSource("INST");
            inst.info.addField("PC", "uint", 8, "Program counter.");
            inst.info.addField("DISASS", "string", 0, "Disassembly.");
            EventSourceEntry& stores = events.addEventSource("CORE_STORES");
            stores.info.addField("ADDR", "uint", 8, "Address.");
            stores.info.addField("DATA", "uint", 8, "Data.");
            EventSourceEntry& hidden = events.addEventSource("UTLB_HIDDEN", true);
            hidden.info.addField("VA", "uint", 8, "Virtual address.");
        }
    }

    // The source of instId with id evSrcId, as the subscriber sees it; null when there is none.
    const EventSourceInfo* find(uint64_t instId, uint64_t evSrcId) {
        for (const EventSourceInfo& source : subscriber.getAllEventSources()) {
            if (source.owner.instId == instId && source.evSrcId == evSrcId) {
                return &source;
            }
        }
        return nullptr;
    }

    KovaGlobalInstance global;
    KovaInstance core0{&global, "sys.core0", 2};
    KovaInstance core1{&global, "sys.core1", 2};
    KovaInstance subscriber{&global, "trace.subscriber", 2};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Platform* platform = new Platform;  // lives for the whole run
    const std::string spec(reinterpret_cast<const char*>(data), size);
    std::vector<EventStreamInfo> items;
    try {
        platform->subscriber.parseEventSpec(spec, items, platform->core0.getInstanceId());
        platform->subscriber.resolveEventSpec(items, platform->core0.getInstanceId());
    } catch (const KovaErrorException&) {
        return 0;
    }
    for (const EventStreamInfo& item : items) {
        const EventSourceInfo* source = platform->find(item.sInstId, item.evSrcId);
        if (source == nullptr || source->name != item.evSrcName) {
            std::abort();
        }
        for (const std::string& field : item.fields) {
            if (source->findField(field) == nullptr) {
                std::abort();
            }
        }
    }
    return 0;
}
