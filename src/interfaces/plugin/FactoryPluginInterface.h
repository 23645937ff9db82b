#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace hx {

// The model-side interface through which a factory plug-in hands over its factory: a model registers it in the
// component registry under I's interface name, and answers that name in ObtainInterface.
template <class I>
class FactoryPluginInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = I::kInterfaceName;
    static constexpr uint32_t kInterfaceRevision = 0;

    // The factory face of a factory plug-in. It lives as long as the plug-in instance that offered it.
    class Factory {
    public:
        virtual ~Factory() = default;
        // A new object implementing I, owned by the caller; null when none could be made.
        virtual I* create() = 0;
    };

    // Takes the factory (borrowed for the plug-in's lifetime) and the framework's version; true when accepted.
    virtual bool registerFactory(Factory* factory, uint32_t major, uint32_t minor, uint32_t patch) = 0;
};

}  // namespace hx
