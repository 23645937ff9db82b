#pragma once

#include <cstdint>
#include <vector>

namespace hx {

class ConnectorBase;

// An implementation attached to a connector: a context, borrowed, and a function that takes the context followed by
// the behaviour's arguments (after a CallId pointer, for a call-id binding). Bindings compare by both words.
struct Binding {
    using Function = void (*)();

    void* context = nullptr;
    Function function = nullptr;

    template <class R, class... Arguments>
    static Binding make(void* context, R (*function)(void*, Arguments...)) {
        return Binding{context, reinterpret_cast<Function>(function)};
    }

    bool operator==(const Binding& other) const = default;
};

// Identifies one call through a connector: the connector that issued it and a sequence number.
struct CallId {
    const ConnectorBase* origin = nullptr;
    uint64_t sequence = 0;
};

// The bindings that a call on a connector must reach, in order.
struct ActiveBehaviourList {
    std::vector<Binding> callIdBehaviours;
    std::vector<Binding> normalBehaviours;

    bool empty() const { return callIdBehaviours.empty() && normalBehaviours.empty(); }
    void clear() {
        callIdBehaviours.clear();
        normalBehaviours.clear();
    }
    void append(const ActiveBehaviourList& other) {
        callIdBehaviours.insert(callIdBehaviours.end(), other.callIdBehaviours.begin(), other.callIdBehaviours.end());
        normalBehaviours.insert(normalBehaviours.end(), other.normalBehaviours.begin(), other.normalBehaviours.end());
    }
};

}  // namespace hx
