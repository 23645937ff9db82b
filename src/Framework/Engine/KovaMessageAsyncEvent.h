#pragma once

#include <cstdint>
#include <memory>

#include "support/process/AsyncEvent.h"

namespace kova::r0main {
class KovaInterface;
}

namespace dov {

// A Kova message that waits in the engine's queue for the simulation thread: a private copy of the message and
// the target it goes to. It destroys itself in execute or cancel.
class KovaMessageAsyncEvent : public hx::AsyncEvent {
public:
    enum class Kind { Request, Notification, Response };

    // Null when message is no U64JSON message. Targets are borrowed, and owner (may be null), which the event keeps
    // until it is gone, may keep target alive; replyRoute (may be null) takes the error response of a request that
    // is cancelled or whose target throws a Kova error.
    static KovaMessageAsyncEvent* make(kova::r0main::KovaInterface* target, const uint64_t* message,
                                       kova::r0main::KovaInterface* replyRoute, std::shared_ptr<const void> owner = {});

    // The kind of a U64JSON message, from its header word; false for anything else.
    static bool kindOf(const uint64_t* message, Kind& kind, uint64_t& words) noexcept;

    // Answers request message with code and text through replyRoute (nothing for other kinds or a null route).
    static void answerWithError(kova::r0main::KovaInterface* replyRoute, const uint64_t* message, int32_t code,
                                const char* text);

    Kind kind() const { return m_kind; }

    // Delivers the message. A Kova error thrown by the target answers a request with its code; anything else
    // passes on, the event being gone.
    bool execute() override;
    // Answers a request with E_not_connected, drops anything else.
    void cancel() override;

private:
    KovaMessageAsyncEvent(kova::r0main::KovaInterface* target, kova::r0main::KovaInterface* replyRoute, Kind kind,
                          std::unique_ptr<uint64_t[]> copy, std::shared_ptr<const void> owner);

    std::shared_ptr<const void> m_owner;  // declared first, so that it goes last
    kova::r0main::KovaInterface* m_target;
    kova::r0main::KovaInterface* m_replyRoute;
    Kind m_kind;
    std::unique_ptr<uint64_t[]> m_copy;
};

}  // namespace dov
