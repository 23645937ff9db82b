#include "support/process/Quiet.h"

#include "support/process/GlobalData.h"

namespace hx {

int quietPrintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = quietVfprintf(stdout, format, arguments);
    va_end(arguments);
    return result;
}

int quietVfprintf(FILE* stream, const char* format, va_list arguments) {
    if (isQuiet()) {
        return 0;
    }
    return std::vfprintf(stream, format, arguments);
}

bool isQuiet() {
    return globalData().quiet != 0;
}

void setQuiet(bool quiet) {
    globalData().quiet = quiet ? 1 : 0;
}

}  // namespace hx
