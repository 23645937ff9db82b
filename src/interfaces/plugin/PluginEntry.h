#pragma once

namespace nubix {
class RQInterface;
}

namespace TQX {

// A plug-in library exports one of two entry points by name. kGetRQInterfaceEntry returns the library's interface,
// from which the host obtains the factory ("PluginFactory0"); the interface lives until the library is unloaded and
// must accept a null revision out-parameter. kKovaInitPluginEntry marks a plug-in that speaks only Kova.
inline constexpr const char* kGetRQInterfaceEntry = "GetRQInterface";
inline constexpr const char* kKovaInitPluginEntry = "kovaInitPlugin";

extern "C" {
// The type of kGetRQInterfaceEntry, a C function without arguments.
typedef nubix::RQInterface* (*GetRQInterfaceFunction)();
}

}  // namespace TQX
