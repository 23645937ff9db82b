#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova::impl {

// Whether a message from a client may be routed. Later layers trust a routed message's header, so a message
// passes only when it is a request, notification or response whose length lies within the words received and
// whose header, method and params (or response fields) decode.
struct KovaMessageCheck {
    bool valid = false;
    unsigned kind = 0;          // the top byte of word 0, when there is one
    bool hasRequestId = false;  // a request or response whose id word arrived: it can be answered
    uint64_t requestId = 0;
    std::string reason;  // why it is not valid
};

KovaMessageCheck checkIncomingMessage(const uint64_t* words, size_t count);

}  // namespace kova::impl
