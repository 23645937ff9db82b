#include "remote/DefaultVPXRegistry.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "interfaces/nubix/VEPUTargetRecords.h"
#include "remote/CallLayer.h"
#include "remote/CommLog.h"
#include "remote/ConnServer.h"
#include "remote/VEPUHostInterfaces.h"
#include "remote/VEPUServer.h"
#include "support/util/Environment.h"

namespace nubix {

namespace {

constexpr int kDefaultCallTimeoutMs = 5000;
// A client that takes no bytes, or holds a console read, is given at least this long.
constexpr std::chrono::milliseconds kShortestStallLimit{1000};
constexpr int kMostPendingShutdowns = 10;
constexpr const char* kTargetPort = "6666";

// An integer setting: the decimal value of SECTION_KEY when it is set, else the default.
int integerSetting(const char* name, int defaultValue) {
    std::string value;
    return hx::getEnVarIfSet(name, value) ? std::atoi(value.c_str()) : defaultValue;
}

// The byte count of SERVER_VEPU_BUFFER_LIMIT: a decimal number above 0, else the default.
uint64_t bufferLimitSetting() {
    std::string value;
    uint64_t limit = 0;
    if (!hx::getEnVarIfSet("SERVER_VEPU_BUFFER_LIMIT", value)) {
        return kDefaultBufferLimit;
    }
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
    return error == std::errc{} && end == value.data() + value.size() && limit != 0 ? limit : kDefaultBufferLimit;
}

void removeTargetFile() {
    std::string directory;
    if (!hx::getEnVarIfSet("JORVIKPATH", directory)) {
        return;
    }
    const std::filesystem::path file = std::filesystem::path(directory) / DefaultVPXRegistry::kTargetFileName;
    if (std::ifstream(file).is_open()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace

int registryDebugLevel() {
    static const int level = [] {
        std::string value;
        return hx::getEnVarIfSet("VPXSERVER_DEBUG", value) ? static_cast<int>(std::strtol(value.c_str(), nullptr, 0))
                                                           : 0;
    }();
    return level;
}

DefaultVPXRegistry::DefaultVPXRegistry() {
    if (registryDebugLevel() != 0) {
        commlog::print("VEPUServer: TCP-only-version p0\n");
    }
}

DefaultVPXRegistry::~DefaultVPXRegistry() {
    stop();
}

void DefaultVPXRegistry::registerObject(const std::string& name, VEPUWrapperHostInterface* wrapper,
                                        const std::string& typeName) {
    objects_[name] = wrapper;
    typeNames_[name] = typeName;
}

void DefaultVPXRegistry::unregisterObject(const std::string& name) {
    objects_.erase(name);
    typeNames_.erase(name);
}

VEPU* DefaultVPXRegistry::object(const std::string& name) {
    const auto it = objects_.find(name);
    return it != objects_.end() && it->second != nullptr ? it->second->target() : nullptr;
}

std::string DefaultVPXRegistry::typeName(const std::string& name) {
    const auto it = typeNames_.find(name);
    return it != typeNames_.end() ? it->second : std::string{};
}

uint32_t DefaultVPXRegistry::start(const std::string& listenAddress, uint32_t startPort, uint32_t endPort) {
    if (connServer_) {
        return kStartFailed;  // started once already
    }
    information_ = SimulationInformation::current(kTargetFileName);
    connRequests_ = std::make_unique<VEPUConnServer>(information_, *this);
    const int timeout = std::max(integerSetting("SERVER_VEPU_TIMEOUT", kDefaultCallTimeoutMs), 0);
    callSender_ = std::make_unique<VEPUCallSender>(std::chrono::milliseconds(timeout));
    callReceiver_ = std::make_unique<VEPUCallReceiver>();
    frontEnd_ = std::make_unique<VEPUFrontEndCallReceiver>(*callReceiver_, requestHandler_);
    connectionCB_ = std::make_unique<VEPUConnectionCB>(*callSender_, *frontEnd_);
    connServer_ = std::make_unique<ConnServer>();
    connServer_->initialize(listenAddress, startPort, endPort, connectionCB_.get(), connRequests_.get(),
                            std::max(std::chrono::milliseconds(timeout), kShortestStallLimit), bufferLimitSetting());
    if (broker_ != nullptr) {
        brokerServer_ = std::make_unique<VEPUServer>(*callReceiver_, *callSender_);
        connServer_->registerTarget(kBrokerChannelName, brokerServer_.get());
        brokerServer_->setBroker(broker_, requestHandler_);
    }
    createServers();
    if (!connServer_->start()) {
        return kStartFailed;
    }
    port_ = connServer_->listeningPort();
    if (hx::isEnVarSet("SERVER_VEPU_PRINT_PORT") || registryDebugLevel() != 0) {
        std::fflush(stdout);
        std::printf("VEPU server started listening to port %d\n", static_cast<int>(port_));
        std::fflush(stdout);
    }
    return port_;
}

void DefaultVPXRegistry::createServers() {
    if (!connServer_) {
        return;
    }
    for (const auto& [name, wrapper] : objects_) {
        if (wrapper == nullptr) {
            continue;
        }
        auto server = std::make_unique<VEPUServer>(*callReceiver_, *callSender_);
        wrapper->setServer(server.get());
        server->setTarget(wrapper->target(), wrapper);
        wrappers_.push_back(wrapper);
        connServer_->registerTarget(name, server.get());
        information_.addTarget({typeName(name), name, kTargetPort});
        servers_.push_back(std::move(server));
    }
}

void DefaultVPXRegistry::stop() {
    // The receiver thread is joined first, so that no call reaches a server that is being taken down.
    if (connServer_) {
        connServer_->stop();
    }
    brokerServer_.reset();
    for (auto& server : servers_) {
        server->removeTargetCallback();
        server.reset();
    }
    servers_.clear();
    for (VEPUWrapperHostInterface* wrapper : wrappers_) {
        wrapper->setServer(nullptr);
    }
    wrappers_.clear();
    connServer_.reset();
    connectionCB_.reset();
    frontEnd_.reset();
    callReceiver_.reset();
    callSender_.reset();
    connRequests_.reset();
    removeTargetFile();
}

void DefaultVPXRegistry::acceptingOn() {
    if (connServer_) {
        connServer_->setAccepting(true);
    }
}

void DefaultVPXRegistry::waitForShutdown() {
    std::unique_lock lock(shutdownMutex_);
    shutdownSignal_.wait(lock, [&] { return shutdowns_ > 0; });
    --shutdowns_;
}

void DefaultVPXRegistry::shutdown() {
    killInterfaces(nullptr);
    if (connServer_) {
        connServer_->setAccepting(false);
    }
    {
        std::lock_guard lock(shutdownMutex_);
        shutdowns_ = std::min(shutdowns_ + 1, kMostPendingShutdowns);
    }
    shutdownSignal_.notify_all();
}

void DefaultVPXRegistry::killInterfaces(VEPUServer* except) {
    for (const auto& server : servers_) {
        if (server.get() != except) {
            server->killClients();
        }
    }
}

void DefaultVPXRegistry::simulationShutDown() {
    if (brokerServer_) {
        brokerServer_->simShutdown();
    }
}

void DefaultVPXRegistry::removeCallbacks() {
    for (const auto& server : servers_) {
        server->removeTargetCallback();
    }
}

void DefaultVPXRegistry::deliverText(const char* text, VEPUServer* server) {
    if (server != nullptr) {
        size_t index = 0;
        const auto it =
            std::find_if(servers_.begin(), servers_.end(), [&](const auto& s) { return s.get() == server; });
        if (it == servers_.end()) {
            commlog::print("VEPUServer: wrapper not found\n");
        } else {
            index = static_cast<size_t>(it - servers_.begin());
        }
        if (index < wrappers_.size()) {
            wrappers_[index]->hostMessage(text);
        }
        return;
    }
    const char* safe = text != nullptr ? text : "";
    for (const auto& s : servers_) {
        uint32_t written = 0;
        s->appliOutput(1, static_cast<uint32_t>(std::strlen(safe)), &written, safe);
    }
}

bool DefaultVPXRegistry::targetInfo(const std::string& instanceName, VEPUTargetInfo_t& info) {
    if (requestHandler_ == nullptr) {
        return false;
    }
    requestHandler_->targetInfo(typeName(instanceName), instanceName, info);
    return true;
}

void DefaultVPXRegistry::shutdownNotice(bool shutdown) {
    if (requestHandler_ != nullptr) {
        requestHandler_->shutdownNotice(shutdown);
    }
}

uint32_t DefaultVPXRegistry::listeningPort() {
    return port_;
}

}  // namespace nubix
