#include "remote/VEPUIPCRemoteConnection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUBroker.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "logger/LogFileNames.h"
#include "logger/VEPULogger.h"
#include "remote/DefaultVPXRegistry.h"
#include "remote/RemoteConnectionHost.h"
#include "support/util/Environment.h"

namespace VEPUIPCRemoteConnection {

using namespace nubix;

namespace {

constexpr const char* kPluginType = "REMOTE_CONNECTION";
constexpr const char* kSimulationComponent = "vepuSimulation";
constexpr uint32_t kTargetInfoChunk = 100;
constexpr uint32_t kLocalFirstPort = 7000;
constexpr uint32_t kLocalLastPort = 7063;
constexpr uint32_t kHighestPort = 65535;
constexpr int32_t kNotBound = -1;

enum ParameterId : uint32_t { kRemoteAccess = 0, kListenAddress = 1, kPort = 2, kRange = 3 };

const std::array<VEPUParameterInfo_t, 4>& parameterInfos() {
    static const std::array<VEPUParameterInfo_t, 4> infos{{
        {kRemoteAccess, "enable_remote_vepu", VEPU_PARAM_BOOL, "Allow connections from remote hosts", 0, 0, 1, 0, ""},
        {kListenAddress, "listen_address", VEPU_PARAM_STRING,
         "If enable_remote_vepu is set, the network address the server listens on. The default is 127.0.0.1", 0, 0, 0,
         0, "127.0.0.1"},
        {kPort, "port", VEPU_PARAM_INT,
         "If enable_remote_vepu is set, the TCP port the server listens on. The default is 31627", 0, 1, 65535, 31627,
         ""},
        {kRange, "range", VEPU_PARAM_INT,
         "If the requested port is not available, search for the next available port in the range "
         "[port:port+range]. The default is zero, which means only try the requested port.",
         0, 0, 100, 0, ""},
    }};
    return infos;
}

// Answers one face name at revisions below limit, reporting the revision it has.
RQInterface* answer(RQInterface* face, std::string_view asked, std::string_view name, uint32_t minRevision,
                    uint32_t limit, uint32_t revision, uint32_t* revisionFound) {
    if (asked != name || minRevision >= limit) {
        return nullptr;
    }
    if (revisionFound != nullptr) {
        *revisionFound = revision;
    }
    return face;
}

class Plugin final : public TQX::v1::PluginInstance {
public:
    Plugin(const char* name, uint32_t count, const VEPUParameterValue_t* values) : name_(name != nullptr ? name : "") {
        for (uint32_t i = 0; values != nullptr && i < count; ++i) {
            const VEPUParameterValue_t& value = values[i];
            switch (value.parameterID) {
            case kRemoteAccess:
                remoteAccess_ = value.intValue != 0;
                break;
            case kListenAddress:
                listenAddress_ = std::string(fieldText(value.stringValue));
                break;
            case kPort:
                port_ = static_cast<uint32_t>(value.intValue);
                break;
            case kRange:
                range_ = static_cast<uint32_t>(value.intValue);
                break;
            default:
                break;
            }
        }
    }

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        if (name == nullptr) {
            return nullptr;
        }
        if (RQInterface* face =
                answer(this, name, TQX::v0::PluginInstance::kInterfaceName, minRevision, 2, 1, revisionFound)) {
            return face;
        }
        return answer(this, name, RQInterface::kInterfaceName, minRevision, 1, 0, revisionFound);
    }

    VEPUReturn_t RegisterSimulation(RQInterface* registry) override {
        try {
            return registerSimulation(registry) ? VEPU_STATUS_OK : VEPU_STATUS_GeneralError;
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unexpected failure");
        }
        return VEPU_STATUS_GeneralError;
    }

    VEPUReturn_t Release() override {
        try {
            tearDown();
        } catch (...) {
            // Release never fails; what could not be taken down stays.
        }
        delete this;
        return VEPU_STATUS_OK;
    }

    const char* GetName() override { return name_.c_str(); }
    VEPUReturn_t RegisterSimulationInPhase(RQInterface*, uint32_t) override { return VEPU_STATUS_OK; }
    bool WantsRegistrationPhase(uint32_t phase) override { return phase == TQX::kPhaseInitialPluginLoadingComplete; }
    VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>&) override { return VEPU_STATUS_OK; }

private:
    struct Exposed {
        std::unique_ptr<Callback> callback;
        VEPU* target = nullptr;  // the face the callback was added to
        bool callbackAdded = false;
        std::unique_ptr<WrapperHostInterface> wrapper;
    };

    bool fail(const std::string& message) const {
        std::fprintf(stderr, "Error: %s: %s\n", name_.c_str(), message.c_str());
        std::fflush(stderr);
        return false;
    }

    bool registerSimulation(RQInterface* registry) {
        auto* components = obtain<hx::ComponentRegistry>(registry);
        if (components == nullptr) {
            return fail("cannot get ComponentRegistry interface");
        }
        RQInterface* component = components->findComponent(kSimulationComponent);
        if (component == nullptr) {
            return fail("cannot get vepuSimulation component");
        }
        auto* simulation = obtain<VEPUSimulation>(component);
        if (simulation == nullptr) {
            return fail("cannot get VEPUSimulation interface");
        }
        host_ = std::make_unique<HostInterface>();
        registry_ = std::make_unique<DefaultVPXRegistry>();
        registry_->setRequestHandler(host_.get());
        if (!exposeTargets(*simulation)) {
            return false;
        }
        auto* broker = obtain<VEPUBroker>(component);
        if (broker == nullptr) {
            return fail("cannot get VEPUBroker interface");
        }
        registry_->setBroker(broker);
        const uint32_t port = startServer();
        if (port == VPXRegistry::kStartFailed) {
            return fail(remoteAccess_ ? "failed to bind to specified port (" + std::to_string(port_) + ")"
                                      : std::string("failed to bind to any port in range"));
        }
        boundPort_ = static_cast<int32_t>(port);
        registry_->acceptingOn();
        return true;
    }

