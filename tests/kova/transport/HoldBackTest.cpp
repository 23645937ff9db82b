#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kova/transport/KovaHoldBack.h"

namespace kova::transport_test {
namespace {

using impl::KovaHoldBack;
using Unit = KovaHoldBack::Unit;

constexpr uint64_t kSendLimit = 1000;  // a client is held back from 500 bytes on
constexpr uint64_t kOwed = KovaHoldBack::kMaxOwedRequests;

// Two clients of one hold-back: a caller, and a recipient of its requests whose socket the test drives by hand.
struct HoldBackTest : ::testing::Test {
    int wakes = 0;
    KovaHoldBack holdBack{[this] { ++wakes; }};
    std::unique_ptr<KovaHoldBack::Client> caller = holdBack.join(kSendLimit);
    std::unique_ptr<KovaHoldBack::Client> recipient = holdBack.join(kSendLimit);
    uint64_t streamEnd = 0;  // of the recipient's socket

    // Queues a message on the recipient's socket; gives its end.
    uint64_t queue(Unit unit, uint64_t bytes, uint64_t requestId = 0) {
        streamEnd += bytes;
        holdBack.queued(*recipient, unit, requestId, bytes, streamEnd);
        return streamEnd;
    }
};

TEST_F(HoldBackTest, EachRequestHandedOnCountsAndEachWayItEndsSettlesOneOfThem) {
    // The same id every time still counts every request.
    for (uint64_t i = 0; i < kOwed; ++i) {
        holdBack.handedOn(*caller, 42);
    }
    EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
    // A client's answer of the same id settles nothing, wherever it goes.
    const uint64_t answer[] = {0, 42};
    {
        const KovaHoldBack::FromClient fromClient(answer);
        holdBack.answerRouted(42, answer, nullptr);
    }
    EXPECT_TRUE(holdBack.holdsBack(*caller));
    EXPECT_EQ(wakes, 0);
    // The process's own answer, routed or made past routing, settles one request; the first frees the client.
    holdBack.answerRouted(42, answer, nullptr);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    EXPECT_EQ(wakes, 1);
    holdBack.answerRouted(42, nullptr, nullptr);
    // One that a socket queued is settled once that socket has sent it, or once its recipient leaves.
    const uint64_t sentEnd = queue(Unit::request, 10, 42);
    queue(Unit::request, 10, 42);
    holdBack.sent(*recipient, sentEnd);
    // Back to the limit: three were settled above, and one of them is still queued.
    for (uint64_t i = 0; i < 3; ++i) {
        holdBack.handedOn(*caller, 7);
    }
    EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
    recipient.reset();
    EXPECT_FALSE(holdBack.holdsBack(*caller)) << "the request queued for the client that left is still owed";
    EXPECT_EQ(wakes, 2);
}

TEST_F(HoldBackTest, BytesCountAgainstTheClientTheyAreForOrWhoseRequestTheyAre) {
    struct Case {
        const char* name;
        Unit unit;
        uint64_t bytes;
        bool callerHeld;
        bool recipientHeld;
    };
    for (const Case& c : {
             Case{"an answer larger than the send limit holds its recipient", Unit::answer, 5 * kSendLimit, false,
                  true},
             Case{"a notification holds its recipient", Unit::notification, kSendLimit / 2, false, true},
             Case{"a routed request holds its sender, not its recipient", Unit::request, 5 * kSendLimit, true, false},
             Case{"small ones hold nobody", Unit::request, kSendLimit / 2 - 1, false, false},
         }) {
        SCOPED_TRACE(c.name);
        if (c.unit == Unit::request) {
            holdBack.handedOn(*caller, 9);
        }
        const uint64_t end = queue(c.unit, c.bytes, 9);
        EXPECT_EQ(holdBack.holdsBack(*caller), c.callerHeld);
        EXPECT_EQ(holdBack.pauseIfHeld(*recipient), c.recipientHeld);
        // Sent up to its last byte but one, it still counts whole.
        holdBack.sent(*recipient, end - 1);
        EXPECT_EQ(holdBack.holdsBack(*caller), c.callerHeld);
        EXPECT_EQ(holdBack.holdsBack(*recipient), c.recipientHeld);
        const int before = wakes;
        holdBack.sent(*recipient, end);
        EXPECT_FALSE(holdBack.holdsBack(*caller));
        EXPECT_FALSE(holdBack.holdsBack(*recipient));
        EXPECT_EQ(wakes - before, c.recipientHeld ? 1 : 0) << "only a paused client is woken";
    }
}

TEST_F(HoldBackTest, AnAnswerRoutedToAnotherClientCountsAgainstItsCallerUntilThatSocketTookIt) {
    // Calls that name another connection's instance as their caller: their answers go to that connection.
    struct Channel : r0main::KovaInterface {
        void kovaHandleMessage(const uint64_t*) override {}
    } callerChannel, otherChannel;
    const std::unique_ptr<KovaHoldBack::Client> calls = holdBack.join(kSendLimit, &callerChannel);
    std::unique_ptr<KovaHoldBack::Client> events = holdBack.join(kSendLimit, &otherChannel);
    uint64_t end = 0;
    for (uint64_t i = 0; i < kOwed; ++i) {
        holdBack.handedOn(*calls, i);
        holdBack.answerRouted(i, nullptr, &otherChannel);
        end += 1;
        holdBack.queued(*events, Unit::answer, i, 1, end);
    }
    EXPECT_TRUE(holdBack.pauseIfHeld(*calls)) << "answers that wait on another socket are still owed";
    EXPECT_FALSE(holdBack.holdsBack(*events)) << "answers to calls it did not make do not hold it";
    holdBack.sent(*events, 1);
    EXPECT_FALSE(holdBack.holdsBack(*calls));
    EXPECT_EQ(wakes, 1);
    // Back at the limit with an answer routed there and not yet queued: the recipient's leaving settles both.
    holdBack.handedOn(*calls, 100);
    holdBack.answerRouted(100, nullptr, &otherChannel);
    EXPECT_TRUE(holdBack.holdsBack(*calls));
    events.reset();
    EXPECT_FALSE(holdBack.holdsBack(*calls));
    // An answer routed to the caller's own channel, or dropped, settles at once.
    for (const r0main::KovaInterface* channel : {static_cast<const r0main::KovaInterface*>(&callerChannel),
                                                 static_cast<const r0main::KovaInterface*>(nullptr)}) {
        for (uint64_t i = 0; i < kOwed; ++i) {
            holdBack.handedOn(*calls, 200 + i);
            holdBack.answerRouted(200 + i, nullptr, channel);
        }
        EXPECT_FALSE(holdBack.holdsBack(*calls));
    }
}

TEST_F(HoldBackTest, ManySmallAnswersHoldTheirRecipientWhateverTheirBytes) {
    for (uint64_t i = 0; i < KovaHoldBack::kMaxUnsentAnswers; ++i) {
        queue(Unit::answer, 1);
    }
    EXPECT_TRUE(holdBack.holdsBack(*recipient));
    holdBack.sent(*recipient, 1);
    EXPECT_FALSE(holdBack.holdsBack(*recipient));
}

TEST_F(HoldBackTest, MessagesReportedOutOfOrderOrAfterTheirSendingAreCountedRight) {
    // Two senders appended in one order and report in the other; a third reports after the socket sent its bytes.
    holdBack.sent(*recipient, 0);
    holdBack.queued(*recipient, Unit::answer, 0, 400, 800);
    holdBack.queued(*recipient, Unit::answer, 0, 400, 400);
    EXPECT_TRUE(holdBack.holdsBack(*recipient));
    holdBack.sent(*recipient, 400);
    EXPECT_FALSE(holdBack.holdsBack(*recipient));
    holdBack.sent(*recipient, 2000);
    holdBack.queued(*recipient, Unit::answer, 0, 1000, 1800);
    EXPECT_FALSE(holdBack.holdsBack(*recipient));
}

TEST_F(HoldBackTest, AClientFreedBetweenItsCheckAndItsPauseIsNeverLeftPaused) {
    // Freed before the pause: the pause finds it free. Freed after: the change wakes the event thread.
    for (bool freedFirst : {true, false}) {
        SCOPED_TRACE(freedFirst ? "freed first" : "paused first");
        const uint64_t end = queue(Unit::answer, kSendLimit);
        ASSERT_TRUE(holdBack.holdsBack(*recipient));
        const int before = wakes;
        if (freedFirst) {
            holdBack.sent(*recipient, end);
            EXPECT_FALSE(holdBack.pauseIfHeld(*recipient));
            EXPECT_EQ(wakes, before);
        } else {
            EXPECT_TRUE(holdBack.pauseIfHeld(*recipient));
            holdBack.sent(*recipient, end);
            EXPECT_EQ(wakes, before + 1);
        }
    }
}

TEST_F(HoldBackTest, AClientThatLeavesOwesNothingAndWhatItSentHoldsNobody) {
    for (uint64_t i = 0; i < kOwed; ++i) {
        holdBack.handedOn(*caller, i);
    }
    const uint64_t end = queue(Unit::request, kSendLimit, 0);
    holdBack.leave(*caller);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    EXPECT_FALSE(holdBack.holdsBack(*recipient));
    // Later answers of its requests, and its sent request, find nothing to settle.
    holdBack.answerRouted(1, nullptr, nullptr);
    holdBack.sent(*recipient, end);
    holdBack.handedOn(*caller, 5);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
}

}  // namespace
}  // namespace kova::transport_test
