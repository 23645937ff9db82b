#pragma once

namespace os {

// Names the calling thread for debuggers and process listings. The name is cut to the platform's limit (15
// characters on Linux). Failures are ignored: a thread name is a convenience, never a requirement.
void setCurrentThreadName(const char* name) noexcept;

}  // namespace os
