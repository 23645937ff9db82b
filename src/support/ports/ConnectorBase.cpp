/*
 * Links connectors and works out on demand which bindings a call must reach. A change does not
 * rebuild a list at once: it marks lists out of date and calls rebind, and the next
 * getActiveBehaviourList gathers afresh. Directed connectors pass such marks along their links to
 * the connectors that gather from them, and each caches its own list; linked peers share one Group
 * instead, which is deleted on a change. The pointer returned by getActiveBehaviourList leads into
 * that cached list or Group, so it is good only until the next rebind.
 */
#include "support/ports/ConnectorBase.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <typeinfo>

namespace hx {
namespace {

// Removes one equal entry only, so a binding added twice stays attached once; a binding that is
// not there changes nothing.
void removeFirst(std::vector<Binding>& bindings, const Binding& binding) {
    auto found = std::find(bindings.begin(), bindings.end(), binding);
    if (found != bindings.end()) {
        bindings.erase(found);
    }
}

template <class Connectors>
void dumpNames(const Connectors& connectors) {
    for (const auto* connector : connectors) {
        std::cout << "    " << connector->getHierarchicalName() << std::endl;
    }
}

}  // namespace

// ---- ConnectorBase ----

void ConnectorBase::addBinding(const Binding& binding) {
    // Both places are needed: a directed connector gathers from its precall bindings, a peer from
    // its local ones.
    normalLocalBindings_.push_back(binding);
    addPrecallBinding(binding);
}

bool ConnectorBase::isUnbound() {
    // More than a query: this gathers an outdated list, and on a peer without a group it forms
    // one.
    cachedActiveList_ = getActiveBehaviourList();
    return cachedActiveList_->empty() && callIdDefaultBindings_.empty() && normalDefaultBindings_.empty();
}

// ---- DirectedConnectorBase ----

DirectedConnectorBase::~DirectedConnectorBase() {
    // The derived parts are gone, so only the partners are refreshed.
    removeAllLinks(false);
}

bool DirectedConnectorBase::isCompatible(const Connectable& other) const {
    const DirectedConnectorBase* directed = other.asDirectedConnector();
    // A binding's function is cast to the calling connector's signature, so both sides must have
    // the same dynamic class. A MasterConnector<F> thus does not link with a plain
    // DirectedConnector<F> of kind 0. The kind is compared too because that plain class can be
    // built with either.
    return directed != nullptr && typeid(*this) == typeid(*directed) && directed->kind_ == kind_;
}

bool DirectedConnectorBase::connect(Connectable& other) {
    if (!isCompatible(other)) {
        return false;
    }
    DirectedConnectorBase* slave = other.asDirectedConnector();
    // The partner stays empty until the slave's entry exists. A std::list keeps these iterators
    // valid while other links come and go. Connecting the same pair twice makes two separate
    // links.
    slaves_.push_back(Link{slave, {}});
    slave->masters_.push_back(Link{this, std::prev(slaves_.end())});
    slaves_.back().partner = std::prev(slave->masters_.end());
    // Only the side that gathers across the new link can gain bindings: the master for kind 1, the
    // slave for kind 0. A local gatherer ignores its links, so its list stands.
    DirectedConnectorBase* gatherer = kind_ == kSlaveBehaviour ? this : slave;
    if (!gatherer->local_) {
        gatherer->invalidate();
    }
    return true;
}

void DirectedConnectorBase::unlink(Links& mine, Links::iterator link, bool otherIsSlave) {
    Links& theirs = otherIsSlave ? link->other->masters_ : link->other->slaves_;
    // Must come first, since erasing from mine destroys the link that holds partner.
    theirs.erase(link->partner);
    mine.erase(link);
}

// True means only that other is a directed connector, even if no link to it existed.
bool DirectedConnectorBase::disconnect(Connectable& other) {
    DirectedConnectorBase* slave = other.asDirectedConnector();
    if (slave == nullptr) {
        return false;
    }
    for (auto link = slaves_.begin(); link != slaves_.end();) {
        // Taken before unlink erases the entry; the loop goes on after a match because the pair
        // may be linked more than once.
        auto next = std::next(link);
        if (link->other == slave) {
            unlink(slaves_, link, true);
        }
        link = next;
    }
    // A current, empty list here means that the gatherer loses nothing: for kind 1 it is the
    // gatherer's own list, for kind 0 it is all that the slave got from this connector.
    if (valid_ && activeList_.empty()) {
        return true;
    }
    DirectedConnectorBase* gatherer = kind_ == kSlaveBehaviour ? this : slave;
    if (!gatherer->local_) {
        gatherer->invalidate();
    }
    return true;
}

void DirectedConnectorBase::disconnectAll() {
    removeAllLinks(true);
}

void DirectedConnectorBase::removeAllLinks(bool refreshSelf) {
    std::vector<DirectedConnectorBase*> formerDependents;
    // Noted now because dependents() is empty once the links are gone. They are invalidated only
    // after the unlinking, so the marks no longer travel through this connector.
    for (const Link& link : dependents()) {
        formerDependents.push_back(link.other);
    }
    while (!slaves_.empty()) {
        unlink(slaves_, slaves_.begin(), true);
    }
    while (!masters_.empty()) {
        unlink(masters_, masters_.begin(), false);
    }
    if (!(valid_ && activeList_.empty())) {
        for (DirectedConnectorBase* dependent : formerDependents) {
            if (!dependent->local_) {
                dependent->invalidate();
            }
        }
    }
    if (refreshSelf && !local_) {
        invalidate();
    }
}

void DirectedConnectorBase::addPrecallBinding(const Binding& binding) {
    normalPrecallBindings_.push_back(binding);
    invalidate();
}

void DirectedConnectorBase::removePrecallBinding(const Binding& binding) {
    removeFirst(normalPrecallBindings_, binding);
    invalidate();
}

void DirectedConnectorBase::addCallIdPrecallBinding(const Binding& binding) {
    callIdPrecallBindings_.push_back(binding);
    invalidate();
}

void DirectedConnectorBase::removeCallIdPrecallBinding(const Binding& binding) {
    removeFirst(callIdPrecallBindings_, binding);
    invalidate();
}

void DirectedConnectorBase::setLocal(bool local) {
    local_ = local;
    // Needed even for links changed earlier: connect and disconnect do not invalidate a local
    // gatherer, so its list must be gathered again when it stops being local.
    invalidate();
}

void DirectedConnectorBase::invalidate() {
    // Nothing was gathered since the last mark, so the dependents are already marked. This also
    // ends the recursion in a cycle, which is why the flags are set before the loop.
    if (!valid_ && passedOn_) {
        return;
    }
    valid_ = false;
    passedOn_ = true;
    cyclic_ = false;
    for (const Link& link : dependents()) {
        if (!link.other->local_) {
            link.other->invalidate();
        }
    }
    rebind();
}

ActiveBehaviourList DirectedConnectorBase::gather(int depth, int& shallowestSkip) {
    if (onWalk_) {
        shallowestSkip = std::min(shallowestSkip, walkDepth_);
        return {};
    }
    // A cyclic list serves only its owner. If A and B gather from each other and A has cached {a,
    // b}, then B, gathering for itself, needs just {a} from A, as its own b is already in its
    // list.
    if (valid_ && (!cyclic_ || depth == 0)) {
        return activeList_;
    }
    onWalk_ = true;
    walkDepth_ = depth;
    // The connector's own bindings come first, then those of its sources in link order; calls run
    // through the list in that order.
    ActiveBehaviourList list{callIdPrecallBindings_, normalPrecallBindings_};
    int skip = INT_MAX;
    if (!local_) {
        for (const Link& link : sources()) {
            list.append(link.other->gather(depth + 1, skip));
        }
    }
    onWalk_ = false;
    shallowestSkip = std::min(shallowestSkip, skip);
    passedOn_ = false;  // connectors on the walk may now hold what was gathered here
    // With A and B in a cycle and A at depth 0, B at depth 1 skips A and reports 0. As 0 < 1, B's
    // list is incomplete and is not stored; A sees 0 >= 0 and stores its own.
    if (skip >= depth) {
        activeList_ = list;
        valid_ = true;
        cyclic_ = skip != INT_MAX;
    }
    return list;
}

ActiveBehaviourList* DirectedConnectorBase::getActiveBehaviourList() {
    // No skipped depth is below 0, so this gather does store its result and activeList_ is current
    // afterwards.
    if (!valid_) {
        int skip = INT_MAX;
        gather(0, skip);
    }
    return &activeList_;
}

void DirectedConnectorBase::dump() {
    std::cout << (kind_ == kMasterBehaviour ? "MasterConnector: " : "SlaveConnector:  ") << getHierarchicalName() << "("
              << static_cast<const void*>(this) << "), " << (local_ ? "local" : "not local") << ", connected to "
              << slaves_.size() << " slaves";
    auto names = [](const Links& links) {
        std::vector<const DirectedConnectorBase*> connectors;
        for (const Link& link : links) {
            connectors.push_back(link.other);
        }
        return connectors;
    };
    if (!slaves_.empty()) {
        std::cout << ": " << std::endl;
        dumpNames(names(slaves_));
    } else {
        std::cout << std::endl;
    }
    std::cout << "  connected from " << masters_.size() << " masters";
    if (!masters_.empty()) {
        std::cout << ": " << std::endl;
        dumpNames(names(masters_));
    } else {
        std::cout << std::endl;
    }
    // Shows the list as last obtained, without gathering, so it is null between a rebind and the
    // next call or isUnbound.
    std::cout << "Active behaviour list @" << static_cast<const void*>(cachedActiveList_) << ": ";
    if (cachedActiveList_ != nullptr) {
        std::cout << cachedActiveList_->normalBehaviours.size() << " normal behaviours" << std::endl
                  << cachedActiveList_->callIdBehaviours.size() << " call id behaviours";
    } else {
        std::cout << "0 behaviours";
    }
    std::cout << std::endl;
    std::cout << normalPrecallBindings_.size() << " normal precall bindings" << std::endl
              << callIdPrecallBindings_.size() << " call id precall bindings" << std::endl;
}

// ---- PeerConnectorBase ----

PeerConnectorBase::~PeerConnectorBase() {
    // As disconnectAll, except that this connector, whose derived parts are gone, is not rebound.
    if (group_ != nullptr) {
        dissolve(false);
    }
    std::vector<PeerConnectorBase*> former = std::move(peers_);
    peers_.clear();
    for (PeerConnectorBase* peer : former) {
        peer->refresh();
        peer->removePeer(this);
    }
}

bool PeerConnectorBase::isCompatible(const Connectable& other) const {
    const PeerConnectorBase* peer = other.asPeerConnector();
    return peer != nullptr && typeid(*this) == typeid(*peer);
}

bool PeerConnectorBase::connect(Connectable& other) {
    if (!isCompatible(other)) {
        return false;
    }
    PeerConnectorBase* peer = other.asPeerConnector();
    // Two sets become one, so the groups of both sides go; the next list request on a member forms
    // a group over the union.
    refresh();
    peers_.push_back(peer);
    peer->refresh();
    peer->peers_.push_back(this);
    return true;
}

bool PeerConnectorBase::disconnect(Connectable& other) {
    PeerConnectorBase* peer = other.asPeerConnector();
    if (peer == nullptr) {
        return false;
    }
    // If both share a group, this dissolves it and the second refresh only rebinds peer. Whether
    // the set really splits shows when the next join walks the remaining links.
    refresh();
    removePeer(peer);
    peer->refresh();
    peer->removePeer(this);
    return true;
}

void PeerConnectorBase::disconnectAll() {
    refresh();
    std::vector<PeerConnectorBase*> former = std::move(peers_);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    peers_.clear();
    for (PeerConnectorBase* peer : former) {
        peer->refresh();
        peer->removePeer(this);
    }
}

void PeerConnectorBase::removePeer(PeerConnectorBase* peer) {
    // Erases every occurrence, since connecting twice enters the peer twice.
    peers_.erase(std::remove(peers_.begin(), peers_.end(), peer), peers_.end());
}

void PeerConnectorBase::refresh() {
    if (group_ != nullptr) {
        dissolve(true);
    } else {
        rebind();
    }
}

void PeerConnectorBase::dissolve(bool rebindSelf) {
    Group* group = group_;
    // Each member lets go of the group, and through rebind of its cached pointer into the list,
    // before the group is deleted. The destructor passes false because its own rebind can no
    // longer be called.
    for (PeerConnectorBase* member : group->members) {
        group->valid = false;
        member->group_ = nullptr;
        if (member != this || rebindSelf) {
            member->rebind();
        }
    }
    delete group;
}

void PeerConnectorBase::join(Group& group) {
    // Ends the walk at members already entered, so cycles terminate and nobody is listed twice. If
    // B, linked to A and then to C, asks first, the members are B, A, C, and their bindings are
    // called in that order.
    if (group_ == &group) {
        return;
    }
    group.members.push_back(this);
    group.valid = false;
    group_ = &group;
    for (PeerConnectorBase* peer : peers_) {
        peer->join(group);
    }
}

ActiveBehaviourList* PeerConnectorBase::getActiveBehaviourList() {
    if (group_ == nullptr) {
        join(*new Group);  // owned by its members until dissolved
    }
    Group& group = *group_;
    if (!group.valid) {
        group.list.clear();
        for (const PeerConnectorBase* member : group.members) {
            const auto& callIds = member->callIdLocalBindings_;
            const auto& normal = member->normalLocalBindings_;
            group.list.callIdBehaviours.insert(group.list.callIdBehaviours.end(), callIds.begin(), callIds.end());
            group.list.normalBehaviours.insert(group.list.normalBehaviours.end(), normal.begin(), normal.end());
        }
        group.valid = true;
    }
    return &group.list;
}

void PeerConnectorBase::dump() {
    std::cout << "PeerConnector: " << getHierarchicalName() << "(" << static_cast<const void*>(this)
              << "), connected to " << peers_.size() << " peers";
    if (!peers_.empty()) {
        std::cout << ": " << std::endl;
        dumpNames(peers_);
    } else {
        std::cout << std::endl;
    }
    // A group exists only from the first list request until the next change.
    if (group_ != nullptr) {
        std::cout << "  Peer Group @" << static_cast<const void*>(group_) << std::endl;
        dumpNames(group_->members);
    }
    if (cachedActiveList_ != nullptr) {
        std::cout << "  Active behaviour list: " << static_cast<const void*>(cachedActiveList_) << " ("
                  << cachedActiveList_->normalBehaviours.size() << " normal behaviours and "
                  << cachedActiveList_->callIdBehaviours.size() << " call id behaviours)";
    } else {
        std::cout << "  NULL active behaviour list";
    }
    std::cout << std::endl
              << "  " << normalLocalBindings_.size() << " normal local bindings" << std::endl
              << "  " << callIdLocalBindings_.size() << " call id local bindings" << std::endl
              << "  " << normalDefaultBindings_.size() << " default bindings" << std::endl;
}

}  // namespace hx
