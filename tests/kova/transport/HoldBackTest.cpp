#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "kova/transport/KovaHoldBack.h"

namespace kova::transport_test {
namespace {

using impl::KovaHoldBack;
using Unit = KovaHoldBack::Unit;

constexpr uint64_t kOwed = KovaHoldBack::kMaxOwedRequests;
constexpr uint64_t kSendLimit = 1000;  // a client is held while more than 500 bytes wait unsent for it

struct Channel : r0main::KovaInterface {
    void kovaHandleMessage(const uint64_t*) override {}
};

// Two clients of one hold-back, each with a channel through which routing reaches it.
struct HoldBackTest : ::testing::Test {
    int wakes = 0;
    KovaHoldBack holdBack{[this] { ++wakes; }};
    Channel callerChannel, recipientChannel;
    std::unique_ptr<KovaHoldBack::Client> caller = holdBack.join(kSendLimit, &callerChannel);
    std::unique_ptr<KovaHoldBack::Client> recipient = holdBack.join(kSendLimit, &recipientChannel);

    void handOn(KovaHoldBack::Client& client, uint64_t firstId, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            holdBack.handedOn(client, firstId + i);
        }
    }
};

TEST_F(HoldBackTest, EachRequestHandedOnCountsUntilItsAnswerIsDoneWith) {
    // The same id every time still counts every request.
    for (uint64_t i = 0; i < kOwed; ++i) {
        holdBack.handedOn(*caller, 42);
    }
    EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
    EXPECT_FALSE(holdBack.holdsBack(*recipient));
    // Dropped, or delivered to an instance in the process: settled at once, and the first frees the client.
    holdBack.answerRouted(42, nullptr, nullptr);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    EXPECT_EQ(wakes, 1);
    Channel inProcess;
    holdBack.answerRouted(42, nullptr, &inProcess);
    // Routed to a client, its own connection or another: settled once that adapter has it, and only then.
    holdBack.handedOn(*caller, 42);
    holdBack.handedOn(*caller, 42);
    holdBack.answerRouted(42, nullptr, &callerChannel);
    holdBack.answerRouted(42, nullptr, &recipientChannel);
    EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
    holdBack.answerDone(*recipient, 7);  // no answer of this id was announced there
    holdBack.answerDone(*caller, 42);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    EXPECT_EQ(wakes, 2);
    holdBack.handedOn(*caller, 43);
    EXPECT_TRUE(holdBack.holdsBack(*caller));
    holdBack.answerDone(*recipient, 42);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    // An answer that nothing owes, done anywhere, settles nothing.
    holdBack.answerRouted(1000, nullptr, &recipientChannel);
    holdBack.answerDone(*recipient, 1000);
    holdBack.handedOn(*caller, 44);
    EXPECT_TRUE(holdBack.holdsBack(*caller));
}

TEST_F(HoldBackTest, AClientThatLeavesOwesNothingAndWhatWasOnItsWayToItSettles) {
    // Answers on their way to the recipient, for the caller's requests: the recipient's leaving settles them.
    handOn(*caller, 0, kOwed);
    for (uint64_t i = 0; i < kOwed; ++i) {
        holdBack.answerRouted(i, nullptr, &recipientChannel);
    }
    EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
    // The recipient's own requests, one with an id the caller uses too.
    handOn(*recipient, 0, 3);
    recipient.reset();
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    EXPECT_EQ(wakes, 1);
    // A later answer of id 0 finds the caller's request, not the one of the client that left.
    holdBack.handedOn(*caller, 0);
    handOn(*caller, 100, kOwed - 1);
    EXPECT_TRUE(holdBack.holdsBack(*caller));
    holdBack.answerRouted(0, nullptr, nullptr);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    // A client that left counts nothing more, and answers to it find nothing to settle.
    holdBack.leave(*caller);
    handOn(*caller, 200, kOwed);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    holdBack.answerRouted(100, nullptr, &callerChannel);
    holdBack.answerDone(*caller, 100);
}

TEST_F(HoldBackTest, AClientFreedBetweenItsCheckAndItsPauseIsNeverLeftPaused) {
    // Freed before the pause: the pause finds it free. Freed after: the change wakes the event thread.
    for (bool freedFirst : {true, false}) {
        SCOPED_TRACE(freedFirst ? "freed first" : "paused first");
        handOn(*caller, 0, kOwed);
        ASSERT_TRUE(holdBack.holdsBack(*caller));
        const int before = wakes;
        if (freedFirst) {
            holdBack.answerRouted(0, nullptr, nullptr);
            EXPECT_FALSE(holdBack.pauseIfHeld(*caller));
            EXPECT_EQ(wakes, before);
        } else {
            EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
            holdBack.answerRouted(0, nullptr, nullptr);
            EXPECT_EQ(wakes, before + 1);
        }
        for (uint64_t i = 1; i < kOwed; ++i) {
            holdBack.answerRouted(i, nullptr, nullptr);
        }
    }
}

TEST_F(HoldBackTest, WhatWaitsUnsentOnItsOwnSocketHoldsAClientUntilItIsSent) {
    holdBack.queued(*caller, Unit::other, kSendLimit / 2);
    EXPECT_FALSE(holdBack.pauseIfHeld(*caller));
    holdBack.queued(*caller, Unit::ownAnswer, kSendLimit / 2 + 1);
    holdBack.queued(*caller, Unit::other, 100);  // a sender that reports late changes nothing
    EXPECT_TRUE(holdBack.pauseIfHeld(*caller));
    EXPECT_FALSE(holdBack.holdsBack(*recipient));
    holdBack.sent(*caller, 1);
    EXPECT_FALSE(holdBack.holdsBack(*caller));
    EXPECT_EQ(wakes, 1);
    // A send limit of 0 or 1 holds a client only while anything waits unsent.
    for (uint64_t limit : {0, 1}) {
        const auto client = holdBack.join(limit);
        EXPECT_FALSE(holdBack.holdsBack(*client));
        holdBack.queued(*client, Unit::other, 1);
        EXPECT_TRUE(holdBack.pauseIfHeld(*client));
        holdBack.sent(*client, 1);
        EXPECT_FALSE(holdBack.holdsBack(*client));
    }
    EXPECT_EQ(wakes, 3);
}

TEST(HoldBackRule, WithoutAnswersToWatchNobodyIsHeld) {
    KovaHoldBack holdBack([] {}, false);
    const auto client = holdBack.join(kSendLimit);
    for (uint64_t i = 0; i < 2 * kOwed; ++i) {
        holdBack.handedOn(*client, i);
    }
    EXPECT_FALSE(holdBack.pauseIfHeld(*client));
}

TEST(HoldBackRule, OnlyTheProcesssEventsWaitAndEverythingElseClosesAClientPastItsBound) {
    constexpr uint64_t kMiB = 0x100000;
    KovaHoldBack holdBack([] {});
    const auto client = holdBack.join(10 * kMiB);
    struct Case {
        const char* name;
        Unit unit;
        uint64_t unsent;
        uint64_t sendLimit;
        bool overflows;
    };
    for (const Case& c : {
             Case{"at the send limit", Unit::other, 10 * kMiB, 10 * kMiB, false},
             Case{"past the send limit", Unit::other, 10 * kMiB + 1, 10 * kMiB, true},
             Case{"an event past it waits instead", Unit::event, 100 * kMiB, 10 * kMiB, false},
             Case{"an answer to the client's own request is queued", Unit::ownAnswer, 100 * kMiB, 10 * kMiB, false},
             Case{"a send limit of 0 still queues up to the least bound", Unit::other, kMiB, 0, false},
             Case{"and not beyond it", Unit::other, kMiB + 1, 1, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(holdBack.overflows(*client, c.unit, c.unsent, c.sendLimit), c.overflows);
    }
    // Many small messages close it too, however few their bytes; those sent, and events, do not count.
    for (uint64_t i = 1; i < KovaHoldBack::kMaxQueuedMessages; ++i) {
        holdBack.queued(*client, Unit::other, i);
        holdBack.queued(*client, Unit::event, i);
    }
    EXPECT_FALSE(holdBack.overflows(*client, Unit::other, 0, 10 * kMiB));
    holdBack.queued(*client, Unit::other, KovaHoldBack::kMaxQueuedMessages);
    EXPECT_TRUE(holdBack.overflows(*client, Unit::other, 0, 10 * kMiB));
    holdBack.sent(*client, 1);
    EXPECT_FALSE(holdBack.overflows(*client, Unit::other, 0, 10 * kMiB));
    EXPECT_TRUE(KovaHoldBack::throttles(Unit::event));
    EXPECT_FALSE(KovaHoldBack::throttles(Unit::other));
    // What a held client may keep aside: a number of messages, or half the send limit in bytes.
    EXPECT_FALSE(KovaHoldBack::asideFull(KovaHoldBack::kMaxAsideMessages - 1, 500, 1000));
    EXPECT_TRUE(KovaHoldBack::asideFull(KovaHoldBack::kMaxAsideMessages, 0, 1000));
    EXPECT_TRUE(KovaHoldBack::asideFull(1, 501, 1000));
    EXPECT_FALSE(KovaHoldBack::asideFull(0, 0, 0)) << "nothing kept aside is never full";
}

}  // namespace
}  // namespace kova::transport_test
