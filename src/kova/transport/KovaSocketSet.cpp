#include "kova/transport/KovaSocketSet.h"

#include <algorithm>
#include <system_error>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/transport/KovaSocket.h"

namespace kova::impl {

using namespace kova::r0main;

KovaSocketSet::KovaSocketSet(KovaLogger& logger, uint32_t verbose) try : logger_(logger), verbose_(verbose) {
} catch (const std::system_error&) {
    throw KovaErrorExceptionCString(E_socket_error, "KovaSocketSet: Error creating event.");
}

KovaSocketSet::~KovaSocketSet() = default;

void KovaSocketSet::add(KovaSocket* socket) {
    if (!contains(socket)) {
        sockets_.push_back(socket);
    }
}

void KovaSocketSet::remove(KovaSocket* socket) {
    auto it = std::find(sockets_.begin(), sockets_.end(), socket);
    if (it != sockets_.end()) {
        sockets_.erase(it);
    }
}

bool KovaSocketSet::contains(const KovaSocket* socket) const {
    return std::find(sockets_.begin(), sockets_.end(), socket) != sockets_.end();
}

int32_t KovaSocketSet::waitForEvent(std::chrono::milliseconds timeout, const KovaSocket* skip) {
    const uint32_t verbose = verbose_.load(std::memory_order_relaxed);
    waiter_.store(std::this_thread::get_id());
    wait_.clear();
    waited_.clear();
    for (const KovaSocket* socket : sockets_) {
        if (socket == skip || !socket->hasHandle()) {
            continue;
        }
        os::SocketEvents interest = socket->readPaused() ? os::SocketEvents::none : os::SocketEvents::readable;
        if (socket->getPendingSendDataSize() > 0) {
            interest = interest | os::SocketEvents::writable;
        }
        wait_.add(socket->osSocket(), interest);
        waited_.push_back(socket);
    }
    if (verbose >= 3) {
        logger_.info("KovaSocketSet::waitForEvent(): configuring WSAWaitForMultipleEvents()\n");
    }
    const os::SocketWaitResult result = wait_.wait(timeout);
    // From here on a wake-up asks for another wait to end: what came before it is seen by the pass that follows this
    // wait, which looks at every socket when it was woken, or by the next, which the pending wake-up ends at once.
    wakePending_.exchange(false, std::memory_order_acq_rel);
    woken_ = result.woken || !result.ok();
    if (verbose >= 3) {
        logger_.info("KovaSocketSet::waitForEvent(): WSAWaitForMultipleEvents() done. index=%d)\n",
                     result.woken ? 0 : 1);
    }
    if (result.status == os::SocketStatus::timedOut) {
        if (verbose >= 3) {
            logger_.info("KovaSocketSet::waitForEvent(): E_timeout\n");
        }
        return E_timeout;
    }
    if (!result.ok()) {
        if (verbose >= 3) {
            logger_.info("KovaSocketSet::waitForEvent(): E_socket_error\n");
        }
        return E_socket_error;
    }
    if (result.woken && verbose >= 3) {
        logger_.info("KovaSocketSet::waitForEvent(): woken up by stopWaitForEvent()\n");
    }
    return E_ok;
}

bool KovaSocketSet::mayBeReady(const KovaSocket* socket) const {
    if (woken_) {
        return true;
    }
    for (size_t i = 0; i < waited_.size(); ++i) {
        if (waited_[i] == socket) {
            return wait_.events(i) != os::SocketEvents::none;
        }
    }
    return false;
}

bool KovaSocketSet::peerEnded(const KovaSocket* socket) const {
    for (size_t i = 0; i < waited_.size(); ++i) {
        if (waited_[i] == socket) {
            return has(wait_.events(i), os::SocketEvents::closed | os::SocketEvents::error);
        }
    }
    return false;
}

KovaSocketSet::DeferredSends::DeferredSends(KovaSocketSet* set, const KovaSocket* exempt)
    : set_(set != nullptr && set->isWaitingThread() ? set : nullptr),
      wasDeferring_(set_ != nullptr && set_->deferring_),
      wasExempt_(set_ != nullptr ? set_->deferExempt_ : nullptr) {
    if (set_ != nullptr) {
        set_->deferring_ = true;
        set_->deferExempt_ = exempt;
    }
}

KovaSocketSet::DeferredSends::~DeferredSends() {
    if (set_ != nullptr) {
        set_->deferring_ = wasDeferring_;
        set_->deferExempt_ = wasExempt_;
    }
}

void KovaSocketSet::stopWaitForEvent() {
    if (verbose_.load(std::memory_order_relaxed) >= 2) {
        logger_.info("KovaSocketSet::stopWaitForEvent()\n");
    }
    // One wake-up until the wait takes it: a burst of wake-ups then costs one system call, not one for each.
    if (!wakePending_.exchange(true, std::memory_order_acq_rel)) {
        wait_.wake();
    }
}

}  // namespace kova::impl
