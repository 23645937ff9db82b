/*
 * Builds dotted node names and turns compiler type names into readable ones.
 */
#include "support/ports/Node.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace hx {

std::string Node::getHierarchicalName() const {
    const Node* parent = getParent();
    // A node "p" under a root "top" gives "top.p".
    return parent != nullptr ? parent->getHierarchicalName() + "." + getName() : getName();
}

std::string readableTypeName(const std::type_info& type) {
    int status = 0;
    // The buffer comes from malloc, hence std::free; if demangling fails, the raw name is
    // returned.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(type.name());
}

}  // namespace hx
