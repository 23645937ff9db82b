#include "os/Process.h"

#include <windows.h>

namespace os {

uint32_t processId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

uint32_t threadId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

}  // namespace os
