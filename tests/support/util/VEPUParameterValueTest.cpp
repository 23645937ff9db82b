#include "support/util/VEPUParameterValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"

namespace {

using namespace nubix;

VEPUParameterInfo_t infoOf(uint32_t type, int64_t minimum = 0, int64_t maximum = -1) {
    return VEPUParameterInfo_t(42, "p", type, "", 0, minimum, maximum, 0, "");
}

// The error a string check gives, or "" when the text is valid (and the record untouched).
std::string stringCheck(const VEPUParameterInfo_t& info, const std::string& text) {
    VEPUFactoryErrorMessage_t error;
    error.errorCode = 1234;
    if (hx::checkVEPUParameterString(info, text, error)) {
        EXPECT_EQ(error.errorCode, 1234u);
        return "";
    }
    EXPECT_EQ(error.erroneousParameterId, 42u);
    EXPECT_EQ(error.severity, VEPUFACT_SEVERITY_WARNING);
    return std::to_string(error.errorCode) + " " + error.message;
}

TEST(VEPUParameterValue, ChecksTextsAgainstTheirParameter) {
    const VEPUParameterInfo_t text = infoOf(VEPU_PARAM_STRING);
    EXPECT_EQ(stringCheck(text, std::string(1023, 'a')), "");
    EXPECT_EQ(stringCheck(text, std::string(1024, 'a')), "9 string value length exceeds maximum");
    EXPECT_EQ(stringCheck(infoOf(VEPU_PARAM_BOOL), "Yes"), "");
    EXPECT_EQ(stringCheck(infoOf(VEPU_PARAM_BOOL), "maybe"), "9 invalid boolean value");
    EXPECT_EQ(stringCheck(infoOf(VEPU_PARAM_INVALID), "1"), "11 unknown parameter type");

    const VEPUParameterInfo_t anyInteger = infoOf(VEPU_PARAM_INT);
    for (const char* valid : {"0x10", "020", "16", "", " -1", "+7", "18446744073709551615", "0"}) {
        EXPECT_EQ(stringCheck(anyInteger, valid), "") << valid;
    }
    for (const char* invalid : {"4k", "16 ", "0x", "08", "abc", " ", "- 1", "18446744073709551616", "0x1g"}) {
        EXPECT_EQ(stringCheck(anyInteger, invalid), "9 invalid integer value") << invalid;
    }
    const VEPUParameterInfo_t small = infoOf(VEPU_PARAM_INT, -5, 10);
    EXPECT_EQ(stringCheck(small, "-5"), "");
    EXPECT_EQ(stringCheck(small, "11"), "8 value is out of range");
}

TEST(VEPUParameterValue, RangesWithoutLimitsAndAbove2To63) {
    const struct {
        int64_t value;
        int64_t minimum;
        int64_t maximum;
        bool inRange;
    } cases[] = {
        {-100, 0, -1, true},
        {5, 0, INT64_MAX, true},
        {5, INT64_MIN, 0, true},
        {int64_t(0xFFFFFFFFFFFFFF00), 5, int64_t(0xFFFFFFFFFFFFFFF0), true},
        {4, 5, int64_t(0xFFFFFFFFFFFFFFF0), false},
        {-1, 5, int64_t(0xFFFFFFFFFFFFFFF0), false},
        {3, 3, 3, true},
        {-4, -3, 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hx::isParameterInRange(c.value, c.minimum, c.maximum), c.inRange) << c.value;
    }
}

TEST(VEPUParameterValue, ChecksValueRecords) {
    VEPUFactoryErrorMessage_t error;
    VEPUParameterValue_t boolean(42, VEPU_PARAM_BOOL, 7, "");
    EXPECT_TRUE(hx::checkVEPUParameterValue(infoOf(VEPU_PARAM_BOOL), boolean, error));
    EXPECT_FALSE(hx::checkVEPUParameterValue(infoOf(VEPU_PARAM_INT), boolean, error));
    EXPECT_EQ(error.errorCode, 7u);
    EXPECT_STREQ(error.message, "type mispatch");
    VEPUParameterValue_t integer(42, VEPU_PARAM_INT, 11, "");
    EXPECT_FALSE(hx::checkVEPUParameterValue(infoOf(VEPU_PARAM_INT, 0, 10), integer, error));
    EXPECT_EQ(error.errorCode, 8u);
    VEPUParameterValue_t unknown(42, 9, 0, "");
    EXPECT_FALSE(hx::checkVEPUParameterValue(infoOf(9), unknown, error));
    EXPECT_EQ(error.errorCode, 11u);
}

TEST(VEPUParameterValue, ConvertsBothWays) {
    VEPUParameterValue_t value;
    std::string text;
    value.dataType = VEPU_PARAM_INT;
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "0xFFFFFFFFFFFFFFFF"), VEPU_STATUS_OK);
    EXPECT_EQ(hx::vepuParameterValueToString(value, text), VEPU_STATUS_OK);
    EXPECT_EQ(text, "-1");
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "1x"), VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(value.intValue, -1);

    value.dataType = VEPU_PARAM_BOOL;
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "off"), VEPU_STATUS_OK);
    EXPECT_EQ(value.intValue, 0);
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "on"), VEPU_STATUS_OK);
    EXPECT_EQ(hx::vepuParameterValueToString(value, text), VEPU_STATUS_OK);
    EXPECT_EQ(text, "true");
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "2"), VEPU_STATUS_IllegalArgument);

    value.dataType = VEPU_PARAM_STRING;
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, std::string(1023, 'x')), VEPU_STATUS_OK);
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "short"), VEPU_STATUS_OK);
    EXPECT_EQ(value.stringValue[6], '\0');  // the rest of the field is cleared
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, std::string(1024, 'x')), VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(hx::vepuParameterValueToString(value, text), VEPU_STATUS_OK);
    EXPECT_EQ(text, "short");
    // A record from a model need not be terminated: at most 1023 characters are read.
    std::memset(value.stringValue, 'y', sizeof value.stringValue);
    EXPECT_EQ(hx::vepuParameterValueToString(value, text), VEPU_STATUS_OK);
    EXPECT_EQ(text, std::string(1023, 'y'));

    value.dataType = VEPU_PARAM_INVALID;
    EXPECT_EQ(hx::stringToVEPUParameterValue(value, "1"), VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(hx::vepuParameterValueToString(value, text), VEPU_STATUS_IllegalArgument);
}

