#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "os/SocketWait.h"

namespace kova::r0main {
class KovaLogger;
}

namespace kova::impl {

class KovaSocket;

// The sockets that the event thread waits on, with a wake-up that any thread may trigger. The sockets are
// borrowed. A wait watches each socket for bytes (unless its reading is paused), a close or an error, and for room
// to send while it has unsent bytes; which socket is ready is not reported, since the event thread then tries every
// one.
class KovaSocketSet {
public:
    // Throws KovaErrorExceptionCString(E_socket_error, "KovaSocketSet: Error creating event.") when the wake-up
    // cannot be created.
    KovaSocketSet(r0main::KovaLogger& logger, uint32_t verbose);
    ~KovaSocketSet();
    KovaSocketSet(const KovaSocketSet&) = delete;
    KovaSocketSet& operator=(const KovaSocketSet&) = delete;

    void setVerbose(uint32_t verbose) { verbose_.store(verbose, std::memory_order_relaxed); }

    // Owner: a socket is added once; removal takes out its entry.
    void add(KovaSocket* socket);
    void remove(KovaSocket* socket);
    bool contains(const KovaSocket* socket) const;
    const std::vector<KovaSocket*>& sockets() const { return sockets_; }
    void clear() { sockets_.clear(); }

    // Owner: waits until a socket is ready, stopWaitForEvent is called, or timeout passes (noTimeLimit for ever).
    // E_ok, E_timeout, or E_socket_error when the wait fails. skip, when given, is left out of this wait.
    int32_t waitForEvent(std::chrono::milliseconds timeout, const KovaSocket* skip = nullptr);
    static constexpr std::chrono::milliseconds noTimeLimit = os::SocketWait::noTimeLimit;
    // Owner, after a wait: whether the socket may have something to do. After a wake-up every socket may, since
    // a sender left bytes or read some; otherwise only those that the wait reported.
    bool mayBeReady(const KovaSocket* socket) const;
    // Owner, after a wait: whether the wait found that the socket's peer ended its side, or the socket failed.
    bool peerEnded(const KovaSocket* socket) const;

    // Any thread: ends the current or the next wait. While one wake-up waits to be taken, further ones cost nothing.
    void stopWaitForEvent();
    // Whether the calling thread is the one that waits on the set (the owner of its sockets).
    bool isWaitingThread() const { return waiter_.load() == std::this_thread::get_id(); }

    // While one lives on the owner's thread, a message that the owner queues on a socket other than the exempt one
    // (the socket whose pass is under way, which sends its own) is not sent at once but left to that socket's own
    // pass, which the next wait starts at once, since a socket with bytes unsent is watched for room. A burst of
    // messages to a few sockets then costs one send for each socket, not one for each message: a system call on a
    // socket costs far more than routing a message on some platforms. Made on another thread, it does nothing;
    // nested, the inner one holds until it ends.
    class DeferredSends {
    public:
        explicit DeferredSends(KovaSocketSet* set, const KovaSocket* exempt = nullptr);
        ~DeferredSends();
        DeferredSends(const DeferredSends&) = delete;
        DeferredSends& operator=(const DeferredSends&) = delete;

    private:
        KovaSocketSet* const set_;
        const bool wasDeferring_;
        const KovaSocket* const wasExempt_;
    };
    // Whether a message that the calling thread queues on socket waits for the socket's own pass.
    bool defersSends(const KovaSocket* socket) const {
        return isWaitingThread() && deferring_ && socket != deferExempt_;
    }

private:
    r0main::KovaLogger& logger_;
    std::atomic<uint32_t> verbose_;
    std::vector<KovaSocket*> sockets_;
    os::SocketWait wait_;
    std::vector<const KovaSocket*> waited_;  // the sockets of the last wait, by their index in it
    bool woken_ = true;
    // Set by a wake-up that signalled the wait and that no wait has taken yet; any thread.
    std::atomic<bool> wakePending_{false};
    std::atomic<std::thread::id> waiter_{};
    // Read and written by the owner only.
    bool deferring_ = false;
    const KovaSocket* deferExempt_ = nullptr;
};

}  // namespace kova::impl