    bool exposeTargets(VEPUSimulation& simulation) {
        std::vector<VEPUTargetInfo_t> chunk(kTargetInfoChunk);
        for (uint32_t start = 0;; start += kTargetInfoChunk) {
            std::fill(chunk.begin(), chunk.end(), VEPUTargetInfo_t{});
            uint32_t actual = 0;
            const VEPUReturn_t status = simulation.GetTargetInfos(start, kTargetInfoChunk, chunk.data(), &actual);
            if (status == VEPU_STATUS_IllegalArgument && start > 0) {
                break;
            }
            if (status != VEPU_STATUS_OK) {
                return fail("error: cannot GetTargetInfos");
            }
            actual = std::min(actual, kTargetInfoChunk);
            for (uint32_t i = 0; i < actual; ++i) {
                if (!expose(simulation, chunk[i])) {
                    return false;
                }
            }
            if (actual < kTargetInfoChunk) {
                break;
            }
        }
        return true;
    }

    bool expose(VEPUSimulation& simulation, const VEPUTargetInfo_t& info) {
        host_->storeTargetInfo(info);
        RQInterface* component = simulation.GetTarget(info.id);
        VEPU* vepu = obtain<VEPU>(component);
        if (vepu == nullptr) {
            return fail("error: failed to get VEPU interface for target " + std::to_string(info.id));
        }
        const std::string instanceName(fieldText(info.instanceName));
        std::unique_ptr<VEPU> logger;
        if (hx::isEnVarSet("HX_ENABLE_VEPU_LOG")) {
            logger = std::make_unique<VEPU2Logger::VEPULogger>(vepu, VEPU2Logger::logNameForInstance(instanceName), "");
        }
        VEPU* face = logger ? logger.get() : vepu;
        auto& exposed = exposed_.emplace_back();
        exposed.callback = std::make_unique<Callback>();
        exposed.target = face;
        const uint8_t enables[VEPU_CALLBACK_ENABLE_COUNT]{};
        const VEPUReturn_t status = face->VEPUXfaceAddCallback(exposed.callback.get(), enables);
        exposed.callbackAdded = status == VEPU_STATUS_OK;
        exposed.wrapper =
            std::make_unique<WrapperHostInterface>(&simulation, info.id, component, vepu, std::move(logger));
        if (status != VEPU_STATUS_OK && status != VEPU_STATUS_CmdNotSupported) {
            return fail("error: failed to set VEPU callback for target " + std::to_string(info.id));
        }
        registry_->registerObject(instanceName, exposed.wrapper.get(), std::string(fieldText(info.targetName)));
        return true;
    }

    uint32_t startServer() {
        if (!remoteAccess_) {
            return registry_->start("localhost", kLocalFirstPort, kLocalLastPort);
        }
        if (port_ < 1 || port_ > kHighestPort) {
            return VPXRegistry::kStartFailed;
        }
        const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{port_} + range_, kHighestPort));
        return registry_->start(listenAddress_, port_, last);
    }

    void tearDown() {
        if (registry_) {
            if (boundPort_ != kNotBound) {
                registry_->simulationShutDown();
                registry_->killInterfaces(nullptr);
                registry_->shutdown();
            }
            // Joins the receiver thread, takes the servers off their targets and deletes them.
            registry_->stop();
        }
        for (auto& exposed : exposed_) {
            if (exposed.callbackAdded && exposed.wrapper->targetPresent()) {
                exposed.target->VEPUXfaceRemoveCallback(exposed.callback.get());
            }
        }
        registry_.reset();
        exposed_.clear();  // the callbacks, then the wrappers with their loggers
        host_.reset();
    }

    std::unique_ptr<HostInterface> host_;
    std::vector<Exposed> exposed_;
    std::unique_ptr<DefaultVPXRegistry> registry_;
    std::string name_;
    bool remoteAccess_ = false;
    std::string listenAddress_;
    uint32_t port_ = 0;
    uint32_t range_ = 0;
    int32_t boundPort_ = kNotBound;
};

class PluginFactory final : public TQX::v1::PluginFactory {
public:
    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        if (name == nullptr) {
            return nullptr;
        }
        if (RQInterface* face =
                answer(this, name, TQX::v0::PluginFactory::kInterfaceName, minRevision, 2, 1, revisionFound)) {
            return face;
        }
        return answer(this, name, RQInterface::kInterfaceName, minRevision, 1, 0, revisionFound);
    }
    uint32_t GetNumberOfParameters() override { return static_cast<uint32_t>(parameterInfos().size()); }
    VEPUReturn_t GetParameterInfos(VEPUParameterInfo_t* infos) override {
        if (infos == nullptr) {
            return VEPU_STATUS_IllegalArgument;
        }
        std::copy(parameterInfos().begin(), parameterInfos().end(), infos);
        return VEPU_STATUS_OK;
    }
    RQInterface* Instantiate(const char* name, uint32_t count, const VEPUParameterValue_t* values) override {
        try {
            return static_cast<TQX::v0::PluginInstance*>(new Plugin(name, count, values));
        } catch (...) {
            return nullptr;
        }
    }
    const char* GetType() override { return kPluginType; }
};

}  // namespace

RQInterface* pluginFactory() {
    static PluginFactory factory;
    return &factory;
}

}  // namespace VEPUIPCRemoteConnection
