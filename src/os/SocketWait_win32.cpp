#include "os/SocketWait.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

// Readiness is read level-triggered with select, which has no limit on handle values here. Blocking is done on
// event objects: each socket's network events are selected onto one shared event, beside a wake event, so that
// any number of sockets needs only two handles. A peer's close is signalled once per selection, so it is
// remembered per handle until the socket no longer reads as closed.
namespace os {
namespace {

using Clock = std::chrono::steady_clock;

// Waits longer than this are waits for ever; it also keeps the deadline arithmetic clear of overflow.
constexpr std::chrono::milliseconds longestTimedWait = std::chrono::hours{24 * 365};

SOCKET socketOf(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

long networkEventsFor(SocketEvents interest) {
    // A close is asked for, so that it is seen even on a socket that is only written; once it has been seen, it would
    // signal every selection.
    long events = has(interest, SocketEvents::peerEnded) ? 0 : FD_CLOSE;
    if (has(interest, SocketEvents::readable)) {
        events |= FD_READ | FD_ACCEPT | FD_OOB;
    }
    if (has(interest, SocketEvents::writable)) {
        events |= FD_WRITE | FD_CONNECT;
    }
    return events;
}

// An fd_set of any size: the platform's is a counted array, so a larger one is the same header with more room.
class SocketSet {
public:
    void clear() { handles_.assign(1, 0); }
    void add(SOCKET socket) { handles_.push_back(socket); }
    bool contains(SOCKET socket) const {
        return FD_ISSET(socket, const_cast<fd_set*>(reinterpret_cast<const fd_set*>(handles_.data()))) != 0;
    }
    // Null when empty, as select wants; the count goes in front of the handles.
    fd_set* get() {
        handles_[0] = static_cast<SOCKET>(handles_.size() - 1);
        return handles_.size() > 1 ? reinterpret_cast<fd_set*>(handles_.data()) : nullptr;
    }

private:
    // Slot 0 holds the count (u_int, padded to a SOCKET's size), the handles follow.
    std::vector<SOCKET> handles_ = std::vector<SOCKET>(1, 0);
};

static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET), "the count of an fd_set takes one handle's room");

bool isSocket(SOCKET socket) {
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

bool hasPendingError(SOCKET socket) {
    int error = 0;
    int length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0;
}

}  // namespace

struct SocketWait::State {
    struct Entry {
        SocketHandle handle = noSocketHandle;
        SocketEvents interest = SocketEvents::none;
        SocketEvents found = SocketEvents::none;
        bool valid = true;  // false once the handle proved to be no socket
    };

    WSAEVENT wakeEvent = WSA_INVALID_EVENT;
    WSAEVENT socketEvent = WSA_INVALID_EVENT;
    std::vector<Entry> entries;
    // Handles whose peer's close has been signalled, with whether it ended in an error. Kept across clear() for
    // the handles that were listed, since callers list their sockets anew for every wait.
    std::unordered_map<SocketHandle, bool> closes;
    SocketSet readSet;
    SocketSet writeSet;
    SocketSet errorSet;

    ~State() {
        forgetSelections();
        for (WSAEVENT event : {wakeEvent, socketEvent}) {
            if (event != WSA_INVALID_EVENT) {
                WSACloseEvent(event);
            }
        }
    }

    // Reads each socket's record of network events into closes; the shared event is reset first, so that an
    // event recorded afterwards signals it again.
    void collectCloses() {
        WSAResetEvent(socketEvent);
        for (Entry& entry : entries) {
            if (entry.handle == noSocketHandle || !entry.valid) {
                continue;
            }
            WSANETWORKEVENTS record{};
            if (WSAEnumNetworkEvents(socketOf(entry.handle), nullptr, &record) == 0 &&
                (record.lNetworkEvents & FD_CLOSE) != 0) {
                closes[entry.handle] = record.iErrorCode[FD_CLOSE_BIT] != 0;
            }
        }
    }

    // Selects the wanted events of every socket onto the shared event. A selection signals at once for a condition
    // that holds already, so nothing that happened before it is missed.
    void selectEvents() {
        for (Entry& entry : entries) {
            if (entry.handle != noSocketHandle && entry.valid &&
                WSAEventSelect(socketOf(entry.handle), socketEvent, networkEventsFor(entry.interest)) != 0) {
                entry.valid = isSocket(socketOf(entry.handle));
            }
        }
    }

    // Drops every selection, so that a borrowed socket leaves as it came (apart from staying non-blocking).
    void forgetSelections() {
        for (const Entry& entry : entries) {
            if (entry.handle != noSocketHandle && entry.valid) {
                WSAEventSelect(socketOf(entry.handle), nullptr, 0);
            }
        }
    }

    // Looks at every socket without waiting and fills in what it found; the number of sockets found ready, or
    // nothing when select failed for another reason than a handle that is no socket.
    std::optional<std::size_t> look(int& systemError);

