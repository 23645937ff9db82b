#include "remote/VEPUConnServer.h"

#include <charconv>
#include <cstdlib>
#include <ctime>

#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUSimulationFactory.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "os/Process.h"
#include "os/System.h"
#include "remote/CommLog.h"
#include "support/util/Environment.h"

namespace nubix {

namespace {

constexpr size_t kHostNameMax = 99;
constexpr uint32_t kFactoryChunk = 100;

enum Request : uint32_t {
    kGetTargets = 1,
    kGetTargetDetails = 2,
    kHeartbeat = 3,
    kGetPort = 4,
    kShutdown = 5,
    kGetTargetListing = 6,
    kListingOld = 6,
    kListingNew = 8,
    kGetFeatures = 9,
    kGetFactories = 11,
};

const char* requestName(uint32_t id) {
    switch (id) {
    case kGetTargets:
    case kGetTargetDetails:
    case kGetPort:
    case kGetTargetListing:
        return "VPX_CONN_GET_TARGETS";
    case kHeartbeat:
        return "VPX_CONN_HEARTBEAT";
    case kShutdown:
        return "VPX_CONN_SHUTDOWN";
    case kGetFeatures:
        return "VPX_CONN_GET_FEATURES";
    case kGetFactories:
        return "VPX_CONN_GET_FACTORIES";
    default:
        return nullptr;
    }
}

uint32_t numberOf(const std::string& text) {
    uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// A name too long for the bound keeps its first 10 and its last L - 14 characters around "...".
std::string shortenedName(std::string_view name, uint32_t limit) {
    if (name.size() <= limit - 1) {
        return std::string(name);
    }
    std::string result(name.substr(0, 10));
    result += "...";
    result += name.substr(name.size() - (limit - 14));
    return result;
}

}  // namespace

void SimulationInformation::addTarget(Target target) {
    if (positions_.size() != targets.size()) {
        // targets was changed directly: index it afresh
        positions_.clear();
        for (size_t i = 0; i < targets.size(); ++i) {
            positions_[targets[i].instanceName] = i;
        }
    }
    if (const auto found = positions_.find(target.instanceName); found != positions_.end()) {
        const size_t at = found->second;
        positions_.erase(found);
        targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(at));
        for (size_t i = at; i < targets.size(); ++i) {
            positions_[targets[i].instanceName] = i;
        }
    }
    positions_[target.instanceName] = targets.size();
    targets.push_back(std::move(target));
}

SimulationInformation SimulationInformation::current(std::string targetFileName) {
    SimulationInformation info;
    info.processId = std::to_string(os::processId());
    info.hostName = os::hostName().value_or(std::string{}).substr(0, kHostNameMax);
    info.workingDirectory = os::workingDirectory().value_or(std::string{});
    std::string when = os::localTimeText(std::time(nullptr));
    if (!when.empty()) {
        when.pop_back();
    }
    info.startTime = std::move(when);
    info.targetFileName = std::move(targetFileName);
    return info;
}

VEPUConnServer::VEPUConnServer(const SimulationInformation& information, IConnServerHost& host)
    : information_(information), host_(host) {
    std::string level;
    if (hx::getEnVarIfSet("VPXCONNSERVER_DEBUG", level)) {
        debugLevel_ = std::atoi(level.c_str());
        commlog::print("VEPUConnServer: enable debug messages (vlevel=%d).\n", debugLevel_);
    }
}

void VEPUConnServer::writeSimulationInfo(WireWriter& w) const {
    w.u32(numberOf(information_.processId));
    w.cstr(information_.hostName);
    w.cstr(information_.workingDirectory);
    w.cstr(information_.unknown);
    w.cstr(information_.startTime);
    w.cstr(information_.simulatorName);
    w.u32(static_cast<uint32_t>(information_.targets.size()));
}

void VEPUConnServer::writeTargetDetail(WireWriter& w, const SimulationInformation::Target& target, uint32_t port) {
    VEPUTargetInfo_t info;
    if (!host_.targetInfo(target.instanceName, info)) {
        copyToField(info.targetName, target.typeName);
        copyToField(info.instanceName, target.instanceName);
    }
    const uint32_t limit = marshaller_.stringLimit();
    w.u32(port);
    w.cstrN(recordText(info.targetName), limit);
    w.cstrN(shortenedName(recordText(info.instanceName), limit), limit);
    w.cstrN(recordText(info.version), VEPU_TEXT_FIELD_SIZE);
    w.cstrN(recordText(info.description), VEPU_TEXT_FIELD_SIZE);
    w.cstrN(recordText(info.componentType), limit);
    w.u32(info.numberOfParameters);
    w.u8(info.executesSoftware);
    w.u32(info.isHardwareModel);
    w.cstrN(recordText(info.systemName), limit);
    w.lstr(recordText(info.systemDescription));
}

void VEPUConnServer::writeFactories(WireWriter& w) {
    if (VEPUBroker* broker = host_.broker()) {
        std::vector<VEPUSimulationFactory*> chunk(kFactoryChunk);
        for (uint32_t start = 0;; start += kFactoryChunk) {
            uint32_t actual = 0;
            std::fill(chunk.begin(), chunk.end(), nullptr);
            const VEPUReturn_t status = broker->GetSimulationFactories(start, kFactoryChunk, chunk.data(), &actual);
            if (status != VEPU_STATUS_OK) {
                break;
            }
            actual = std::min(actual, kFactoryChunk);
            for (uint32_t i = 0; i < actual; ++i) {
                VEPUSimulationFactory* factory = chunk[i];
                // A factory's handle is its place in the broker's list, counted from 1; never an address.
                w.u64(uint64_t{start} + i + 1);
                const char* name = factory != nullptr ? factory->GetName() : nullptr;
                const char* description = factory != nullptr ? factory->GetDescription() : nullptr;
                w.lstr(name != nullptr ? name : "");
                w.lstr(description != nullptr ? description : "");
            }
            if (actual < kFactoryChunk) {
                break;
            }
        }
    }
    w.u64(0);
}

void VEPUConnServer::handleRequest(std::span<const uint8_t> request, WireWriter& reply) {
    WireReader in(request);
    uint32_t leading = 0;
    uint32_t id = 0;
    in.u32(leading);
    in.u32(id);
    if (debugLevel_ != 0) {
        if (const char* name = requestName(id)) {
            commlog::print("VPXConnServer::handleRequest: %s\n", name);
        } else {
            commlog::print("VEPUConnServer::handleRequest: invalid request id '%d'\n", static_cast<int>(id));
        }
    }
    reply.u32(0);
    switch (id) {
    case kGetTargets:
        reply.u32(kGetTargets);
        writeSimulationInfo(reply);
        for (const auto& target : information_.targets) {
            reply.cstr(target.instanceName);
            reply.cstr(target.typeName);
            reply.u32(numberOf(target.port));
        }
        reply.u32(0);
        break;
    case kGetTargetDetails:
        reply.u32(kGetTargetDetails);
        writeSimulationInfo(reply);
        for (const auto& target : information_.targets) {
            writeTargetDetail(reply, target, numberOf(target.port));
        }
        reply.u32(0);
        break;
    case kHeartbeat:
        reply.u32(kHeartbeat);
        reply.u32(0);
        break;
    case kGetPort:
        reply.u32(kGetPort);
        writeSimulationInfo(reply);
        reply.u32(host_.listeningPort());
        reply.u32(0);
        break;
    case kShutdown:
        reply.u32(kShutdown);
        reply.u32(0);
        host_.shutdownNotice(false);
        break;
    case kGetTargetListing: {
        uint32_t selector = 0;
        in.u32(selector);
        const bool wide = selector == 0;
        marshaller_.setVersion(wide ? kVersion7_0 : kVersion2_0);
        reply.u32(wide ? kListingNew : kListingOld);
        writeSimulationInfo(reply);
        const uint32_t port = host_.listeningPort();
        for (const auto& target : information_.targets) {
            writeTargetDetail(reply, target, port);
        }
        reply.u32(0);
        marshaller_.setVersion(kVersion2_0);
        break;
    }
    case kGetFeatures:
        reply.u32(kGetFeatures);
        reply.lstr(host_.broker() != nullptr ? "SUPPORTS_VEPU20_FACTORY" : "");
        break;
    case kGetFactories:
        reply.u32(kGetFactories);
        writeFactories(reply);
        break;
    default:
        reply.u32(id);
        reply.u32(VEPU_STATUS_UnknownCommand);
        break;
    }
}

}  // namespace nubix
