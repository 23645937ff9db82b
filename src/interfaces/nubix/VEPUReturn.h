#pragma once

#include <cstdint>

namespace nubix {

// Status of nearly every debug-interface operation. Failures cross the VEPU interfaces only as these values (or as
// null results); no operation lets an exception escape. The wire and the call log carry values outside this table,
// so the type is a plain 32-bit enumeration.
enum VEPUReturn_t : uint32_t {
    VEPU_STATUS_OK = 0,
    VEPU_STATUS_GeneralError = 1,           // failure without a closer status
    VEPU_STATUS_UnknownCommand = 2,         // unknown call
    VEPU_STATUS_IllegalArgument = 3,        // null pointer, unknown id or name, value out of range
    VEPU_STATUS_CmdNotSupported = 4,        // operation not implemented by this object
    VEPU_STATUS_ArgNotSupported = 5,        // argument value not supported
    VEPU_STATUS_InsufficientResources = 6,  // out of memory or table full
    VEPU_STATUS_TargetNotResponding = 7,
    VEPU_STATUS_TargetBusy = 8,  // target running or a stop is pending
    VEPU_STATUS_BufferSize = 9,  // caller's buffer too small
    VEPU_STATUS_SecurityViolation = 10,
    VEPU_STATUS_PermissionDenied = 11,
};

}  // namespace nubix
