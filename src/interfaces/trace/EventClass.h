#pragma once

#include <cstdint>

#include "interfaces/trace/TraceTypes.h"

namespace TQX::v1 {

class EventFieldType;
class TraceSource;

// A selection of a source's fields, given as a bit mask (bit i selects field i), and the one record layout that
// goes with it. A source creates each class once and keeps it as long as it lives. Thread: the simulation thread;
// a callback may emit, add callbacks or remove callbacks (its own included) while the class dispatches.
class EventClass {
public:
    virtual ~EventClass() = default;
    // The first two bytes of every record of this class.
    virtual uint16_t ClassId() = 0;
    virtual TraceSource* ClassSource() = 0;
    virtual uint32_t ClassFieldMask() = 0;
    // The size of a record of this class in bytes.
    virtual uint64_t RecordSize() = 0;
    // The number of selected fields that exist in the source.
    virtual uint32_t ClassFieldCount() = 0;
    // The selected field at position (in field index order), or null out of range.
    virtual EventFieldType* ClassFieldAt(uint32_t position) = 0;
    // The position of the named field among the selected fields; -1 when it is absent or not selected.
    virtual int32_t ClassFieldPosition(const char* name) = 0;
    // The byte offset of the value of the selected field at position in a record; 0 out of range.
    virtual uint64_t ClassFieldOffset(uint32_t position) = 0;
    // Calls callback with userData for every event from now on. A pair added twice is called twice.
    virtual TraceStatus AddCallback(EventCallback callback, void* userData) = 0;
    // Removes one registration of the pair; a callback removed during a dispatch is not called again in it.
    virtual TraceStatus RemoveCallback(EventCallback callback, void* userData) = 0;
    // Asks the source to deliver its current state to callback at once; Refused when it cannot.
    virtual TraceStatus SourceRequest(EventCallback callback, void* userData) = 0;
};

}  // namespace TQX::v1
