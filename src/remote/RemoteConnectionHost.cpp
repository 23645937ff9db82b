/*
 * Backs a server's hosting interfaces with target records, wrapped targets, console reads and a
 * callback object that does nothing. Requests pass straight to the call receiver, while target
 * descriptions come from a map filled beforehand and keyed by instance name. Console input asked
 * of any wrapper ends in one shared line reader, whose process-wide lock keeps concurrent readers
 * from splitting a line between them.
 */
#include "remote/RemoteConnectionHost.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace VEPUIPCRemoteConnection {

using namespace nubix;

namespace {

// One reader of standard input at a time, across all instances. Never destroyed: reads may happen during exit.
std::mutex& consoleLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

void HostInterface::handleRequest(std::span<const uint8_t> message, const std::shared_ptr<IChannel>& channel,
                                  ICallReceiver& receiver) {
    receiver.handleRequest(message, channel);
}

void HostInterface::targetInfo(const std::string& typeName, const std::string& instanceName, VEPUTargetInfo_t& info) {
    const auto it = infos_.find(instanceName);
    if (it != infos_.end()) {
        info = it->second;
        return;
    }
    copyToField(info.targetName, typeName);
    copyToField(info.instanceName, instanceName);
}

void HostInterface::storeTargetInfo(const VEPUTargetInfo_t& info) {
    // The map has no lock, so storing while another thread runs targetInfo would be a data race.
    infos_[std::string(fieldText(info.instanceName))] = info;
}

// target_ is chosen from logger_, not from the moved-from parameter, which relies on logger_ being
// declared before target_.
WrapperHostInterface::WrapperHostInterface(VEPUSimulation* simulation, uint32_t targetId, RQInterface* component,
                                           VEPU* target, std::unique_ptr<VEPU> logger)
    : simulation_(simulation),
      targetId_(targetId),
      component_(component),
      logger_(std::move(logger)),
      target_(logger_ ? logger_.get() : target) {}

WrapperHostInterface::~WrapperHostInterface() = default;

bool WrapperHostInterface::targetPresent() {
    // Only the pointers are compared, so component_ is not dereferenced; another component under
    // the same id counts as absent.
    return simulation_ != nullptr && simulation_->GetTarget(targetId_) == component_;
}

void WrapperHostInterface::consoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    const uint32_t taken = streamId == 0 ? readConsoleLine(count, buffer) : 0;
    if (actualCount != nullptr) {
        *actualCount = taken;
    }
}

uint32_t readConsoleLine(uint32_t count, char* buffer) {
    if (count == 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t taken = 0;
    {
        std::lock_guard lock(consoleLock());
        // One place stays free for the NUL: with count 4 and input "abcd", three characters are
        // taken and "d" stays unread. A count of 1 reads nothing.
        while (taken + 1 < count) {
            const int c = std::getchar();
            if (c == EOF) {
                break;
            }
            buffer[taken++] = static_cast<char>(c);
            if (c == '\n') {
                break;
            }
        }
    }
    uint32_t end = taken;
    // The added line feed is not counted: "ab" at end of input with count 8 stores "ab", a line
    // feed and NUL, but returns 2.
    if (taken > 0 && buffer[taken - 1] != '\n' && taken + 1 < count) {
        buffer[end++] = '\n';
    }
    buffer[end] = '\0';
    return taken;
}

RQInterface* Callback::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    // Only revision 0 is offered; on refusal revisionFound is left untouched.
    if (name == nullptr || minRevision > 0 || std::string_view(name) != VEPUCallbackObj::kInterfaceName) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = 0;
    }
    return this;
}

void Callback::appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) {
    if (actualCount != nullptr) {
        *actualCount = 0;
    }
}

void Callback::appliOutput(uint32_t, uint32_t, uint32_t* actualCount, const char*) {
    if (actualCount != nullptr) {
        *actualCount = 0;
    }
}

}  // namespace VEPUIPCRemoteConnection
