#pragma once

#include <string>

namespace os {

// The platform's text for an error code (errno on POSIX, GetLastError on Windows). Never empty.
std::string errorText(int code);

// The calling thread's last error code (errno, or GetLastError).
int lastErrorCode();

}  // namespace os
