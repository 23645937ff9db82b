#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/plugin/FactoryPluginInterface.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/sim/ComponentRegistry.h"

namespace hx {

// The base of the built-in plug-in instances: it registers with a simulation through the simulation's registry
// interface (RegistryInterface, found by its kInterfaceName) and leaves the registration itself to the derived
// class. Made by a factory's Instantiate; deleted by Release.
template <class RegistryInterface>
class GenericPlugin : public TQX::v1::PluginInstance {
public:
    explicit GenericPlugin(std::string name) : name_(std::move(name)) {}

    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override {
        if (name == nullptr) {
            return nullptr;
        }
        uint32_t revision = 0;
        if (std::strcmp(name, TQX::v0::PluginInstance::kInterfaceName) == 0 && minRevision < 2) {
            revision = 1;
        } else if (std::strcmp(name, nubix::RQInterface::kInterfaceName) == 0 && minRevision == 0) {
            revision = 0;
        } else {
            return nullptr;
        }
        if (revisionFound != nullptr) {
            *revisionFound = revision;
        }
        return this;
    }

    // 3 for a null simulation or one without the registry interface, else 0 when the registration step succeeds
    // and 1 when it fails.
    nubix::VEPUReturn_t RegisterSimulation(nubix::RQInterface* simulation) override {
        if (simulation == nullptr) {
            reportError("NULL RQInterface simulation pointer registered");
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        simulation_ = simulation;
        registry_ = nubix::obtain<RegistryInterface>(simulation);
        if (registry_ == nullptr) {
            reportError("Required simulation interface is not available");
            return nubix::VEPU_STATUS_IllegalArgument;
        }
        bool registered = false;
        try {
            registered = registerInterfaces();
        } catch (const std::exception& error) {
            reportError("%s", error.what());
        } catch (...) {
            reportError("registration failed");
        }
        return registered ? nubix::VEPU_STATUS_OK : nubix::VEPU_STATUS_GeneralError;
    }

    nubix::VEPUReturn_t Release() override {
        delete this;
        return nubix::VEPU_STATUS_OK;
    }

    const char* GetName() override { return name_.c_str(); }

    nubix::VEPUReturn_t RegisterSimulationInPhase(nubix::RQInterface*, uint32_t) override {
        return nubix::VEPU_STATUS_OK;
    }
    bool WantsRegistrationPhase(uint32_t phase) override { return phase == 0; }
    nubix::VEPUReturn_t SetRegistrationPhases(const std::set<uint32_t>&) override { return nubix::VEPU_STATUS_OK; }

    // Writes "<name>: ERROR - ", the formatted message and a line end to standard error; returns false, so that a
    // registration step can end with it.
    bool reportError(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        std::fprintf(stderr, "%s: ERROR - ", name_.c_str());
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        std::fputs("\n", stderr);
        return false;
    }

protected:
    // The registration step, run by RegisterSimulation once the registry interface is known.
    virtual bool registerInterfaces() = 0;

    nubix::RQInterface* simulation() const { return simulation_; }
    RegistryInterface* registry() const { return registry_; }

private:
    std::string name_;
    nubix::RQInterface* simulation_ = nullptr;  // borrowed, until Release
    RegistryInterface* registry_ = nullptr;     // borrowed, until Release
};

// A plug-in that hands a factory of I objects to the one component registered under I's interface name. A
// simulation without that component is not an error.
template <class I>
class FactoryPlugin : public GenericPlugin<ComponentRegistry>, public FactoryPluginInterface<I>::Factory {
public:
    using GenericPlugin<ComponentRegistry>::GenericPlugin;

    static constexpr uint32_t kVersionMajor = 11;
    static constexpr uint32_t kVersionMinor = 27;
    static constexpr uint32_t kVersionPatch = 31;

protected:
    bool registerInterfaces() override {
        const char* name = I::kInterfaceName;
        nubix::RQInterface* component = registry()->findComponent(name);
        if (component == nullptr) {
            return true;
        }
        auto* target = static_cast<FactoryPluginInterface<I>*>(component->ObtainInterface(name, 0, nullptr));
        if (target == nullptr) {
            return reportError("Simulation %s is not compatible", name);
        }
        if (!target->registerFactory(this, kVersionMajor, kVersionMinor, kVersionPatch)) {
            return reportError("Failed to register factory through %s", name);
        }
        return true;
    }
};

}  // namespace hx
