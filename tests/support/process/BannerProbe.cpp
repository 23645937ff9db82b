// A library whose version extension a test stamps after the build, as the post-build step does.
#include <string>

#include "interfaces/Export.h"
#include "support/process/Banner.h"

extern "C" DOV_API const char* probeSimulationBanner() {
    static std::string banner;
    banner = hx::makeSimulationBanner("System", "1.2", false, "");
    return banner.c_str();
}
