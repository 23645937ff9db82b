#pragma once

#include <string>

namespace hx {

// The framework's version, as banners show it.
inline constexpr const char* kFrameworkVersion = "11.27.31";

// The version banner: product line, version and build date, then the rights notice; ends with a line end.
std::string makeVersionBanner();

// The product line, a blank line, then systemName and version, the stamped version extension when there is one,
// the platform word when withPlatform is set, and the build date ("default") or buildType in parentheses.
std::string makeSimulationBanner(const std::string& systemName, const std::string& version, bool withPlatform,
                                 const std::string& buildType);

// makeSimulationBanner, then the rights notice and a blank line.
std::string makeStartupBanner(const std::string& systemName, const std::string& version, bool withPlatform,
                              const std::string& buildType);

// The version extension that a post-build step stamped into the finished library; empty when unstamped.
std::string versionExtension();

}  // namespace hx
