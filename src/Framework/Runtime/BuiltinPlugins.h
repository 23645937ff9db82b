#pragma once

#include <span>
#include <string_view>

namespace nubix {
class RQInterface;
}

// The plug-ins built into the library, which a plug-in specification names as "<<internal><NAME>>".
namespace dov::runtime {

struct BuiltinPlugin {
    const char* name;
    // The plug-in's factory object, static for the life of the process.
    nubix::RQInterface* (*factory)();
};

std::span<const BuiltinPlugin> builtinPlugins();

// The factory of the built-in plug-in called name, or null.
nubix::RQInterface* findBuiltinPlugin(std::string_view name);

}  // namespace dov::runtime