// A target that hands out its error text once, as some do, and then forgets it.
class OneShotTarget : public UnsupportedVEPU {
public:
    explicit OneShotTarget(std::string message, uint32_t extraLength = 0)
        : message_(std::move(message)), extraLength_(extraLength) {}
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    VEPUReturn_t VEPUXfaceGetError(uint32_t size, uint32_t* length, char* buffer) override {
        ++calls;
        std::string text = message_ + std::string(1, '\0');
        size_t copied = std::min<size_t>(size, text.size());
        std::memcpy(buffer, text.data(), copied);
        // Some targets report the length they wanted, not what they wrote.
        *length = static_cast<uint32_t>(text.size()) + extraLength_;
        message_.clear();
        return status;
    }
    VEPUReturn_t status = VEPU_STATUS_OK;
    int calls = 0;

private:
    std::string message_;
    uint32_t extraLength_;
};

TEST(VEPUParameterValue, ErrorTextsSurviveTargetsThatForgetThem) {
    for (size_t length : {0, 1, 254, 255, 1023}) {
        OneShotTarget target(std::string(length, 'e'));
        std::string text = "old";
        EXPECT_EQ(hx::getVEPUErrorText(target, text), VEPU_STATUS_OK);
        EXPECT_EQ(text, std::string(length, 'e'));
        EXPECT_EQ(target.calls, 1);
    }
    OneShotTarget overstating(std::string(2000, 'e'), 100000);
    std::string text;
    EXPECT_EQ(hx::getVEPUErrorText(overstating, text), VEPU_STATUS_OK);
    EXPECT_LE(text.size(), 2000u);

    OneShotTarget failing("x");
    failing.status = VEPU_STATUS_CmdNotSupported;
    text = "kept";
    EXPECT_EQ(hx::getVEPUErrorText(failing, text), VEPU_STATUS_CmdNotSupported);
    EXPECT_EQ(text, "kept");
}

// Last: the switch cannot be turned off again.
TEST(VEPUParameterValue, SkipValueCheckAcceptsEveryIntegerButNoOtherText) {
    hx::setSkipValueCheck();
    EXPECT_TRUE(hx::isParameterInRange(100, 0, 10));
    EXPECT_EQ(stringCheck(infoOf(VEPU_PARAM_INT, 0, 10), "100"), "");
    EXPECT_EQ(stringCheck(infoOf(VEPU_PARAM_INT, 0, 10), "ten"), "9 invalid integer value");
}

}  // namespace
