#include "os/SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

namespace os {
namespace {

using Clock = std::chrono::steady_clock;

// Waits longer than this are waits for ever; it also keeps the deadline arithmetic clear of overflow.
constexpr std::chrono::milliseconds longestTimedWait = std::chrono::hours{24 * 365};

short pollEventsFor(SocketEvents interest) {
    // A peer's close is asked for, so that it is seen even on a socket that is only written; once it has been seen,
    // only a hang-up, which poll reports unasked, is news.
    short events = has(interest, SocketEvents::peerEnded) ? 0 : POLLRDHUP;
    if (has(interest, SocketEvents::readable)) {
        events |= POLLIN | POLLPRI;
    }
    if (has(interest, SocketEvents::writable)) {
        events |= POLLOUT;
    }
    return events;
}

SocketEvents socketEventsOf(short revents) {
    SocketEvents found = SocketEvents::none;
    if ((revents & (POLLIN | POLLPRI)) != 0) {
        found = found | SocketEvents::readable;
    }
    if ((revents & POLLOUT) != 0) {
        found = found | SocketEvents::writable;
    }
    if ((revents & (POLLRDHUP | POLLHUP)) != 0) {
        found = found | SocketEvents::closed;
    }
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
        found = found | SocketEvents::error;
    }
    return found;
}

}  // namespace

struct SocketWait::State {
    int wakeFd = -1;
    // Entry 0 is the wake-up handle; socket i is entry i + 1, so that one poll covers both.
    std::vector<pollfd> entries;

    ~State() {
        if (wakeFd >= 0) {
            ::close(wakeFd);
        }
    }
};

SocketWait::SocketWait() : state_(std::make_unique<State>()) {
    state_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->wakeFd < 0) {
        throw std::system_error(errno, std::system_category(), "creating the wake-up handle of a socket wait");
    }
    state_->entries.push_back({state_->wakeFd, POLLIN, 0});
}

SocketWait::~SocketWait() = default;

void SocketWait::clear() {
    state_->entries.resize(1);
}

std::size_t SocketWait::add(const Socket& socket, SocketEvents interest) {
    // poll passes over negative descriptors, which keeps an empty socket in the list without a report.
    const int fd = socket.isOpen() ? static_cast<int>(socket.handle()) : -1;
    state_->entries.push_back({fd, pollEventsFor(interest), 0});
    return state_->entries.size() - 2;
}

SocketWaitResult SocketWait::wait(std::chrono::milliseconds timeout) {
    const bool forever = timeout >= longestTimedWait;
    const auto deadline =
        Clock::now() + (forever ? std::chrono::milliseconds{0} : std::max(timeout, std::chrono::milliseconds::zero()));
    std::vector<pollfd>& entries = state_->entries;
    SocketWaitResult result;
    int count = 0;
    for (;;) {
        for (pollfd& entry : entries) {
            entry.revents = 0;
        }
        int waitMs = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        count = ::poll(entries.data(), entries.size(), waitMs);
        if (count > 0) {
            break;
        }
        if (count < 0 && errno != EINTR) {
            result.status = errno == ENOMEM ? SocketStatus::noResources : SocketStatus::failed;
            result.systemError = errno;
            return result;
        }
        if (count == 0 && !forever && Clock::now() >= deadline) {
            result.status = SocketStatus::timedOut;
            return result;
        }
    }
    if (entries[0].revents != 0) {
        // Reading the counter resets it; wakes that arrive after this read end the next wait.
        uint64_t wakes = 0;
        while (::read(state_->wakeFd, &wakes, sizeof wakes) < 0 && errno == EINTR) {
        }
        result.woken = true;
        --count;
        entries[0].revents = 0;
    }
    result.readyCount = static_cast<std::size_t>(count);
    return result;
}

SocketEvents SocketWait::events(std::size_t index) const {
    const std::vector<pollfd>& entries = state_->entries;
    if (index + 1 >= entries.size()) {
        return SocketEvents::none;
    }
    return socketEventsOf(entries[index + 1].revents);
}

void SocketWait::wake() noexcept {
    // write is safe in a signal handler; errno is kept for the code it interrupted. A full counter (after
    // 2^64 - 2 wakes) already wakes the wait, so a failure needs no answer.
    const int savedErrno = errno;
    const uint64_t one = 1;
    while (::write(state_->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

}  // namespace os
