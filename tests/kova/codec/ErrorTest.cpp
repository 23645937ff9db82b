#include <gtest/gtest.h>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaStringConstant.h"

namespace kova::r0main {
namespace {

TEST(KovaErrorCode, NamesAndUnknownCodes) {
    const struct {
        int32_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {0, "E_ok", "E_ok"},
        {1, "E_no_response_yet", "E_no_response_yet"},
        {-176, "E_u64json_encoding_error", "E_u64json_encoding_error"},
        {-178, "E_malformatted_response", "E_malformatted_response"},
        {0xE100, "E_unknown_instance_id", "E_unknown_instance_id"},
        {0xE145, "E_current_thread_does_not_have_a_message_queue", "E_current_thread_does_not_have_a_message_queue"},
        {0xE15C, "E_inner_call_failed", "E_inner_call_failed"},
        {0xE15D, "(unknown error code)", "(unknown error code 0xe15d)"},
        {0xE15F, "(unknown error code)", "(unknown error code 0xe15f)"},
        {0xE160, "E_help_message", "E_help_message"},
        {0xE161, "E_error_message", "E_error_message"},
        {0xE162, "(unknown error code)", "(unknown error code 0xe162)"},
        {0xEF13, "E_invalid_numeric_value", "E_invalid_numeric_value"},
        {0x10000000, "E_internal", "E_internal"},
        {0x10000001, "(unknown error code)", "(unknown error code 0x10000001)"},
        {0x1FFFFFFF, "E_internal_max", "E_internal_max"},
        {5, "(unknown error code)", "(unknown error code 0x0005)"},
        {-5, "(unknown error code)", "(unknown error code -0x0005)"},
        {INT32_MIN, "(unknown error code)", "(unknown error code -0x80000000)"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(getKovaErrorCodeName(c.code), c.name) << c.code;
        EXPECT_EQ(kovaErrorCodeToString(c.code), c.text) << c.code;
    }
}

TEST(KovaErrorCode, ProtocolBlockIsConsecutive) {
    for (int32_t code = 0xE100; code <= 0xE15C; ++code) {
        EXPECT_STRNE(getKovaErrorCodeName(code), "(unknown error code)") << std::hex << code;
    }
}

TEST(KovaException, WhatAndToStringTexts) {
    EXPECT_STREQ(KovaInternalError("U64JSON encoding error: message too large").what(),
                 "KovaInternalError(errorCode=E_internal_error, message=U64JSON encoding error: message too large)");
    EXPECT_STREQ(KovaErrorException(1).what(), "KovaErrorException(errorCode=E_no_response_yet)");
    EXPECT_EQ(KovaErrorUnknownMember(KovaU64JsonStringConstant("instId")).toString(),
              "E_unknown_member: Unknown object member. (data={name:\"instId\"})");
    EXPECT_STREQ(KovaErrorExceptionCString(0xE110, "gone").what(),
                 "KovaErrorExceptionCString(errorCode=E_function_not_supported_by_instance, message=gone)");
    KovaErrorTypeMismatch mismatch("Value is not a string.", "na\"me");
    EXPECT_EQ(mismatch.getData(), "{name:\"na\\\"me\"}");
    EXPECT_EQ(mismatch.getErrorCode(), E_type_mismatch);
    EXPECT_STREQ(KovaErrorJsonParseError("bad").className(), "KovaErrorJsonParseError");
    EXPECT_EQ(KovaErrorExceptionString(-5, "m", "d").toString(), "(unknown error code -0x0005): m (data=d)");
}

TEST(KovaException, CopiesRebuildTheirTextAndOutliveTheOriginal) {
    auto original = std::make_unique<KovaErrorExceptionString>(E_timeout, "late", "{a:1}");
    const std::string text = original->what();
    KovaErrorExceptionString copy(*original);
    original.reset();
    EXPECT_EQ(copy.what(), text);
    copy.setErrorCode(E_argument_type_mismatch);
    EXPECT_STREQ(copy.what(), "KovaErrorExceptionString(errorCode=E_argument_type_mismatch, message=late, data={a:1})");
}

TEST(KovaStringConstant, EncodesShortFormAtCompileTime) {
    constexpr KovaU64JsonStringConstant instId("instId");
    static_assert(instId.wordCount() == 1 && instId.word(0) == 0x20644974736E6906);
    constexpr KovaU64JsonStringConstant seven("abcdefg");
    static_assert(seven.word(0) == 0x6766656463626107);
    constexpr KovaU64JsonStringConstant longest("instanceRegistry_getLis");
    static_assert(longest.wordCount() == 3);
    EXPECT_EQ(longest.name(), "instanceRegistry_getLis");
}

}  // namespace
}  // namespace kova::r0main
