#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "remote/VEPUHostInterfaces.h"

namespace nubix {
class VEPUSimulation;
}

// The three small objects through which the remote-connection plug-in hosts its server.
namespace VEPUIPCRemoteConnection {

// Describes the exposed targets by the records the simulation gave, and passes every call on unchanged.
class HostInterface final : public nubix::VEPUHostInterface {
public:
    void simulationSelected() override {}
    void shutdownNotice(bool) override {}
    void handleRequest(std::span<const uint8_t> message, const std::shared_ptr<nubix::IChannel>& channel,
                       nubix::ICallReceiver& receiver) override;
    // The stored record of that instance, else the entry's two names over what info holds.
    void targetInfo(const std::string& typeName, const std::string& instanceName,
                    nubix::VEPUTargetInfo_t& info) override;

    // Replaces an earlier record of the same instance name. Before the server starts.
    void storeTargetInfo(const nubix::VEPUTargetInfo_t& info);

private:
    std::map<std::string, nubix::VEPUTargetInfo_t> infos_;
};

// One exposed target. It owns the call logger that stands for the target when logging is on, and knows the target
// as long as the simulation still lists it under its id.
class WrapperHostInterface final : public nubix::VEPUWrapperHostInterface {
public:
    // target: the face that the server calls (the logger when there is one); logger may be null.
    WrapperHostInterface(nubix::VEPUSimulation* simulation, uint32_t targetId, nubix::RQInterface* component,
                         nubix::VEPU* target, std::unique_ptr<nubix::VEPU> logger);
    ~WrapperHostInterface() override;

    void setServer(nubix::VEPUServer*) override {}
    nubix::VEPU* target() override { return target_; }
    nubix::VEPUReturn_t addReference(uint16_t&) override { return nubix::VEPU_STATUS_OK; }
    nubix::VEPUReturn_t release(uint16_t&) override { return nubix::VEPU_STATUS_OK; }
    void releaseNotice() override {}
    void setVersion(uint32_t) override {}
    nubix::VEPUReturn_t setApplication(const std::string&) override { return nubix::VEPU_STATUS_OK; }
    void hostMessage(const char*) override {}
    void consoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
    bool targetPresent() override;

private:
    nubix::VEPUSimulation* simulation_;
    uint32_t targetId_;
    nubix::RQInterface* component_;
    std::unique_ptr<nubix::VEPU> logger_;
    nubix::VEPU* target_;
};

// Reads one line of the process's standard input into buffer: at most count - 1 characters, the line feed
// included; the rest of a longer line stays for the next read. The number taken from the input; buffer ends with
// NUL, after a line feed when there is room for one and the line had none.
uint32_t readConsoleLine(uint32_t count, char* buffer);

// The callback object that the plug-in adds to each target: it takes every notification and does nothing.
class Callback final : public nubix::VEPUCallbackObj {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override;
    void appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) override;
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

}  // namespace VEPUIPCRemoteConnection
