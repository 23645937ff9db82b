#include "kova/codec/KovaInterfaces.h"

namespace kova::r0main {

namespace {
// The message that the calling thread routes or delivers for a remote client, if any.
thread_local const uint64_t* clientMessage = nullptr;
}  // namespace

KovaClientMessage::KovaClientMessage(const uint64_t* message) : previous_(clientMessage) {
    clientMessage = message;
}

KovaClientMessage::~KovaClientMessage() {
    clientMessage = previous_;
}

bool KovaClientMessage::is(const uint64_t* message) {
    return message != nullptr && message == clientMessage;
}

}  // namespace kova::r0main
