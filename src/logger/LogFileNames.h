#pragma once

#include <string>
#include <string_view>

namespace VEPU2Logger {

// The log name for the target with this instance name: "VEPUlog-" and the first 200 bytes of the name, with
// control bytes and the bytes / \ : * ? " < > | replaced by "_", so that the log lands in the current directory
// under a name every platform accepts.
std::string logNameForInstance(std::string_view instanceName);

// The file name for a log whose name without extension is base: base and ".xml" the first time, then base, "-2",
// ".xml" and so on, so that two logs of one process never share a file. Names are compared without regard to ASCII
// case and stay claimed for the life of the process. Thread-safe.
std::string claimLogFileName(const std::string& base);

}  // namespace VEPU2Logger
