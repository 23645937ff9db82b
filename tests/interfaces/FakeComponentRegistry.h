#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "interfaces/nubix/RQInterface.h"
#include "interfaces/sim/ComponentRegistry.h"

// Test doubles of the simulation's component registry, for the tests of whatever looks components up.
namespace dovtest {

// A registry that keeps what is registered in a public map and answers its own interface name.
class FakeComponentRegistry : public hx::ComponentRegistry {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::RQInterface* findComponent(const char* name) override {
        auto found = components.find(name);
        return found == components.end() ? nullptr : found->second;
    }
    void registerComponent(const char* name, nubix::RQInterface* component) override { components[name] = component; }
    void unregisterComponent(const char* name) override { components.erase(name); }
    void visitComponents(Visitor*) override {}
    void disableComponent(const char*) override {}
    uint32_t addToComponentCount(const char*, uint32_t) override { return 0; }

    std::map<std::string, nubix::RQInterface*> components;
};

// A component that answers no interface at all.
class NoInterfaceComponent : public nubix::RQInterface {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};

}  // namespace dovtest
