#pragma once

#include <cstdint>

#include "interfaces/trace/TraceTypes.h"

namespace TQX::v1 {

class EventFieldType;

// Something traced in the simulated system: a name, a description and an ordered list of typed fields, and an event
// with one value per field each time it happens. Consumers never poll: they register callbacks on event classes or
// plain counters, and a source that nobody listens to costs one test per event.
//
// A source is owned by whoever embeds it (a component, a checkpoint participant); consumers borrow it, and every
// registration must be removed, or ClearRegistrations called, before the consumer's callbacks or counters go away.
// Texts returned are valid as long as the source. Thread: the simulation thread; no operation takes a lock.
class TraceSource {
public:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFF;

    virtual ~TraceSource() = default;
    // The index of this source among its component's sources ordered by name, or kNoIndex.
    virtual uint32_t SourceIndex() = 0;
    virtual const char* SourceName() = 0;
    virtual const char* SourceDescription() = 0;
    virtual uint32_t FieldCount() = 0;
    // The first field of that name, or null.
    virtual EventFieldType* FieldByName(const char* name) = 0;
    // The field at index, or null out of range.
    virtual EventFieldType* FieldAt(uint32_t index) = 0;
    // The class for this field mask, created on the first request and the same object for later ones. Mask bits
    // without a field, and fields from index 32 on, select nothing.
    virtual EventClass* EventClassForMask(uint32_t mask) = 0;
    // Each registered counter is incremented by 1 per event; a counter added twice counts twice. The counter is
    // borrowed until it is removed.
    virtual TraceStatus AddCounter32(uint32_t* counter) = 0;
    virtual TraceStatus AddCounter64(uint64_t* counter) = 0;
    // Removes one registration of the counter; NotFound when it has none.
    virtual TraceStatus RemoveCounter32(uint32_t* counter) = 0;
    virtual TraceStatus RemoveCounter64(uint64_t* counter) = 0;
    // Drops every callback, counter and counter watcher of the source and its classes.
    virtual void ClearRegistrations() {}
};

}  // namespace TQX::v1
