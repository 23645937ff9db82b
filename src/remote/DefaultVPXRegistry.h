#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote/VEPUConnServer.h"
#include "remote/VPXRegistry.h"

namespace nubix {

class ConnServer;
class VEPUCallReceiver;
class VEPUCallSender;
class VEPUConnectionCB;
class VEPUFrontEndCallReceiver;

// Whether VPXSERVER_DEBUG asks for the server's own progress lines (read once per process).
int registryDebugLevel();

// The registry of one plug-in instance. Each instance owns its own, so that two simulations of a process serve on
// two ports.
class DefaultVPXRegistry final : public VPXRegistry, public IConnServerHost {
public:
    // The name of the target description file that the connection-level requests report.
    static constexpr const char* kTargetFileName = "target.xml";

    DefaultVPXRegistry();
    ~DefaultVPXRegistry() override;
    DefaultVPXRegistry(const DefaultVPXRegistry&) = delete;
    DefaultVPXRegistry& operator=(const DefaultVPXRegistry&) = delete;

    void setBroker(VEPUBroker* broker) override { broker_ = broker; }
    VEPUBroker* broker() override { return broker_; }
    void registerObject(const std::string& name, VEPUWrapperHostInterface* wrapper,
                        const std::string& typeName) override;
    void unregisterObject(const std::string& name) override;
    VEPU* object(const std::string& name) override;
    std::string typeName(const std::string& name) override;
    void createServers() override;
    uint32_t start(const std::string& listenAddress, uint32_t startPort, uint32_t endPort) override;
    void stop() override;
    void acceptingOn() override;
    void waitForShutdown() override;
    void shutdown() override;
    void killInterfaces(VEPUServer* except) override;
    void simulationShutDown() override;
    void removeCallbacks() override;
    void setRequestHandler(VEPUHostInterface* handler) override { requestHandler_ = handler; }
    VEPUHostInterface* requestHandler() override { return requestHandler_; }
    const std::vector<VEPUWrapperHostInterface*>& wrappers() override { return wrappers_; }
    void deliverText(const char* text, VEPUServer* server) override;

    // IConnServerHost, on the receiver thread.
    bool targetInfo(const std::string& instanceName, VEPUTargetInfo_t& info) override;
    void shutdownNotice(bool shutdown) override;
    uint32_t listeningPort() override;

    const SimulationInformation& simulationInformation() const { return information_; }

private:
    VEPUBroker* broker_ = nullptr;
    std::map<std::string, VEPUWrapperHostInterface*> objects_;
    std::map<std::string, std::string> typeNames_;
    std::vector<VEPUWrapperHostInterface*> wrappers_;  // same index as servers_
    std::vector<std::unique_ptr<VEPUServer>> servers_;
    VEPUHostInterface* requestHandler_ = nullptr;

    SimulationInformation information_;
    std::unique_ptr<VEPUConnServer> connRequests_;
    std::unique_ptr<VEPUCallSender> callSender_;
    std::unique_ptr<VEPUCallReceiver> callReceiver_;
    std::unique_ptr<VEPUFrontEndCallReceiver> frontEnd_;
    std::unique_ptr<VEPUConnectionCB> connectionCB_;
    std::unique_ptr<ConnServer> connServer_;
    std::unique_ptr<VEPUServer> brokerServer_;
    uint32_t port_ = 0;

    std::mutex shutdownMutex_;  // guards shutdowns_
    std::condition_variable shutdownSignal_;
    int shutdowns_ = 0;  // released and not yet waited for
};

}  // namespace nubix
