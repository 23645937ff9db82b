// The parts of the socket layer that are the same on every platform.
#include "os/Socket.h"

#include <utility>

namespace os {

const char* socketStatusName(SocketStatus status) {
    switch (status) {
    case SocketStatus::ok:
        return "ok";
    case SocketStatus::wouldBlock:
        return "would block";
    case SocketStatus::closed:
        return "closed by peer";
    case SocketStatus::reset:
        return "reset";
    case SocketStatus::aborted:
        return "aborted";
    case SocketStatus::refused:
        return "refused";
    case SocketStatus::timedOut:
        return "timed out";
    case SocketStatus::addressInUse:
        return "address in use";
    case SocketStatus::addressNotAvailable:
        return "address not available";
    case SocketStatus::notConnected:
        return "not connected";
    case SocketStatus::unreachable:
        return "unreachable";
    case SocketStatus::noResources:
        return "out of resources";
    case SocketStatus::invalid:
        return "invalid";
    case SocketStatus::failed:
        return "failed";
    }
    return "failed";
}

Socket::~Socket() {
    if (isOpen()) {
        (void)close();
    }
}

Socket::Socket(Socket&& other) noexcept : handle_(other.release()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            (void)close();
        }
        handle_ = other.release();
    }
    return *this;
}

SocketHandle Socket::release() noexcept {
    return std::exchange(handle_, noSocketHandle);
}

SocketResult Socket::listenTcp(const Ipv4Endpoint& local, int backlog) {
    SocketResult result = openTcp();
    if (result.ok()) {
        result = bind(local);
    }
    if (result.ok()) {
        result = listen(backlog);
    }
    if (!result.ok() && isOpen()) {
        (void)close();
    }
    return result;
}

std::string Ipv4Address::toString() const {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += '.';
        }
        text += std::to_string(bytes[i]);
    }
    return text;
}

}  // namespace os
