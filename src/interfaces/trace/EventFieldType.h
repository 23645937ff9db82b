#pragma once

#include <cstdint>

#include "interfaces/trace/TraceTypes.h"

namespace TQX::v1 {

class TraceSource;

// One typed field of a trace source. It is owned by its source and lives as long as it; texts returned are valid
// as long as the field. Thread: the simulation thread.
class EventFieldType {
public:
    virtual ~EventFieldType() = default;
    virtual TraceSource* FieldSource() = 0;
    // The field's index within its source.
    virtual uint32_t FieldIndex() = 0;
    virtual const char* FieldName() = 0;
    virtual const char* FieldDescription() = 0;
    virtual EventFieldKind FieldKind() = 0;
    // Size of a value in bytes; 0 for a field of variable size.
    virtual uint16_t FieldSize() = 0;
    // The largest size of a value in bytes, which bounds a variable field's slot in a record.
    virtual uint16_t FieldMaxSize() = 0;
    virtual uint32_t EnumCount() = 0;
    // The constant at index; {0, null} when index is not below EnumCount.
    virtual EnumConstant EnumAt(uint32_t index) = 0;
    // The symbol of the constant with that value, or null.
    virtual const char* EnumSymbol(uint32_t value) = 0;
};

}  // namespace TQX::v1