    // Consumes a pending wake.
    bool takeWake() {
        if (WaitForSingleObject(wakeEvent, 0) != WAIT_OBJECT_0) {
            return false;
        }
        WSAResetEvent(wakeEvent);
        return true;
    }
};

std::optional<std::size_t> SocketWait::State::look(int& systemError) {
    for (;;) {
        readSet.clear();
        writeSet.clear();
        errorSet.clear();
        for (Entry& entry : entries) {
            entry.found = SocketEvents::none;
            if (entry.handle == noSocketHandle || !entry.valid) {
                continue;
            }
            // Every socket is read, so that a close shows where only writing (or nothing) was asked.
            readSet.add(socketOf(entry.handle));
            errorSet.add(socketOf(entry.handle));
            if (has(entry.interest, SocketEvents::writable)) {
                writeSet.add(socketOf(entry.handle));
            }
        }
        if (readSet.get() == nullptr) {
            break;
        }
        timeval now{};
        if (::select(0, readSet.get(), writeSet.get(), errorSet.get(), &now) != SOCKET_ERROR) {
            break;
        }
        systemError = WSAGetLastError();
        if (systemError != WSAENOTSOCK) {
            return std::nullopt;
        }
        // A handle that is no socket spoils the whole select: mark it, and look again without it.
        for (Entry& entry : entries) {
            if (entry.handle != noSocketHandle && entry.valid && !isSocket(socketOf(entry.handle))) {
                entry.valid = false;
            }
        }
    }
    std::size_t ready = 0;
    for (Entry& entry : entries) {
        if (entry.handle == noSocketHandle) {
            continue;
        }
        if (!entry.valid) {
            entry.found = SocketEvents::error;
            ++ready;
            continue;
        }
        const SOCKET socket = socketOf(entry.handle);
        SocketEvents found = SocketEvents::none;
        const bool readable = readSet.contains(socket);
        if (readable && has(entry.interest, SocketEvents::readable)) {
            found = found | SocketEvents::readable;
        }
        if (writeSet.get() != nullptr && writeSet.contains(socket)) {
            found = found | SocketEvents::writable;
        }
        if (errorSet.contains(socket)) {
            // The exception set holds failed connects and urgent data.
            if (hasPendingError(socket)) {
                found = found | SocketEvents::error;
            } else if (has(entry.interest, SocketEvents::readable)) {
                found = found | SocketEvents::readable;
            }
        }
        // A closed connection always reads as ready; a remembered close that no longer does belongs to an earlier
        // socket that had the same handle.
        if (const auto close = closes.find(entry.handle); close != closes.end()) {
            if (readable) {
                // A peer known to have ended its side is news only when the connection was reset.
                if (close->second) {
                    found = found | SocketEvents::closed | SocketEvents::error;
                } else if (!has(entry.interest, SocketEvents::peerEnded)) {
                    found = found | SocketEvents::closed;
                }
            } else {
                closes.erase(close);
            }
        }
        entry.found = found;
        if (found != SocketEvents::none) {
            ++ready;
        }
    }
    return ready;
}

SocketWait::SocketWait() : state_(std::make_unique<State>()) {
    // Started once for the process and never stopped, as the sockets themselves do.
    static const int startError = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startError != 0) {
        throw std::system_error(startError, std::system_category(), "starting the socket library for a socket wait");
    }
    state_->wakeEvent = WSACreateEvent();
    state_->socketEvent = WSACreateEvent();
    if (state_->wakeEvent == WSA_INVALID_EVENT || state_->socketEvent == WSA_INVALID_EVENT) {
        throw std::system_error(WSAGetLastError(), std::system_category(),
                                "creating the wake-up handle of a socket wait");
    }
}

SocketWait::~SocketWait() = default;

void SocketWait::clear() {
    State& state = *state_;
    state.collectCloses();
    state.forgetSelections();
    std::unordered_map<SocketHandle, bool> kept;
    for (const State::Entry& entry : state.entries) {
        if (const auto close = state.closes.find(entry.handle); close != state.closes.end()) {
            kept.insert(*close);
        }
    }
    state.closes = std::move(kept);
    state.entries.clear();
}

std::size_t SocketWait::add(const Socket& socket, SocketEvents interest) {
    state_->entries.push_back({socket.isOpen() ? socket.handle() : noSocketHandle, interest});
    return state_->entries.size() - 1;
}

SocketWaitResult SocketWait::wait(std::chrono::milliseconds timeout) {
    State& state = *state_;
    const bool forever = timeout >= longestTimedWait;
    const auto deadline =
        Clock::now() + (forever ? std::chrono::milliseconds{0} : std::max(timeout, std::chrono::milliseconds::zero()));
    SocketWaitResult result;
    for (;;) {
        // Selecting before looking means that a change after the look signals the shared event.
        state.collectCloses();
        state.selectEvents();
        const std::optional<std::size_t> ready = state.look(result.systemError);
        if (!ready) {
            result.status = result.systemError == WSAENOBUFS ? SocketStatus::noResources : SocketStatus::failed;
            return result;
        }
        result.systemError = 0;
        result.woken = state.takeWake();
        if (*ready > 0 || result.woken) {
            result.readyCount = *ready;
            return result;
        }
        DWORD waitMs = INFINITE;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result.status = SocketStatus::timedOut;
                return result;
            }
            waitMs = static_cast<DWORD>(std::min<int64_t>(left, INFINITE - 1));
        }
        const HANDLE handles[] = {state.wakeEvent, state.socketEvent};
        const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, waitMs);
        if (woke == WAIT_FAILED) {
            result.status = SocketStatus::failed;
            result.systemError = static_cast<int>(GetLastError());
            return result;
        }
        if (woke == WAIT_TIMEOUT && !forever && Clock::now() >= deadline) {
            // One last look, so that readiness that came with the deadline is not lost.
            continue;
        }
    }
}

SocketEvents SocketWait::events(std::size_t index) const {
    const std::vector<State::Entry>& entries = state_->entries;
    if (index >= entries.size()) {
        return SocketEvents::none;
    }
    return entries[index].found;
}

void SocketWait::wake() noexcept {
    // Setting an event that is set already changes nothing, so many wakes end one wait.
    WSASetEvent(state_->wakeEvent);
}

}  // namespace os
