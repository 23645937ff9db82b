#include "os/ErrorText.h"

#include <cerrno>
#include <cstring>

namespace os {
namespace {

// strerror_r has two signatures; these overloads take whichever the C library declares.
[[maybe_unused]] const char* pickText(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* pickText(const char* result, const char*) {
    return result;
}

}  // namespace

std::string errorText(int code) {
    char buffer[256] = {};
    const char* text = pickText(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') {
        return "error " + std::to_string(code);
    }
    return text;
}

int lastErrorCode() {
    return errno;
}

}  // namespace os
