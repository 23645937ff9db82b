/*
 * Turns error codes into names by binary search in a table that the KOVA_ERROR_CODES list expands
 * into at compile time. A code outside the table gets one fixed text from getKovaErrorCodeName(),
 * and a text with its number from kovaErrorCodeToString().
 */
#include "kova/codec/KovaErrorCode.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kova::r0main {
namespace {

struct CodeName {
    int32_t code;
    const char* name;
};

#define KOVA_ERROR_CODE_ROW(name, value) CodeName{value, #name},
constexpr std::array kCodeNames{KOVA_ERROR_CODES(KOVA_ERROR_CODE_ROW)};
#undef KOVA_ERROR_CODE_ROW

constexpr bool isSortedByCode() {
    for (size_t i = 1; i < kCodeNames.size(); ++i) {
        // Equal neighbours fail too, so a code listed twice stops the build.
        if (kCodeNames[i - 1].code >= kCodeNames[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(isSortedByCode(), "the error code table must stay in ascending order for the binary search");

constexpr const char* kUnknownCode = "(unknown error code)";

}  // namespace

const char* getKovaErrorCodeName(int32_t code) noexcept {
    auto it = std::lower_bound(kCodeNames.begin(), kCodeNames.end(), code,
                               [](const CodeName& row, int32_t value) { return row.code < value; });
    if (it == kCodeNames.end() || it->code != code) {
        return kUnknownCode;
    }
    return it->name;
}

std::string kovaErrorCodeToString(int32_t code) {
    const char* name = getKovaErrorCodeName(code);
    // Comparing pointers is enough, since a failed lookup returns this very constant.
    if (name != kUnknownCode) {
        return name;
    }
    char buffer[128];
    if (code >= 0) {
        std::snprintf(buffer, sizeof buffer, "(unknown error code 0x%04llx)", static_cast<unsigned long long>(code));
    } else {
        // Widened before the negation, because the lowest int32_t has no positive counterpart in
        // 32 bits. An unlisted -5 prints as -0x0005.
        std::snprintf(buffer, sizeof buffer, "(unknown error code -0x%04llx)",
                      static_cast<unsigned long long>(-static_cast<int64_t>(code)));
    }
    return buffer;
}

}  // namespace kova::r0main
