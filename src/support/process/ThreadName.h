#pragma once

#include <thread>

namespace hx {

// Names a thread for debuggers (the calling thread when thread is null), cut to its first 15 characters. Does
// nothing where the system cannot name threads.
void setThreadName(std::thread* thread, const char* name);

}  // namespace hx
