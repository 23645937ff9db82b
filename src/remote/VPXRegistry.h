#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nubix {

class VEPU;
class VEPUBroker;
class VEPUHostInterface;
class VEPUServer;
class VEPUWrapperHostInterface;

// The owner of one remote debug server: the targets and the broker it exposes, and the server's start and stop.
// Registration, start, stop and release run on the thread that drives the host; the receiver thread only reads.
class VPXRegistry {
public:
    // The port start answers when no listener could be made.
    static constexpr uint32_t kStartFailed = 0xFFFFFFFF;

    virtual ~VPXRegistry() = default;
    virtual void setBroker(VEPUBroker* broker) = 0;
    virtual VEPUBroker* broker() = 0;
    // wrapper is borrowed and must outlive stop.
    virtual void registerObject(const std::string& name, VEPUWrapperHostInterface* wrapper,
                                const std::string& typeName) = 0;
    virtual void unregisterObject(const std::string& name) = 0;
    // The target wrapped by the named wrapper; null for an unknown name.
    virtual VEPU* object(const std::string& name) = 0;
    // Empty for an unknown name.
    virtual std::string typeName(const std::string& name) = 0;
    virtual void createServers() = 0;
    // Builds and starts the server on the first free port of startPort to endPort; the port, or kStartFailed.
    virtual uint32_t start(const std::string& listenAddress, uint32_t startPort, uint32_t endPort) = 0;
    // Takes down whatever start built, however far it got.
    virtual void stop() = 0;
    virtual void acceptingOn() = 0;
    virtual void waitForShutdown() = 0;
    virtual void shutdown() = 0;
    // Tells the clients of every server but except that their target goes away.
    virtual void killInterfaces(VEPUServer* except) = 0;
    virtual void simulationShutDown() = 0;
    virtual void removeCallbacks() = 0;
    // handler is borrowed and must outlive stop.
    virtual void setRequestHandler(VEPUHostInterface* handler) = 0;
    virtual VEPUHostInterface* requestHandler() = 0;
    virtual const std::vector<VEPUWrapperHostInterface*>& wrappers() = 0;
    // With a server, to its wrapper's host message; without, to every server's clients as output on stream 1.
    virtual void deliverText(const char* text, VEPUServer* server) = 0;
};

}  // namespace nubix
