#pragma once

#include <ctime>
#include <optional>
#include <string>

// Facts about the machine and the process's surroundings.
namespace os {

// The machine's host name; nothing when the system does not give one.
std::optional<std::string> hostName();

// The process's working directory; nothing when it cannot be had (removed, or not reachable).
std::optional<std::string> workingDirectory();

// A time in the local time zone as ctime writes it, English names and line feed included, whatever the host's
// locale: "Wed Jun 30 21:49:08 1993\n". A time the system cannot convert gives "??? ??? ?? ??:??:?? ????\n".
std::string localTimeText(std::time_t time);

// True when path names something that can be opened for reading: it exists, is no directory, and the process may
// read it. The file is not opened, so a named pipe keeps its data.
bool opensForReading(const std::string& path);

}  // namespace os
