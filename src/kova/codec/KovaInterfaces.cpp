#include "kova/codec/KovaInterfaces.h"

namespace kova::r0main {

namespace {
// The message that the calling thread routes or delivers for a remote client, if any.
thread_local const uint64_t* clientMessage = nullptr;
// Whether the delivery under way on the calling thread has more following it.
thread_local bool runContinues = false;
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

KovaDeliveryRun::KovaDeliveryRun(bool moreFollow) : previous_(runContinues) {
    runContinues = moreFollow;
}

KovaDeliveryRun::~KovaDeliveryRun() {
    runContinues = previous_;
}

bool KovaDeliveryRun::moreFollow() {
    return runContinues;
}

}  // namespace kova::r0main
