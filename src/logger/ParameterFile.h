#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "logger/CallLogState.h"

namespace VEPU2Logger {

// What a parameter file sets: the switches it turns off and the call-number window.
struct LoggerSettings {
    std::array<bool, kCallCount>& callFlags;
    std::array<bool, kDisassemblerCallCount>& disassemblerFlags;
    std::array<bool, kCallbackCount>& callbackFlags;
    uint32_t& fromCallNo;
    uint32_t& toCallNo;
};

// Applies one line of a parameter file (its line end removed). A line starting with '#' is a comment; one holding
// "fromCallNo=" or "toCallNo=" anywhere sets that end of the window from the decimal number after it; an empty
// line or one starting with a blank is skipped; any other line is a method identifier, matched exactly, whose
// switch goes off. Returns false for a line that is no method identifier.
bool applyParameterLine(std::string_view line, LoggerSettings& settings);

// The number at the start of text as a window end: leading white space, an optional sign, then decimal digits up
// to the first other byte (0 when there are none). A negative number is taken as its unsigned 32-bit form; a
// magnitude beyond 32 bits gives 4294967295.
uint32_t parseWindowValue(std::string_view text);

}  // namespace VEPU2Logger
