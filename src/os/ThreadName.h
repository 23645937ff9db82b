#pragma once

#include <string>
#include <thread>

namespace os {

// The longest thread name the platform keeps, in bytes.
constexpr size_t kThreadNameLength = 15;

// Names a thread for debuggers and system tools: the calling thread when thread is null. The name is cut to
// kThreadNameLength bytes. Failures are ignored: a name is a convenience.
void setThreadName(std::thread* thread, const char* name);

// The name of the calling thread as the platform reports it.
std::string currentThreadName();

}  // namespace os
