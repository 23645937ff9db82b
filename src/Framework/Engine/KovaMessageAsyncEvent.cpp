/*
 * Carries a U64JSON message over to a later moment: make checks the header word and takes a copy,
 * and execute then hands that copy to the target or cancel gives it up. Each of these two takes
 * ownership of the event and destroys it, so a queued event must see just one of them, once.
 * kindOf is the gate both for making an event and for answering one, so a malformed message yields
 * neither an event nor a response.
 */
#include "Framework/Engine/KovaMessageAsyncEvent.h"

#include <algorithm>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"

namespace dov {

namespace {

constexpr uint64_t kMessageTag = 0xE;
constexpr uint64_t kLengthMask = (uint64_t{1} << 48) - 1;
constexpr const char* kShuttingDown = "Simulation is shutting down.";

}  // namespace

// The header word holds the tag in its top 4 bits, the kind as its whole top byte (tag included)
// and the length in words in its low 48 bits. kind and words may be written even when the result
// is false.
bool KovaMessageAsyncEvent::kindOf(const uint64_t* message, Kind& kind, uint64_t& words) noexcept {
    if (message == nullptr || (message[0] >> 60) != kMessageTag) {
        return false;
    }
    words = message[0] & kLengthMask;
    switch (static_cast<uint8_t>(message[0] >> 56)) {
    case kova::r0main::u64json::kRequestKind:
        kind = Kind::Request;
        // answerWithError reads message[1] of a request, so shorter ones must fail here.
        return words >= 3;
    case kova::r0main::u64json::kNotificationKind:
        kind = Kind::Notification;
        return words >= 1;
    case kova::r0main::u64json::kResponseKind:
        kind = Kind::Response;
        return words >= 1;
    default:
        return false;
    }
}

KovaMessageAsyncEvent* KovaMessageAsyncEvent::make(kova::r0main::KovaInterface* target, const uint64_t* message,
                                                   kova::r0main::KovaInterface* replyRoute,
                                                   std::shared_ptr<const void> owner) {
    Kind kind{};
    uint64_t words = 0;
    if (target == nullptr || !kindOf(message, kind, words)) {
        return nullptr;
    }
    // The length counts the header word itself, and message must have that many readable words.
    auto copy = std::make_unique<uint64_t[]>(words);
    std::copy(message, message + words, copy.get());
    return new KovaMessageAsyncEvent(target, replyRoute, kind, std::move(copy), std::move(owner));
}

KovaMessageAsyncEvent::KovaMessageAsyncEvent(kova::r0main::KovaInterface* target,
                                             kova::r0main::KovaInterface* replyRoute, Kind kind,
                                             std::unique_ptr<uint64_t[]> copy, std::shared_ptr<const void> owner)
    : m_owner(std::move(owner)), m_target(target), m_replyRoute(replyRoute), m_kind(kind), m_copy(std::move(copy)) {}

void KovaMessageAsyncEvent::answerWithError(kova::r0main::KovaInterface* replyRoute, const uint64_t* message,
                                            int32_t code, const char* text) {
    Kind kind{};
    uint64_t words = 0;
    if (replyRoute == nullptr || !kindOf(message, kind, words) || kind != Kind::Request) {
        return;
    }
    kova::r0main::KovaU64JsonWriter writer;
    kova::r0main::writeErrorResponse(writer, message[1], code, text);
    replyRoute->kovaHandleMessage(writer.data());
}

bool KovaMessageAsyncEvent::execute() {
    // Owns the event from here on, so it is freed on return and on a throw, but only after the
    // handler below has used m_copy.
    std::unique_ptr<KovaMessageAsyncEvent> self(this);
    try {
        m_target->kovaHandleMessage(m_copy.get());
    } catch (const kova::r0main::KovaErrorException& error) {
        answerWithError(m_replyRoute, m_copy.get(), error.getErrorCode(), error.getMessage().c_str());
    }
    return false;
}

void KovaMessageAsyncEvent::cancel() {
    std::unique_ptr<KovaMessageAsyncEvent> self(this);
    answerWithError(m_replyRoute, m_copy.get(), kova::r0main::E_not_connected, kShuttingDown);
}

}  // namespace dov
