#pragma once

#include <list>
#include <memory>
#include <vector>

#include "support/ports/Binding.h"
#include "support/ports/Connectable.h"

// Connectors carry the calls of one behaviour. Implementations are attached as bindings, connectors are linked when
// their ports are connected, and each connector keeps the list of bindings that a call on it must reach. All of it
// happens on one thread: linking during elaboration, calls on the simulation thread.
namespace hx {

class ConnectorBase : public Connectable {
public:
    ConnectorBase() : Connectable("(unused connector)") {}

    // Attaches an implementation: appends it to the local bindings and to the precall bindings.
    void addBinding(const Binding& binding);

    // True when a call through this connector would reach no behaviour and no default binding. Stores the list it
    // obtained as the cached active list.
    bool isUnbound();

    virtual void addPrecallBinding(const Binding& binding) = 0;
    virtual void removePrecallBinding(const Binding& binding) = 0;
    virtual void addCallIdPrecallBinding(const Binding& binding) = 0;
    virtual void removeCallIdPrecallBinding(const Binding& binding) = 0;
    // Resets the typed call slot, so that the next call chooses its target afresh.
    virtual void rebind() = 0;
    virtual ActiveBehaviourList* getActiveBehaviourList() = 0;

    const std::vector<Binding>& localBindings() const { return normalLocalBindings_; }
    const std::vector<Binding>& callIdLocalBindings() const { return callIdLocalBindings_; }

protected:
    ActiveBehaviourList* cachedActiveList_ = nullptr;  // null until obtained and after every rebind
    std::vector<Binding> callIdLocalBindings_;
    std::vector<Binding> normalLocalBindings_;
    std::vector<Binding> callIdDefaultBindings_;  // consulted only when no behaviour is reachable
    std::vector<Binding> normalDefaultBindings_;
    CallId currentCallId_{this, 1};
    CallId nextCallId_{this, 2};
};

// A connector linked in one direction: a master reaches its slaves' bindings for a slave behaviour (kind 1), a
// slave its masters' bindings for a master behaviour (kind 0).
class DirectedConnectorBase : public virtual ConnectorBase, public InvokeBase {
public:
    static constexpr unsigned kMasterBehaviour = 0;
    static constexpr unsigned kSlaveBehaviour = 1;

    explicit DirectedConnectorBase(unsigned kind) : kind_(kind) {}
    ~DirectedConnectorBase() override;

    // Makes this connector a master of other. False, changing nothing, unless other has the same class and kind.
    bool connect(Connectable& other) override;
    bool isCompatible(const Connectable& other) const override;
    // Removes the links in which other is a slave of this connector.
    bool disconnect(Connectable& other) override;
    // Removes every link of this connector, in both directions.
    void disconnectAll() override;
    void dump() override;
    const DirectedConnectorBase* asDirectedConnector() const override { return this; }
    DirectedConnectorBase* asDirectedConnector() override { return this; }

    void addPrecallBinding(const Binding& binding) override;
    void removePrecallBinding(const Binding& binding) override;
    void addCallIdPrecallBinding(const Binding& binding) override;
    void removeCallIdPrecallBinding(const Binding& binding) override;
    ActiveBehaviourList* getActiveBehaviourList() override;

    // Marks the list out of date here and in every connector whose list includes this one, and rebinds them.
    void invalidate();
    // A local connector reaches only its own bindings.
    void setLocal(bool local);
    bool isLocal() const { return local_; }
    unsigned getKind() const { return kind_; }

private:
    struct Link;
    using Links = std::list<Link>;
    struct Link {
        DirectedConnectorBase* other;
        Links::iterator partner;  // the matching entry in the other connector's list
    };

    // The connectors whose lists this one gathers, and those that gather this one's.
    Links& sources() { return kind_ == kSlaveBehaviour ? slaves_ : masters_; }
    Links& dependents() { return kind_ == kSlaveBehaviour ? masters_ : slaves_; }
    void unlink(Links& mine, Links::iterator link, bool otherIsSlave);
    void removeAllLinks(bool refreshSelf);
    // Gathers the list at walk depth depth. A connector already on the walk is skipped (cycles), and
    // shallowestSkip receives the depth of the shallowest skipped one; a list that missed only itself is complete.
    ActiveBehaviourList gather(int depth, int& shallowestSkip);

    Links slaves_;
    Links masters_;
    const unsigned kind_;
    bool local_ = false;
    std::vector<Binding> callIdPrecallBindings_;
    std::vector<Binding> normalPrecallBindings_;
    ActiveBehaviourList activeList_;
    bool valid_ = true;     // activeList_ is up to date
    bool passedOn_ = true;  // the last change here has been passed on, and nothing gathered since
    bool cyclic_ = false;   // activeList_ skipped a connector of a cycle: others must gather afresh
    bool onWalk_ = false;
    int walkDepth_ = 0;
};

// A connector linked to peers: every connector of a connected set reaches the local bindings of all members,
// through a group that the set shares until its next change.
class PeerConnectorBase : public virtual ConnectorBase, public InvokeBase {
public:
    PeerConnectorBase() = default;
    ~PeerConnectorBase() override;

    bool connect(Connectable& other) override;
    bool isCompatible(const Connectable& other) const override;
    bool disconnect(Connectable& other) override;
    void disconnectAll() override;
    void dump() override;
    const PeerConnectorBase* asPeerConnector() const override { return this; }
    PeerConnectorBase* asPeerConnector() override { return this; }

    // The four precall operations all mean bindingsChanged: the binding itself is kept by addBinding.
    void addPrecallBinding(const Binding&) override { bindingsChanged(); }
    void removePrecallBinding(const Binding&) override { bindingsChanged(); }
    void addCallIdPrecallBinding(const Binding&) override { bindingsChanged(); }
    void removeCallIdPrecallBinding(const Binding&) override { bindingsChanged(); }
    ActiveBehaviourList* getActiveBehaviourList() override;

    void bindingsChanged() { refresh(); }

private:
    struct Group {
        std::vector<PeerConnectorBase*> members;
        ActiveBehaviourList list;
        bool valid = false;
    };

    // Dissolves the group, or rebinds this connector when it has none.
    void refresh();
    void dissolve(bool rebindSelf);
    void join(Group& group);
    void removePeer(PeerConnectorBase* peer);

    std::vector<PeerConnectorBase*> peers_;
    Group* group_ = nullptr;  // shared by the members; deleted when dissolved
};

}  // namespace hx
