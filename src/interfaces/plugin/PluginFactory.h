#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace nubix {
enum VEPUReturn_t : uint32_t;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
}  // namespace nubix

namespace TQX {

namespace v0 {

// What a plug-in library offers through the interface that its entry point returns: the descriptions of its
// instantiation parameters, and new instances. A library's factory lives until the library is unloaded; the host
// borrows it. Thread: the thread that drives elaboration.
class PluginFactory : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "PluginFactory0";
    static constexpr uint32_t kInterfaceRevision = 0;

    // The number of instantiation parameters.
    virtual uint32_t GetNumberOfParameters() = 0;
    // Fills infos, which the host sizes to GetNumberOfParameters records.
    virtual nubix::VEPUReturn_t GetParameterInfos(nubix::VEPUParameterInfo_t* infos) = 0;
    // A new instance named name, configured by count values (values is null when count is 0), as its interface;
    // null when none could be made. The instance lives until its Release.
    virtual nubix::RQInterface* Instantiate(const char* name, uint32_t count,
                                            const nubix::VEPUParameterValue_t* values) = 0;
    // Reserved for plug-ins; the host never calls it.
    virtual void Reserved5() {}
};

}  // namespace v0

namespace v1 {

// Revision 1 of "PluginFactory0": the plug-in also names its type, which prefixes its parameter names.
class PluginFactory : public v0::PluginFactory {
public:
    static constexpr uint32_t kInterfaceRevision = 1;

    // The plug-in's type text; valid as long as the factory.
    virtual const char* GetType() = 0;
};

}  // namespace v1

}  // namespace TQX
