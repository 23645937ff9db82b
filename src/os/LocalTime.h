#pragma once

#include <ctime>
#include <optional>

namespace os {

// The calendar fields of time in the local time zone; nothing when the system cannot convert it. Thread-safe.
std::optional<std::tm> localTime(std::time_t time);

}  // namespace os
