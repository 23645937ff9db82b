#pragma once

#include <span>
#include <string_view>

#include "plugins/hosting/TracePluginManager.h"

// The plug-ins built into the library, which a plug-in specification names as "<<internal><NAME>>".
namespace dov::runtime {

// A name and the accessor of the plug-in's factory object, which lives as long as the process.
using BuiltinPlugin = hx::BuiltinPlugin;

std::span<const BuiltinPlugin> builtinPlugins();

// The factory of the built-in plug-in called name, or null.
nubix::RQInterface* findBuiltinPlugin(std::string_view name);

}  // namespace dov::runtime
