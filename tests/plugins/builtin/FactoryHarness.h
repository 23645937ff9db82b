#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/FakeComponentRegistry.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/plugin/FactoryPluginInterface.h"
#include "interfaces/plugin/PluginFactory.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/sim/ComponentRegistry.h"

// The simulation side that factory plug-ins meet: a component registry that doubles as the simulation, and a model
// component that takes a factory. Shared by the tests of the built-in plug-ins.
namespace builtin_test {

using Components = dovtest::FakeComponentRegistry;
using Nothing = dovtest::NoInterfaceComponent;

// A model that asks for the plug-in interface I and keeps the factory it is given.
template <class I>
class FactoryModel : public hx::FactoryPluginInterface<I> {
public:
    using Factory = typename hx::FactoryPluginInterface<I>::Factory;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, I::kInterfaceName) == 0 ? this : nullptr;
    }
    bool registerFactory(Factory* offered, uint32_t major, uint32_t minor, uint32_t patch) override {
        factory = offered;
        version = {major, minor, patch};
        return accept;
    }

    bool accept = true;
    Factory* factory = nullptr;
    std::vector<uint32_t> version;
};

// What an action wrote to standard output and standard error.
struct Output {
    std::string out;
    std::string err;
};

inline Output outputOf(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    action();
    Output output;
    output.err = testing::internal::GetCapturedStderr();
    output.out = testing::internal::GetCapturedStdout();
    return output;
}

// Instantiates a plug-in through its factory and checks how it registers with a simulation that lacks, mismatches,
// refuses and accepts the model component I. Returns the accepted factory; the instance is released.
template <class I>
std::unique_ptr<typename FactoryModel<I>::Factory, void (*)(typename FactoryModel<I>::Factory*)> checkRegistration(
    nubix::RQInterface* factoryInterface, uint32_t count, const nubix::VEPUParameterValue_t* values) {
    using Factory = typename FactoryModel<I>::Factory;
    auto noRelease = +[](Factory*) {};
    auto* factory = nubix::obtain<TQX::v1::PluginFactory>(factoryInterface);
    EXPECT_NE(factory, nullptr);
    if (factory == nullptr) {
        return {nullptr, noRelease};
    }
    auto* instance = static_cast<TQX::v1::PluginInstance*>(factory->Instantiate("inst", count, values));
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) {
        return {nullptr, noRelease};
    }
    const std::string name = instance->GetName();
    Components components;
    Output absent = outputOf([&] { EXPECT_EQ(instance->RegisterSimulation(&components), 0U); });
    EXPECT_EQ(absent.out + absent.err, "");  // a simulation without the component hears nothing

    Nothing incompatible;
    components.registerComponent(I::kInterfaceName, &incompatible);
    EXPECT_EQ(outputOf([&] { EXPECT_EQ(instance->RegisterSimulation(&components), 1U); }).err,
              name + ": ERROR - Simulation " + I::kInterfaceName + " is not compatible\n");

    FactoryModel<I> model;
    components.registerComponent(I::kInterfaceName, &model);
    model.accept = false;
    EXPECT_EQ(outputOf([&] { EXPECT_EQ(instance->RegisterSimulation(&components), 1U); }).err,
              name + ": ERROR - Failed to register factory through " + I::kInterfaceName + "\n");
    model.accept = true;
    EXPECT_EQ(instance->RegisterSimulation(&components), 0U);
    EXPECT_EQ(model.version, (std::vector<uint32_t>{11, 27, 31}));
    EXPECT_NE(model.factory, nullptr);
    // The factory face belongs to the instance: hand it out with the instance's release as its deleter.
    auto release = +[](Factory* face) {
        if (face != nullptr) {
            dynamic_cast<TQX::v0::PluginInstance*>(face)->Release();
        }
    };
    return {model.factory, release};
}

}  // namespace builtin_test
