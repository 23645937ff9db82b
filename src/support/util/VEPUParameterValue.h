#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interfaces/nubix/VEPUReturn.h"

namespace nubix {
class VEPU;
struct VEPUFactoryErrorMessage_t;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
}  // namespace nubix

// Conversions between parameter texts and debug-interface parameter values, and the checks of values against their
// descriptions. Nothing throws: checks return false and fill the error record (left untouched on success), and
// converters return VEPU_STATUS_IllegalArgument. Integer texts are read without regard to the locale.
namespace hx {

// Whether value lies in [minimum, maximum]. A maximum of at least 2^63 - 1, a minimum of -2^63, or the pair (0, -1)
// means no limit; a maximum below the minimum as signed numbers is a range above 2^63, compared unsigned. Always
// true once setSkipValueCheck was called.
bool isParameterInRange(int64_t value, int64_t minimum, int64_t maximum);

// Turns range checks off for the rest of the process ("skip-value-check"). Call during option processing.
void setSkipValueCheck();

// Whether text is a valid value of the parameter info describes.
bool checkVEPUParameterString(const nubix::VEPUParameterInfo_t& info, std::string_view text,
                              nubix::VEPUFactoryErrorMessage_t& error);
// Whether value is valid for the parameter info describes.
bool checkVEPUParameterValue(const nubix::VEPUParameterInfo_t& info, const nubix::VEPUParameterValue_t& value,
                             nubix::VEPUFactoryErrorMessage_t& error);

// Sets value (whose dataType is already set) from text.
nubix::VEPUReturn_t stringToVEPUParameterValue(nubix::VEPUParameterValue_t& value, std::string_view text);
// The text of value: its string, "true" or "false", or the integer as a signed decimal.
nubix::VEPUReturn_t vepuParameterValueToString(const nubix::VEPUParameterValue_t& value, std::string& text);

// The target's last error text. Returns the status of the target's error-text call, or
// VEPU_STATUS_InsufficientResources when no buffer could be allocated; text is changed only on success.
nubix::VEPUReturn_t getVEPUErrorText(nubix::VEPU& target, std::string& text);

}  // namespace hx
