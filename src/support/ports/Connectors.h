#pragma once

#include <cstdio>
#include <type_traits>

#include "support/ports/ConnectorBase.h"

// Typed connectors: a call of one signature becomes calls of the bindings that the connector reaches. Each connector
// holds a call slot that callers invoke directly. The slot first points at a bind step that looks at the active
// behaviour list and installs the cheapest way to serve the call: a direct call of the one implementation, a loop
// over several, or the handler of an undefined behaviour. Every change to the list puts the bind step back.
namespace hx {

template <class F>
class ConcreteConnectorBase;

template <class R, class... Arguments>
class ConcreteConnectorBase<R(Arguments...)> : public virtual ConnectorBase {
public:
    using CallFunction = R (*)(void*, Arguments...);
    using CallIdFunction = R (*)(void*, CallId*, Arguments...);

    // The call slot: callers invoke callFunction with callContext and the arguments.
    CallFunction callFunction;
    void* callContext;
    bool callIdsInUse;

    R operator()(Arguments... arguments) { return callFunction(callContext, arguments...); }

protected:
    ConcreteConnectorBase() { installBindStep(); }

    void installBindStep() {
        callFunction = &bindStep;
        callContext = static_cast<ConcreteConnectorBase*>(this);
        callIdsInUse = true;
        this->cachedActiveList_ = nullptr;
    }

private:
    static R zero() {
        if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }

    static ConcreteConnectorBase& self(void* context) { return *static_cast<ConcreteConnectorBase*>(context); }

    static R callAll(const std::vector<Binding>& bindings, Arguments... arguments) {
        if constexpr (std::is_void_v<R>) {
            for (const Binding& binding : bindings) {
                reinterpret_cast<CallFunction>(binding.function)(binding.context, arguments...);
            }
        } else {
            R result = zero();
            for (const Binding& binding : bindings) {
                result = reinterpret_cast<CallFunction>(binding.function)(binding.context, arguments...);
            }
            return result;
        }
    }

    static R callAllNormal(void* context, Arguments... arguments) {
        return callAll(self(context).cachedActiveList_->normalBehaviours, arguments...);
    }

    static R callAllDefaults(void* context, Arguments... arguments) {
        return callAll(self(context).normalDefaultBindings_, arguments...);
    }

    static R callAllWithCallIds(void* context, Arguments... arguments) {
        ConcreteConnectorBase& connector = self(context);
        CallId id = connector.currentCallId_;
        connector.currentCallId_ = connector.nextCallId_;
        ++connector.nextCallId_.sequence;
        const ActiveBehaviourList& list = *connector.cachedActiveList_;
        if constexpr (std::is_void_v<R>) {
            for (const Binding& binding : list.callIdBehaviours) {
                reinterpret_cast<CallIdFunction>(binding.function)(binding.context, &id, arguments...);
            }
            callAll(list.normalBehaviours, arguments...);
        } else {
            R result = zero();
            for (const Binding& binding : list.callIdBehaviours) {
                result = reinterpret_cast<CallIdFunction>(binding.function)(binding.context, &id, arguments...);
            }
            if (!list.normalBehaviours.empty()) {
                result = callAll(list.normalBehaviours, arguments...);
            }
            return result;
        }
    }

    static R undefinedBehaviour(void* context, Arguments...) {
        std::fputs("*** Call to undefined behaviour:\n", stderr);
        self(context).dump();
        return zero();
    }

    static R bindStep(void* context, Arguments... arguments) {
        ConcreteConnectorBase& connector = self(context);
        const ActiveBehaviourList* list = connector.getActiveBehaviourList();
        connector.cachedActiveList_ = const_cast<ActiveBehaviourList*>(list);
        connector.callIdsInUse = false;
        if (!list->callIdBehaviours.empty()) {
            connector.install(&callAllWithCallIds, context);
            connector.callIdsInUse = true;
        } else if (list->normalBehaviours.size() == 1) {
            const Binding& only = list->normalBehaviours.front();
            connector.install(reinterpret_cast<CallFunction>(only.function), only.context);
        } else if (list->normalBehaviours.size() > 1) {
            connector.install(&callAllNormal, context);
        } else if (connector.callIdDefaultBindings_.empty() && connector.normalDefaultBindings_.size() == 1) {
            const Binding& only = connector.normalDefaultBindings_.front();
            connector.install(reinterpret_cast<CallFunction>(only.function), only.context);
        } else if (connector.callIdDefaultBindings_.empty() && connector.normalDefaultBindings_.empty()) {
            connector.install(&undefinedBehaviour, context);
        } else {
            connector.install(&callAllDefaults, context);
        }
        if (!connector.callIdsInUse) {
            connector.currentCallId_ = CallId{connector.nextCallId_.origin, connector.nextCallId_.sequence - 1};
        }
        return connector.callFunction(connector.callContext, arguments...);
    }

    void install(CallFunction function, void* context) {
        callFunction = function;
        callContext = context;
    }
};

template <class F>
class DirectedConnector : public ConcreteConnectorBase<F>, public DirectedConnectorBase {
public:
    explicit DirectedConnector(unsigned kind) : DirectedConnectorBase(kind) {}
    void rebind() override { this->installBindStep(); }
    Connectable* clone() const override {
        auto* copy = new DirectedConnector(getKind());
        copy->setLocal(isLocal());
        return copy;
    }
};

// A master behaviour: implemented on the master side of a connection and called from the slave side.
template <class F>
class MasterConnector : public DirectedConnector<F> {
public:
    MasterConnector() : DirectedConnector<F>(DirectedConnectorBase::kMasterBehaviour) {}
    Connectable* clone() const override { return new MasterConnector; }
};

// A slave behaviour: implemented on the slave side and called from the master side.
template <class F>
class SlaveConnector : public DirectedConnector<F> {
public:
    SlaveConnector() : DirectedConnector<F>(DirectedConnectorBase::kSlaveBehaviour) {}
    Connectable* clone() const override { return new SlaveConnector; }
};

template <class R>
class PeerConnector0 : public ConcreteConnectorBase<R()>, public PeerConnectorBase {
public:
    void rebind() override { this->installBindStep(); }
    Connectable* clone() const override { return new PeerConnector0; }
};

template <class F>
class PeerConnector;

// The peer connector that protocols declare.
template <>
class PeerConnector<void()> : public PeerConnector0<void> {
public:
    Connectable* clone() const override { return new PeerConnector; }
};

// The names by argument count.
template <class R>
using ConcreteConnectorBase0 = ConcreteConnectorBase<R()>;
template <class A1, class R>
using ConcreteConnectorBase1 = ConcreteConnectorBase<R(A1)>;
template <class A1, class A2, class R>
using ConcreteConnectorBase2 = ConcreteConnectorBase<R(A1, A2)>;
template <class R>
using DirectedConnector0 = DirectedConnector<R()>;
template <class A1, class R>
using DirectedConnector1 = DirectedConnector<R(A1)>;
template <class A1, class A2, class R>
using DirectedConnector2 = DirectedConnector<R(A1, A2)>;

// Binds object's member function M as an implementation of a behaviour of signature R(Arguments...).
template <auto M, class C, class R, class... Arguments>
Binding bindMember(C* object, R (C::*)(Arguments...)) {
    return Binding::make(
        static_cast<void*>(object),
        +[](void* context, Arguments... arguments) -> R { return (static_cast<C*>(context)->*M)(arguments...); });
}

template <auto M, class C>
Binding bindMember(C* object) {
    return bindMember<M>(object, M);
}

}  // namespace hx
