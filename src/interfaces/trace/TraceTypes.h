#pragma once

#include <cstdint>

namespace TQX::v1 {

class EventClass;

// The result of the registration operations of trace sources and event classes.
enum class TraceStatus : uint32_t {
    Ok = 0,
    // Registration is locked on this source, or the source does not offer the operation.
    Refused = 1,
    // The callback or counter to remove is not registered.
    NotFound = 3,
};

// The kind of a field's values. A source may report other codes, which stand for no valid kind.
enum class EventFieldKind : uint32_t {
    UnsignedInt = 0,
    SignedInt = 1,
    Bool = 2,
    // An unsigned integer whose values may have symbols (EventFieldType::EnumAt).
    Enum = 3,
    Float = 4,
    String = 5,
};

// One enumeration constant of a field.
struct EnumConstant {
    uint32_t value = 0;
    // Valid while the field lives; null for none.
    const char* symbol = nullptr;
};

// Receives the events of a class. record points at the class's binary event record: the 16-bit class id at offset
// 0, then the selected fields at the offsets that the class gives (host byte order, not aligned; a field of variable
// size is preceded by its 16-bit length). The record is valid only during the call. Callbacks run on the thread that
// emits the event, the simulation thread.
using EventCallback = void (*)(void* userData, EventClass* eventClass, const uint8_t* record);

}  // namespace TQX::v1
