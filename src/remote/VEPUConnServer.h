#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "remote/VEPUMarshaller.h"

namespace nubix {

class VEPUBroker;
struct VEPUTargetInfo_t;

// What the connection-level requests report about the simulation. Built when the server starts.
struct SimulationInformation {
    struct Target {
        std::string typeName;
        std::string instanceName;
        std::string port = "6666";  // what clients expect; the real port is in the listing of request 6
    };

    std::string processId;
    std::string hostName;
    std::string unknown = "Unknown";
    std::string startTime;
    std::string workingDirectory;
    std::string simulatorName = "rodoz";
    std::string targetFileName = "target.xml";
    std::vector<Target> targets;

    // Replaces an entry of the same instance name, else appends. Constant time while targets is changed through
    // here only, so that a simulation of many thousand targets starts in time linear in their number.
    void addTarget(Target target);
    // The record of this process now: its id, host, working directory and time, no targets.
    static SimulationInformation current(std::string targetFileName);

private:
    std::unordered_map<std::string, size_t> positions_;  // instance name to index in targets
};

// What the connection-level requests ask of their host.
class IConnServerHost {
public:
    virtual ~IConnServerHost() = default;
    // The registered broker, or null.
    virtual VEPUBroker* broker() = 0;
    // The information record of the target with that instance name; false when none was recorded.
    virtual bool targetInfo(const std::string& instanceName, VEPUTargetInfo_t& info) = 0;
    // Request 5 was answered.
    virtual void shutdownNotice(bool shutdown) = 0;
    // The port the server listens on.
    virtual uint32_t listeningPort() = 0;
};

// Answers the requests of a channel that is not bound to a target: targets, heartbeat, features, factories and
// shutdown. Runs on the receiver thread.
class VEPUConnServer {
public:
    VEPUConnServer(const SimulationInformation& information, IConnServerHost& host);

    // The reply to one request (u32 0, u32 request id, fields).
    void handleRequest(std::span<const uint8_t> request, WireWriter& reply);

private:
    void writeSimulationInfo(WireWriter& w) const;
    void writeTargetDetail(WireWriter& w, const SimulationInformation::Target& target, uint32_t port);
    void writeFactories(WireWriter& w);

    VEPUMarshaller marshaller_;
    int debugLevel_ = 0;
    const SimulationInformation& information_;
    IConnServerHost& host_;
};

}  // namespace nubix
