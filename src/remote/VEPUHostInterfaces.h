#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "interfaces/nubix/VEPUReturn.h"
#include "remote/CallLayer.h"

namespace nubix {

class VEPU;
class VEPUServer;
struct VEPUTargetInfo_t;

// What a per-target server needs of the host's wrapper of its target. One wrapper per exposed target, owned by the
// host; it outlives the server. Called on the receiver thread, consoleInput on the simulation thread.
class VEPUWrapperHostInterface {
public:
    virtual ~VEPUWrapperHostInterface() = default;
    virtual void setServer(VEPUServer* server) = 0;
    // The wrapped target, as the server first receives it.
    virtual VEPU* target() = 0;
    virtual VEPUReturn_t addReference(uint16_t& count) = 0;
    virtual VEPUReturn_t release(uint16_t& count) = 0;
    // After the reply to a release of a client below 7.1.
    virtual void releaseNotice() = 0;
    virtual void setVersion(uint32_t version) = 0;
    virtual VEPUReturn_t setApplication(const std::string& fileName) = 0;
    virtual void hostMessage(const char* text) = 0;
    // One line of local console input for stream 0, when no client takes the read.
    virtual void consoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
    // False once the host has let the target go; the server then never calls it again.
    virtual bool targetPresent() { return true; }
};

// What the broker server asks of the host that owns the server.
class IServerHost {
public:
    virtual ~IServerHost() = default;
    virtual void simulationSelected() = 0;
    virtual void shutdownNotice(bool shutdown) = 0;
};

// The host of the whole server: told of selections and shutdowns, sees every call before its server does, and
// describes the targets that the connection-level requests list.
class VEPUHostInterface : public IServerHost, public IRequestHandler {
public:
    // Fills info for the target of that type and instance name.
    virtual void targetInfo(const std::string& typeName, const std::string& instanceName, VEPUTargetInfo_t& info) = 0;
};

}  // namespace nubix
