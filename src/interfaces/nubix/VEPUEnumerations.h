#pragma once

#include <cstddef>
#include <cstdint>

// Enumerations, bit sets and reserved numbers of the debug-interface family. Every enumeration is 32 bits wide:
// the wire and the call log carry values outside the tables, which must survive a round trip unchanged. Record
// fields that hold a value of one byte or two are declared uint8_t or uint16_t and take these values as numbers.

namespace nubix {

// Texts in records: fixed arrays holding a terminated text (see VEPUTextField.h).
inline constexpr size_t VEPU_TEXT_FIELD_SIZE = 1024;
inline constexpr size_t VEPU_ERROR_MESSAGE_SIZE = 16384;

// Reserved numbers.
inline constexpr uint32_t VEPU_REG_ALLGROUPS = 0xFFFFFFFF;         // VEPURegGetMap: every register of the target
inline constexpr uint32_t VEPU_BPT_ALL_TEMPORARY = 0xFFFFFFFF;     // VEPUBptClear: every temporary breakpoint
inline constexpr uint32_t VEPU_NO_PC_REGISTER = 0xFFFFFFFF;        // nPCRegNum of a target without program counter
inline constexpr uint32_t VEPU_PARAMETER_LIST_END = 0xFFFFFFFF;    // parameterID that ends a list of values
inline constexpr uint32_t VEPU_NO_PARAMETER_ID = 0xFFFFFFFF;       // erroneousParameterId when no parameter is meant
inline constexpr uint32_t VEPU_NO_DWARF_MEMSPACE = 0xFFFFFFFF;     // dwarfMemSpaceId of a space without one
inline constexpr uint32_t VEPU_NO_DWARF_INDEX = 0xFFFFFFFF;        // dwarfIndex of a register without one
inline constexpr int32_t VEPU_NO_EXTENDED_FEATURES_REGISTER = -1;  // target-features factory: no such register

// Execution modes: VEPUExecSetMode, VEPUExecGetMode, the numbers of VEPUExecMode_t and VEPUCallbackObj::modeChange.
// In modeChange notifications the value 5 is also sent after a reset ("ResetDone").
enum VEPUExecutionMode_t : uint32_t {
    VEPU_EXECMODE_Stop = 0,
    VEPU_EXECMODE_Run = 1,
    VEPU_EXECMODE_Bpt = 2,  // stopped at a breakpoint; modeChange then carries the breakpoint number
    VEPU_EXECMODE_Error = 3,
    VEPU_EXECMODE_HighLevelStep = 4,
    VEPU_EXECMODE_RunUnconditionally = 5,
    VEPU_EXECMODE_ResetDone = 5,
};

// Callback kinds: index of the enable byte that VEPUXfaceAddCallback takes for each kind of notification
// (non-zero: enabled).
enum VEPUCallbackKind_t : uint32_t {
    VEPU_CB_AppliOpen = 0,
    VEPU_CB_AppliInput = 1,
    VEPU_CB_AppliOutput = 2,
    VEPU_CB_AppliClose = 3,
    VEPU_CB_String = 4,
    VEPU_CB_ModeChange = 5,
    VEPU_CB_Reset = 6,
    VEPU_CB_CycleTick = 7,
    VEPU_CB_KillInterface = 8,
    VEPU_CB_Bypass = 9,
    VEPU_CB_LookupSymbol = 10,
    VEPU_CB_DisasmNotifyModeChange = 11,
    VEPU_CB_DisasmNotifyFileChange = 12,
    VEPU_CB_Refresh = 13,
    VEPU_CB_ProfileResourceAccess = 14,
    VEPU_CB_ProfileRegisterHazard = 15,
};
inline constexpr size_t VEPU_CALLBACK_ENABLE_COUNT = 16;

// Index of the enable bytes that go with a VEPUSimulationCallback. A byte enables its notification only when it
// equals 1; a null array enables all three.
enum VEPUSimulationCallbackKind_t : uint32_t {
    VEPU_SIMCB_Message = 0,
    VEPU_SIMCB_Shutdown = 1,
    VEPU_SIMCB_Killed = 2,
};
inline constexpr size_t VEPU_SIMULATION_CALLBACK_ENABLE_COUNT = 3;

// Reasons of VEPUCallbackObj::refresh: what the debugger should read again.
enum VEPURefreshReason_t : uint32_t {
    VEPU_REFRESH_Memory = 1,
    VEPU_REFRESH_Registers = 2,
    VEPU_REFRESH_Parameters = 8,
};

// VEPUBptConfigure.
enum VEPUBptConfigure_t : uint32_t {
    VEPU_BPT_Disable = 0,
    VEPU_BPT_Enable = 1,
};

// VEPUExecAssertException.
enum VEPUExceptionAction_t : uint32_t {
    VEPU_EXCEPTION_Raise = 0,
    VEPU_EXCEPTION_Lower = 1,
    VEPU_EXCEPTION_Pulse = 2,
};

// VEPUDisassembler::GetType. Both 0 and 1 mean a standard disassembler.
enum VEPUDisassemblerType_t : uint32_t {
    VEPU_DISASSEMBLER_TYPE_STANDARD = 0,
    VEPU_DISASSEMBLER_TYPE_STANDARD_1 = 1,
    VEPU_DISASSEMBLER_TYPE_SOURCELEVEL = 2,
    VEPU_DISASSEMBLER_TYPE_INTERPRETER = 3,
};

// Result of the disassembler's address-based operations; distinct from VEPUReturn_t.
enum VEPUDisassemblerStatus_t : uint32_t {
    VEPU_DISASSEMBLER_STATUS_OK = 0,
    VEPU_DISASSEMBLER_STATUS_NO_INSTRUCTION = 1,
    VEPU_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS = 2,
    VEPU_DISASSEMBLER_STATUS_ERROR = 3,
};

// VEPUDisassembler::GetInstructionType.
enum VEPUInstructionType_t : uint32_t {
    VEPU_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL = 0,
    VEPU_DISASSEMBLER_INSTRUCTION_TYPE_CALL = 1,
};

// Severity of VEPUFactoryErrorMessage_t and of VEPUErrorCallback::Error.
enum VEPUFactorySeverity_t : uint32_t {
    VEPUFACT_SEVERITY_OK = 0,
    VEPUFACT_SEVERITY_WARNING = 1,
    VEPUFACT_SEVERITY_ERROR = 2,
};

// Error codes of VEPUFactoryErrorMessage_t and of VEPUErrorCallback::Error that this library writes. Peers may send
// other codes up to 13.
enum VEPUFactoryErrorCode_t : uint32_t {
    VEPUFACT_ERROR_TypeMismatch = 7,         // the value's type differs from the parameter's
    VEPUFACT_ERROR_OutOfRange = 8,           // an integer outside the parameter's range
    VEPUFACT_ERROR_InvalidValue = 9,         // a value that fails its check
    VEPUFACT_ERROR_InvalidParameterId = 10,  // no parameter has that id
    VEPUFACT_ERROR_ParameterError = 11,      // a parameter that could not be set, or an internal failure
    VEPUFACT_ERROR_Message = 12,             // an error or fatal message passed on to the debuggers
};

// dataType of VEPUParameterInfo_t and VEPUParameterValue_t.
enum VEPUParameterType_t : uint32_t {
    VEPU_PARAM_INVALID = 0,
    VEPU_PARAM_STRING = 1,
    VEPU_PARAM_BOOL = 2,
    VEPU_PARAM_INT = 3,
};

// type of VEPUBptRequest_t.
enum VEPUBptType_t : uint32_t {
    VEPU_BPT_PROGRAM = 0,
    VEPU_BPT_MEMORY = 1,
    VEPU_BPT_REGISTER = 2,
    VEPU_BPT_INST_STEP = 3,
    VEPU_BPT_PROGRAM_RANGE = 4,
    VEPU_BPT_EXCEPTION = 5,
    VEPU_BPT_USER_DEFINED = 0x8000,
};

// conditionOperator of VEPUBptCondition_t. VEPU_BPT_COND_THREAD makes a breakpoint hit only on the condition's
// threadID.
enum VEPUBptConditionOperator_t : uint32_t {
    VEPU_BPT_COND_UNCONDITIONAL = 0,
    VEPU_BPT_COND_EQUALS = 1,
    VEPU_BPT_COND_NOT_EQUALS = 2,
    VEPU_BPT_COND_GREATER_THAN_SIGNED = 3,
    VEPU_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED = 4,
    VEPU_BPT_COND_LESS_THAN_SIGNED = 5,
    VEPU_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED = 6,
    VEPU_BPT_COND_GREATER_THAN_UNSIGNED = 7,
    VEPU_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED = 8,
    VEPU_BPT_COND_LESS_THAN_UNSIGNED = 9,
    VEPU_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED = 10,
    VEPU_BPT_COND_THREAD = 0x80000000,
};

// Bits of triggerType (8 bits) of VEPUBptRequest_t.
enum VEPUBptTrigger_t : uint32_t {
    VEPU_BPT_TRIGGER_ON_READ = 0x1,
    VEPU_BPT_TRIGGER_ON_WRITE = 0x2,
    VEPU_BPT_TRIGGER_ON_MODIFY = 0x4,
};

// Bits of handledBreakpoints (16 bits) of VEPUTargetFeatures_t.
enum VEPUTargetFeatureBpt_t : uint32_t {
    VEPU_TARGET_FEATURE_BPT_PROGRAM = 0x1,
    VEPU_TARGET_FEATURE_BPT_MEMORY = 0x2,
    VEPU_TARGET_FEATURE_BPT_REGISTER = 0x4,
    VEPU_TARGET_FEATURE_BPT_INST_STEP = 0x8,
    VEPU_TARGET_FEATURE_BPT_PROGRAM_RANGE = 0x10,
    VEPU_TARGET_FEATURE_BPT_EXCEPTION = 0x20,
};

// details.type of VEPURegInfo_t.
enum VEPURegType_t : uint32_t {
    VEPU_REGTYPE_Simple = 0,
    VEPU_REGTYPE_Compound = 1,
};

// display of VEPURegInfo_t.
enum VEPURegDisplay_t : uint32_t {
    VEPU_REGTYPE_HEX = 0,
    VEPU_REGTYPE_UINT = 1,
    VEPU_REGTYPE_INT = 2,
    VEPU_REGTYPE_BOOL = 3,
    VEPU_REGTYPE_FLOAT = 4,
    VEPU_REGTYPE_SYMBOL = 5,  // the value names are the record's symbols
    VEPU_REGTYPE_STRING = 6,
    VEPU_REGTYPE_PC = 7,
    VEPU_REGTYPE_BIN = 8,
    VEPU_REGTYPE_OCT = 9,
};

// attribute of VEPURegInfo_t and VEPUReg_t.
enum VEPURegAccess_t : uint32_t {
    VEPU_REG_READ_WRITE = 0,
    VEPU_REG_READ_ONLY = 1,
    VEPU_REG_WRITE_ONLY = 2,
    VEPU_REG_READ_WRITE_RESTRICTED = 3,
    VEPU_REG_READ_ONLY_RESTRICTED = 4,
    VEPU_REG_WRITE_ONLY_RESTRICTED = 5,
};

// readWrite of VEPUMemBlockInfo_t.
enum VEPUMemAccess_t : uint32_t {
    VEPU_MEM_ReadOnly = 0,
    VEPU_MEM_WriteOnly = 1,
    VEPU_MEM_ReadWrite = 2,
};

}  // namespace nubix
