#include "support/process/Banner.h"

#include "os/Process.h"

namespace hx {
namespace {

constexpr const char* kProductLine = "Corvel";
constexpr const char* kBuildDate = __DATE__;
constexpr const char* kRightsNotice[] = {
    "Copyright (c) Corvel. All rights reserved.",
    "This software is licensed, not sold; use is subject to its licence terms.",
};

constexpr size_t kExtensionLength = 101;

// The area that the post-build step overwrites with the extension text. It begins with the marker it searches for
// and must stay one contiguous area of 101 characters and a zero byte; it is read through volatile, so that the
// compiler never folds in the marker.
__attribute__((used)) volatile const char versionExtensionField[kExtensionLength + 1] =
    "MARKER_____VEREXT_____PATCH_TOOL__DO_NOT_CHANGE!"
    "_____________________________________________________";
static_assert(sizeof(versionExtensionField) == kExtensionLength + 1);

std::string rightsNotice(const char* separator) {
    return std::string(kRightsNotice[0]) + separator + kRightsNotice[1];
}

}  // namespace

std::string versionExtension() {
    std::string text;
    for (size_t i = 0; i < kExtensionLength && versionExtensionField[i] != '\0'; ++i) {
        text.push_back(versionExtensionField[i]);
    }
    return text.compare(0, 6, "MARKER") == 0 ? std::string() : text;
}

std::string makeVersionBanner() {
    return std::string(kProductLine) + " [" + kFrameworkVersion + " (" + kBuildDate + ")]\n" + rightsNotice("\n") +
           "\n";
}

std::string makeSimulationBanner(const std::string& systemName, const std::string& version, bool withPlatform,
                                 const std::string& buildType) {
    std::string banner = std::string(kProductLine) + "\n\n" + systemName + " " + version;
    const std::string extension = versionExtension();
    if (!extension.empty()) {
        banner += " " + extension;
    }
    if (withPlatform) {
        banner += std::string(" - ") + os::platformName();
    }
    if (!buildType.empty()) {
        banner += "  (" + (buildType == "default" ? std::string(kBuildDate) : buildType) + ")";
    }
    return banner;
}

std::string makeStartupBanner(const std::string& systemName, const std::string& version, bool withPlatform,
                              const std::string& buildType) {
    return makeSimulationBanner(systemName, version, withPlatform, buildType) + "\n" + rightsNotice("\n") + "\n\n";
}

}  // namespace hx
