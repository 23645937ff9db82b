#pragma once

#include <string_view>

// Facts of the platform that text formats written by the library depend on.
namespace os {

#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kSystemName = "Windows";
#else
inline constexpr std::string_view kLineEnd = "\n";
inline constexpr std::string_view kSystemName = "Linux";
#endif

}  // namespace os
