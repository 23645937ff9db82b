// Plug-in lists of any text: every entry splits without a crash into groups, an instance name and a path that
// are all parts of the entry, and nothing outside an entry is read. Mismatched groups are reported on standard
// error; run it with -close_fd_mask=2 to keep that quiet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "plugins/hosting/PluginSpecification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::string_view entry : hx::splitPluginList(text)) {
        if (entry.find(';') != std::string_view::npos) {
            std::abort();
        }
        const hx::PluginSpecification spec = hx::parsePluginSpecification(entry);
        if (entry.find(spec.path) == std::string_view::npos ||
            entry.find(spec.instanceName) == std::string_view::npos) {
            std::abort();
        }
        for (const auto& [name, value] : spec.groups) {
            if (entry.find(name) == std::string_view::npos || entry.find(value) == std::string_view::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
