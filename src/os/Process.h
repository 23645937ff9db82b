#pragma once

#include <cstdint>

namespace os {

// The id of the calling process. Never cached, so a forked child sees its own.
uint32_t processId();

// The system's id of the calling thread (gettid on Linux, GetCurrentThreadId on Windows).
uint32_t threadId();

}  // namespace os
