#include "support/util/VEPUParameterValue.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/util/IntegerScan.h"
#include "support/util/StringUtils.h"

namespace hx {
namespace {

std::atomic<bool> skipValueCheck{false};

// The longest text a record's text field holds: one byte stays for the terminator.
constexpr size_t kMaxText = nubix::VEPU_TEXT_FIELD_SIZE - 1;

// The first buffer holds any text that fits a record's text field: some targets clear their text once asked, so
// a first buffer that is too small loses the message.
constexpr uint32_t kFirstErrorBuffer = 1025;
constexpr uint32_t kErrorBufferGrowth = 255;
// A target that claims ever longer texts is not followed beyond this.
constexpr uint32_t kMaxErrorBuffer = 1u << 20;

// The whole text as an unsigned 64-bit number: white space, a sign ('-' negates modulo 2^64), then "0x" and hex
// digits, a 0 and octal digits, or decimal digits. An empty text is 0. False for anything left over or a value
// beyond 64 bits.
bool readWholeInteger(std::string_view text, uint64_t& value) {
    if (text.empty()) {
        value = 0;
        return true;
    }
    const ScannedUnsigned scanned = scanUnsignedBase0(text);
    if (scanned.consumed == 0 || scanned.consumed != text.size() || scanned.overflow) {
        return false;
    }
    value = scanned.value;
    return true;
}

bool fail(nubix::VEPUFactoryErrorMessage_t& error, const nubix::VEPUParameterInfo_t& info, uint32_t code,
          const char* message) {
    error.errorCode = code;
    error.erroneousParameterId = info.id;
    nubix::copyToField(error.message, message);
    error.severity = nubix::VEPUFACT_SEVERITY_WARNING;
    return false;
}

}  // namespace

bool isParameterInRange(int64_t value, int64_t minimum, int64_t maximum) {
    if (skipValueCheck.load(std::memory_order_relaxed) || maximum == INT64_MAX || minimum == INT64_MIN ||
        (maximum == -1 && minimum == 0)) {
        return true;
    }
    if (maximum < minimum) {
        auto v = static_cast<uint64_t>(value);
        return static_cast<uint64_t>(minimum) <= v && v <= static_cast<uint64_t>(maximum);
    }
    return minimum <= value && value <= maximum;
}

void setSkipValueCheck() {
    skipValueCheck.store(true, std::memory_order_relaxed);
}

bool checkVEPUParameterString(const nubix::VEPUParameterInfo_t& info, std::string_view text,
                              nubix::VEPUFactoryErrorMessage_t& error) {
    switch (info.dataType) {
    case nubix::VEPU_PARAM_STRING:
        if (text.size() > kMaxText) {
            return fail(error, info, nubix::VEPUFACT_ERROR_InvalidValue, "string value length exceeds maximum");
        }
        return true;
    case nubix::VEPU_PARAM_BOOL: {
        bool bad = false;
        stringToBool(text, &bad);
        if (bad) {
            return fail(error, info, nubix::VEPUFACT_ERROR_InvalidValue, "invalid boolean value");
        }
        return true;
    }
    case nubix::VEPU_PARAM_INT: {
        uint64_t value = 0;
        if (!readWholeInteger(text, value)) {
            return fail(error, info, nubix::VEPUFACT_ERROR_InvalidValue, "invalid integer value");
        }
        if (!isParameterInRange(static_cast<int64_t>(value), info.minValue, info.maxValue)) {
            return fail(error, info, nubix::VEPUFACT_ERROR_OutOfRange, "value is out of range");
        }
        return true;
    }
    default:
        return fail(error, info, nubix::VEPUFACT_ERROR_ParameterError, "unknown parameter type");
    }
}

bool checkVEPUParameterValue(const nubix::VEPUParameterInfo_t& info, const nubix::VEPUParameterValue_t& value,
                             nubix::VEPUFactoryErrorMessage_t& error) {
    if (value.dataType != info.dataType) {
        return fail(error, info, nubix::VEPUFACT_ERROR_TypeMismatch, "type mispatch");
    }
    switch (info.dataType) {
    case nubix::VEPU_PARAM_STRING:
    case nubix::VEPU_PARAM_BOOL:
        return true;
    case nubix::VEPU_PARAM_INT:
        if (!isParameterInRange(value.intValue, info.minValue, info.maxValue)) {
            return fail(error, info, nubix::VEPUFACT_ERROR_OutOfRange, "value is out of range");
        }
        return true;
    default:
        return fail(error, info, nubix::VEPUFACT_ERROR_ParameterError, "unknown parameter type");
    }
}

nubix::VEPUReturn_t stringToVEPUParameterValue(nubix::VEPUParameterValue_t& value, std::string_view text) {
    switch (value.dataType) {
    case nubix::VEPU_PARAM_STRING:
        if (text.size() > kMaxText) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        nubix::copyToField(value.stringValue, text);
        return nubix::VEPU_STATUS_OK;
    case nubix::VEPU_PARAM_BOOL: {
        bool bad = false;
        bool flag = stringToBool(text, &bad);
        if (bad) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        value.intValue = flag ? 1 : 0;
        return nubix::VEPU_STATUS_OK;
    }
    case nubix::VEPU_PARAM_INT: {
        uint64_t number = 0;
        if (!readWholeInteger(text, number)) {
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        value.intValue = static_cast<int64_t>(number);
        return nubix::VEPU_STATUS_OK;
    }
    default:
        return nubix::VEPU_STATUS_IllegalArgument;
    }
}

nubix::VEPUReturn_t vepuParameterValueToString(const nubix::VEPUParameterValue_t& value, std::string& text) {
    switch (value.dataType) {
    case nubix::VEPU_PARAM_STRING:
        text = nubix::fieldText(value.stringValue, kMaxText);
        return nubix::VEPU_STATUS_OK;
    case nubix::VEPU_PARAM_BOOL:
        text = value.intValue != 0 ? "true" : "false";
        return nubix::VEPU_STATUS_OK;
    case nubix::VEPU_PARAM_INT:
        text = std::to_string(value.intValue);
        return nubix::VEPU_STATUS_OK;
    default:
        return nubix::VEPU_STATUS_IllegalArgument;
    }
}

nubix::VEPUReturn_t getVEPUErrorText(nubix::VEPU& target, std::string& text) {
    try {
        std::vector<char> buffer(kFirstErrorBuffer);
        uint32_t length = 0;
        for (;;) {
            auto size = static_cast<uint32_t>(buffer.size());
            length = 0;
            nubix::VEPUReturn_t status = target.VEPUXfaceGetError(size, &length, buffer.data());
            if (status != nubix::VEPU_STATUS_OK) {
                return status;
            }
            if (length < size || size + kErrorBufferGrowth > kMaxErrorBuffer) {
                length = std::min(length, size);
                break;
            }
            buffer.assign(size + kErrorBufferGrowth, '\0');
        }
        text = nubix::fieldText(buffer.data(), length);
        return nubix::VEPU_STATUS_OK;
    } catch (const std::bad_alloc&) {
        return nubix::VEPU_STATUS_InsufficientResources;
    }
}

}  // namespace hx
