#pragma once

#include <cstdint>

// The interfaces between a core model and the cycles-per-instruction plug-in. The core obtains the plug-in through
// the component registry entry named CPIPluginInterface::kInterfaceName (see hx::FactoryPluginInterface), asks for a
// handler for its instance and CPU type, and then asks the handler for the cost of each instruction it executes.
// Handlers and interfaces stay usable after the plug-in instance is released. Not thread-safe: one thread at a time,
// normally the simulation thread.

namespace hx {

// The CPIs of one CPU type.
class CpiPluginHandlerInterface {
public:
    virtual ~CpiPluginHandlerInterface() = default;
    // The cycles that one instruction of code type codeType costs: 0 R32, 1 Quill, 3 QXE, 4 R64. Code type 2 is not
    // supported and any other is no code type: both print a line on standard error and give 0.0.
    virtual double ComputeCpi(uint32_t opcode, int32_t codeType) = 0;
};

}  // namespace hx

class CPIPluginInterface {
public:
    static constexpr const char* kInterfaceName = "CPIPluginInterface";

    virtual ~CPIPluginInterface() = default;
    // Reads another CPI file into the same profiles; false after its errors were printed.
    virtual bool LoadCpiFile(const char* path) = 0;
    // A new handler for the CPU type that the file maps the instance to, else for cpuType; never null. The caller
    // owns it and gives it back through ReleaseHandler. A null text counts as empty.
    virtual hx::CpiPluginHandlerInterface* GetHandler(const char* instanceName, const char* cpuType) = 0;
    // Deletes a handler of GetHandler; null is ignored.
    virtual void ReleaseHandler(hx::CpiPluginHandlerInterface* handler) = 0;
};
