#pragma once

namespace nubix {
class RQInterface;
}

// The built-in plug-in that serves the simulation's debug targets and its broker to remote debuggers over TCP.
namespace VEPUIPCRemoteConnection {

// The plug-in's factory ("PluginFactory0", revision 1), a static object for the life of the process. Its instances
// find the simulation's targets when they register, start the server, and take it down at their release.
nubix::RQInterface* pluginFactory();

}  // namespace VEPUIPCRemoteConnection
