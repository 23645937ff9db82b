/*
 * Checks event sources, streams, proxies and stream ids within one process, without a server. A
 * Producer serves TICK through a KovaEventStreamSet; an EventClient subscribes to it and records
 * what arrives, and the tests compare those records with what emit put in. Delivery is finished
 * when emit returns, so the checks follow it without waiting. Streams are found again by the id
 * that subscribe returns, through requests to the target or directly in the producer's add-on.
 * Each test builds a global instance of its own, so that no ids or streams carry over.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KovaTestClient.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main::test {
namespace {

// Among its uses below are an unknown pc for an event and, as the third number of a range, a mask
// that keeps every bit.
constexpr uint64_t kNone = ~uint64_t{0};

// A component with one event source TICK (fields PC and VALUE) that emits on request.
class Producer {
public:
    explicit Producer(KovaGlobalInstance& global) : instance(&global, "component.producer", 2) {
        KovaInstanceEvent& events = instance.getBuilder().createInstanceEvent();
        EventSourceEntry& entry = events.addEventSource("TICK");
        entry.info.counter = true;
        entry.info.addField("PC", "uint", 8, "program counter");
        entry.info.addField("VALUE", "uint", 8, "value");
        // The stream keeps a pointer to set, and the lambda one to this Producer, which must
        // therefore stay where it was built. Returning 0 reports success.
        entry.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                    const std::vector<std::string>&) {
            stream = std::make_unique<KovaEventStream>(&set);
            return 0;
        };
        // Gets no createStream, so a subscription to it has nothing to make the stream with; the
        // allocation test expects E_not_implemented for that.
        events.addEventSource("UNSERVED");
    }
    void emit(uint64_t pc, uint64_t value) {
        // pc goes in twice: as the pc of the event itself and as the PC field, which the tests
        // read back from the client's records.
        set.beginEvent(100, pc);
        set.addU64Field("PC", pc);
        set.addU64Field("VALUE", value);
        set.endEvent();
    }
    KovaInstanceEvent& events() { return *instance.getBuilder().getInstanceEvent(); }

    KovaEventStreamSet set;  // outlives the streams of the instance's add-on
    KovaInstance instance;
};

TEST(KovaEvents, DescribesItsFunctionsWithMembersInNameOrder) {
    KovaGlobalInstance global;
    Producer producer(global);
    KovaInstance client(&global, "client.reader", 2);
    Answer info = call(client, producer.instance.getInstanceId(), "instance_getFunctionInfo");
    ASSERT_EQ(info.code, 0) << info.message;
    const KovaValue create = objectMember(info.result, "eventStream_create");
    EXPECT_EQ(memberNames(create), (std::vector<std::string>{"args", "description", "errors", "retval"}));
    const KovaValue createArgs = objectMember(create, "args");
    // The vectors are compared element by element, so the order of the names counts as much as
    // their presence.
    EXPECT_EQ(memberNames(createArgs),
              (std::vector<std::string>{"counter", "counterMode", "disable", "ecFunc", "ecInstId", "evSrcId", "fields",
                                        "instId", "isProxy", "minEsId", "options", "startVal", "stop", "syncEc"}));
    EXPECT_EQ(memberNames(objectMember(createArgs, "fields")),
              (std::vector<std::string>{"description", "optional", "type"}));
    EXPECT_EQ(memberNames(objectMember(create, "retval")), (std::vector<std::string>{"description", "type"}));
    // instId is optional except where the function's table says otherwise.
    const struct {
        const char* function;
        bool optional;
    } cases[] = {{"event_getEventSources", false},
                 {"event_getEventSource", false},
                 {"event_registerProxyEventSource", false},
                 {"event_unregisterProxyEventSource", false},
                 {"eventStream_getCounter", false},
                 {"eventStream_setTraceRanges", false},
                 {"eventStream_create", true},
                 {"eventStream_enable", true},
                 {"eventBuffer_create", true}};
    for (const auto& c : cases) {
        // A required instId is expected to give an empty KovaValue for "optional", not false: the
        // description marks the optional arguments alone.
        const KovaValue instId = objectMember(objectMember(objectMember(info.result, c.function), "args"), "instId");
        EXPECT_EQ(objectMember(instId, "optional"), c.optional ? KovaValue::fromBool(true) : KovaValue()) << c.function;
    }
}

TEST(KovaEvents, RegistryChangesReachListenersButNotTheLeavingInstance) {
    KovaGlobalInstance global;
    EventClient watcher(&global, "client.watcher");
    // Subscribes before other exists and so sees it come and go. Its own registration is already
    // over and gives no event, which leaves exactly two.
    watcher.subscribe(0, "KOVA_INSTANCE_REGISTRY_CHANGED");
    {
        EventClient other(&global, "client.other");
        other.subscribe(0, "KOVA_INSTANCE_REGISTRY_CHANGED");
        other.onEvent = [&](const Event& e) {
            EXPECT_NE(e.fields.at("INST_NAME").data, "client.other") << "an instance hears nothing of itself";
        };
    }
    EXPECT_EQ(watcher.eventTexts("EVENT"), (std::vector<std::string>{"added", "removed"}));
    EXPECT_EQ(watcher.eventTexts("INST_NAME"), (std::vector<std::string>{"client.other", "client.other"}));
    EXPECT_EQ(watcher.events[0].sInstId, 0u);
    std::vector<std::string> order;
    for (const auto& [name, value] : watcher.events[0].fields) {
        order.push_back(name);
    }
    EXPECT_EQ(order.size(), 3u);
}

TEST(KovaEvents, CountersAndRangesGateEventsAsConfigured) {
    struct Case {
        const char* what;
        Params options;
        std::vector<uint64_t> pcs;
        size_t delivered;
        uint64_t counter;
        bool enabledAfter;
    };
    const uint64_t nearWrap = kNone - 1;
    const Case cases[] = {
        {"plain", {}, {1, 2, 3}, 3, 0, true},
        {"counter sends nothing", [](auto& p) { p.member("counter").putBool(true); }, {1, 2, 3}, 0, 3, true},
        {"nonOverflowTrace sends all",
         [](auto& p) {
             p.member("counter").putBool(true);
             p.member("counterMode").beginObject().member("nonOverflowTrace").putBool(true);
         },
         {1, 2},
         2,
         2,
         true},
        {"overflowTrace sends the wrap",
         [&](auto& p) {
             // Three events take the counter from 2^64 - 2 to 2^64 - 1, 0 and 1. Just the second
             // one wraps, so one event is sent and the counter ends at 1.
             p.member("counter").putBool(true);
             p.member("startVal").putU64(nearWrap);
             p.member("counterMode").beginObject().member("overflowTrace").putBool(true);
         },
         {1, 2, 3},
         1,
         1,
         true},
        {"overflowReload restarts",
         [&](auto& p) {
             // The second event wraps the counter, which puts startVal back in place of 0. Without
             // a trace mode nothing is sent.
             p.member("counter").putBool(true);
             p.member("startVal").putU64(nearWrap);
             p.member("counterMode").beginObject().member("overflowReload").putBool(true);
         },
         {1, 2},
         0,
         nearWrap,
         true},
        {"overflowDisableTrace with overflowTrace",
         [&](auto& p) {
             // The second event wraps to 0, is sent and disables the stream. The third then finds
             // it disabled and is not counted, so the counter stays at 0, where overflowTrace
             // alone went on to 1.
             p.member("counter").putBool(true);
             p.member("startVal").putU64(nearWrap);
             KovaU64JsonObjectWriter mode = p.member("counterMode").beginObject();
             mode.member("overflowDisableTrace").putBool(true);
             mode.member("overflowTrace").putBool(true);
         },
         {1, 2, 3},
         1,
         0,
         false},
    };
    for (const Case& c : cases) {
        KovaGlobalInstance global;
        Producer producer(global);
        EventClient client(&global, "client.c");
        const uint64_t esId = client.subscribe(producer.instance.getInstanceId(), "TICK", c.options);
        for (uint64_t pc : c.pcs) {
            producer.emit(pc, pc * 10);
        }
        EXPECT_EQ(client.events.size(), c.delivered) << c.what;
        // Reads the state from the producer's stream itself, as a case with no delivered events
        // leaves the client nothing to judge by.
        EventStream* stream = producer.events().findStream(esId);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->counter(), c.counter) << c.what;
        EXPECT_EQ(stream->enabled(), c.enabledAfter) << c.what;
    }
}

TEST(KovaEvents, ProxySourcesForwardStreamFunctionsToTheirTarget) {
    KovaGlobalInstance global;
    Producer producer(global);
    EventClient client(&global, "client.c");
    const uint64_t target = producer.instance.getInstanceId();
    KovaRemoteCaller& producerCalls = producer.instance.nonThrowingCaller();
    // The producer makes the request, so its own TICK becomes the target that instance 0 offers
    // under the same name. A second registration of that name is refused, and so is one for a
    // source that the producer does not have.
    ASSERT_EQ(producerCalls.event_registerProxyEventSource(0, "TICK", kNone), 0);
    EXPECT_EQ(producerCalls.event_registerProxyEventSource(0, "TICK", kNone), E_event_source_already_registered);
    EXPECT_EQ(producerCalls.event_registerProxyEventSource(0, "NOT_THERE", kNone), E_unknown_event_source);

    // Subscribes at instance 0 and not at the producer. The options have to travel along to the
    // target, which the check on isCounter shows.
    const uint64_t esId = client.subscribe(0, "TICK", [](KovaU64JsonObjectWriter& p) {
        p.member("counter").putBool(true);
        p.member("counterMode").beginObject().member("nonOverflowTrace").putBool(true);
    });
    EventStream* targetStream = producer.events().findStream(esId);
    ASSERT_NE(targetStream, nullptr) << "the target's stream has the proxy stream's esId";
    EXPECT_TRUE(targetStream->isCounter());
    producer.emit(1, 10);
    producer.emit(2, 20);
    ASSERT_EQ(client.events.size(), 2u);
    EXPECT_EQ(client.events[0].sInstId, 0u) << "the events look as if the proxy sent them";

    KovaRemoteCaller& calls = client.instance.nonThrowingCaller();
    uint64_t counter = 0;
    EXPECT_EQ(calls.eventStream_getCounter(0, esId, counter), 0);
    EXPECT_EQ(counter, 2u);
    EXPECT_EQ(calls.eventStream_disable(0, esId), 0);
    EXPECT_FALSE(targetStream->enabled());
    EXPECT_EQ(calls.eventStream_enable(0, esId), 0);
    EXPECT_TRUE(targetStream->enabled());
    // A range is low, high and mask: a pc passes when its masked value lies in 0 to 1. So pc 1
    // becomes the third event delivered and pc 5 is dropped.
    EXPECT_EQ(calls.eventStream_setTraceRanges(0, esId, {0, 1, kNone}, ":pc"), 0);
    producer.emit(1, 10);
    producer.emit(5, 50);
    EXPECT_EQ(client.events.size(), 3u) << "the ranges were set at the target";
    KovaValueMap atProxy;
    KovaValueMap atTarget;
    // Asks through the proxy and at the target itself: the code and the state must agree, and so
    // must the error for an unknown action below.
    EXPECT_EQ(calls.eventStream_getState(0, esId, atProxy), calls.eventStream_getState(target, esId, atTarget));
    EXPECT_EQ(atProxy, atTarget);
    EXPECT_EQ(calls.eventStream_action(0, esId, "no_such_action", kNone),
              calls.eventStream_action(target, esId, "no_such_action", kNone));

    // The target's stream goes behind the proxy's back: destroying the proxy stream answers the target's error
    // and keeps the local stream, and unregistering the source still deletes it.
    ASSERT_EQ(calls.eventStream_destroy(target, esId), 0);
    // Built by hand and not through the caller's eventStream_destroy, so that the error message
    // can be read from the request afterwards.
    KovaRequest destroy;
    destroy.begin("eventStream_destroy", 0).params().member("esId").putU64(esId);
    EXPECT_EQ(calls.call(destroy), E_unknown_event_stream_id);
    EXPECT_EQ(destroy.errorMessage().rfind("KovaErrorExceptionRequest(errorCode=E_unknown_event_stream_id", 0), 0u)
        << destroy.errorMessage();
    EXPECT_NE(global.instance().getBuilder().getInstanceEvent()->findStream(esId), nullptr);
    Answer unregistered = call(producer.instance, 0, "event_unregisterProxyEventSource",
                               [](KovaU64JsonObjectWriter& p) { p.member("name").putString("TICK"); });
    // The target's error is reported although the local stream and the source have been deleted,
    // so a caller must not take this code to mean that nothing was done.
    EXPECT_EQ(unregistered.code, E_unknown_event_stream_id);
    EXPECT_EQ(global.instance().getBuilder().getInstanceEvent()->findStream(esId), nullptr);
    EXPECT_EQ(producerCalls.event_registerProxyEventSource(0, "TICK", kNone), 0) << "the source was deleted";
}

TEST(KovaEvents, RangesPassOrDropByAspect) {
    KovaGlobalInstance global;
    Producer producer(global);
    EventClient client(&global, "client.c");
    const uint64_t target = producer.instance.getInstanceId();
    const uint64_t pcStream = client.subscribe(target, "TICK");
    const uint64_t valueStream = client.subscribe(target, "TICK");
    auto setRanges = [&](uint64_t esId, const char* aspect, std::vector<uint64_t> ranges) {
        return call(client.instance, target, "eventStream_setTraceRanges",
                    [&](KovaU64JsonObjectWriter& p) {
                        p.member("esId").putU64(esId);
                        p.member("aspect").putString(aspect);
                        p.member("ranges").putU64Array(ranges);
                    })
            .code;
    };
    EXPECT_EQ(setRanges(pcStream, ":pc", {256, 511, kNone}), 0);
    // Low and high are both 32 and the mask is 48. The value is masked before it is compared, so
    // 0x2F & 48 = 32 passes, while 16 & 48 = 16 is dropped.
    EXPECT_EQ(setRanges(valueStream, "VALUE", {32, 32, 48}), 0);
    // Four numbers do not make whole groups of three. The two refused calls leave the ranges set
    // before in force, as the events below show.
    EXPECT_EQ(setRanges(valueStream, "VALUE", {1, 2, 3, 4}), E_not_supported_for_event_source);
    EXPECT_EQ(setRanges(valueStream, "NOFIELD", {1, 2, 3}), E_not_supported_for_event_source);
    for (auto [pc, value] : std::vector<std::pair<uint64_t, uint64_t>>{{300, 32}, {600, 16}, {kNone, 0x2F}}) {
        producer.emit(pc, value);
    }
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    for (const Event& e : client.events) {
        seen.emplace_back(e.esId, e.fields.at("PC").number);
    }
    // pc 300 passes the pc range and pc 600 does not; an unknown pc is not gated. Values 32 and 0x2F have bit 5
    // set and bit 4 clear, 16 does not.
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, uint64_t>>{
                        {pcStream, 300}, {valueStream, 300}, {pcStream, kNone}, {valueStream, kNone}}));
    EXPECT_EQ(setRanges(pcStream, ":pc", {}), 0);
    client.events.clear();
    // pc 600 now passes at the first stream. The value stream still has its range, and 0 & 48 is
    // not 32, so one event comes and not two.
    producer.emit(600, 0);
    EXPECT_EQ(client.events.size(), 1u) << "an empty range list switches gating off";
}

TEST(KovaEvents, ACallbackThatDestroysItsStreamAndEmitsAgainLosesNoOtherEvent) {
    KovaGlobalInstance global;
    Producer producer(global);
    EventClient first(&global, "client.first");
    EventClient second(&global, "client.second");
    const uint64_t target = producer.instance.getInstanceId();
    // Subscribes first, so that its callback runs while the same event has yet to go to second.
    // syncEc makes the callback part of emit.
    const uint64_t firstStream = first.subscribe(target, "TICK", [](auto& p) { p.member("syncEc").putBool(true); });
    second.subscribe(target, "TICK");
    bool reentered = false;
    first.onEvent = [&](const Event&) {
        call(first.instance, target, "eventStream_destroy",
             [&](KovaU64JsonObjectWriter& p) { p.member("esId").putU64(firstStream); });
        // Emits once more from inside the callback, after asking for its own stream to be
        // destroyed. The flag bounds the recursion should that stream still receive events.
        if (!reentered) {
            reentered = true;
            producer.emit(2, 0);
        }
    };
    // The event with pc 1 reaches first, which destroys its stream and emits pc 2; that one goes
    // to second alone. Then the outer emission goes on and brings pc 1 to second. The walk over
    // the streams has to bear both the removal and the nested event.
    producer.emit(1, 0);
    EXPECT_EQ(first.events.size(), 1u);
    std::vector<uint64_t> pcs;
    for (const Event& e : second.events) {
        pcs.push_back(e.fields.at("PC").number);
    }
    // The event raised inside the synchronous callback reaches the second client first.
    EXPECT_EQ(pcs, (std::vector<uint64_t>{2, 1}));
    EXPECT_EQ(producer.events().findStream(firstStream), nullptr);
}

TEST(KovaEvents, AllocatesStreamIdsFromTheFreeListAndMinEsId) {
    KovaGlobalInstance global;
    Producer producer(global);
    EventClient client(&global, "client.c");
    const uint64_t target = producer.instance.getInstanceId();
    auto withMin = [](uint64_t min) { return [min](KovaU64JsonObjectWriter& p) { p.member("minEsId").putU64(min); }; };
    EXPECT_EQ(client.subscribe(target, "TICK"), 0u);
    EXPECT_EQ(client.subscribe(target, "TICK"), 1u);
    // minEsId is a lower bound. Ids 0 and 1 are taken, so 5 leaves 2, 3 and 4 free; the next call
    // without a bound gets 2, the lowest, and a bound of 4 gets 4. That leaves 3 free.
    EXPECT_EQ(client.subscribe(target, "TICK", withMin(5)), 5u);
    EXPECT_EQ(client.subscribe(target, "TICK"), 2u);
    EXPECT_EQ(client.subscribe(target, "TICK", withMin(4)), 4u);
    EXPECT_THROW(client.subscribe(target, "TICK", withMin(1ULL << 40)), KovaErrorException);
    try {
        client.subscribe(target, "UNSERVED");
        FAIL();
    } catch (const KovaErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_not_implemented);
        EXPECT_EQ(e.getMessage(), "Failed to create the event stream (event source UNSERVED)");
    }
    try {
        client.subscribe(target, "TICK", {}, "EC_upper");
        FAIL();
    } catch (const KovaErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_unsupported_argument_value);
    }
    // Stream 0 was created without the counter option. That other streams of TICK can count does
    // not make this one a counter.
    EXPECT_EQ(call(client.instance, target, "eventStream_getCounter",
                   [](KovaU64JsonObjectWriter& p) { p.member("esId").putU64(0); })
                  .message,
              "Not a counter (event source TICK)");
    // 3 is the lowest free id, the next to be given out without a bound. That it is unknown shows
    // that the failed subscriptions above left no stream there.
    EXPECT_EQ(call(client.instance, target, "eventStream_enable",
                   [](KovaU64JsonObjectWriter& p) { p.member("esId").putU64(3); })
                  .code,
              E_unknown_event_stream_id);
}

TEST(KovaEvents, RefusesAFieldListThatIsNoStringArray) {
    KovaGlobalInstance global;
    Producer producer(global);
    EventClient client(&global, "client.c");
    ASSERT_EQ(producer.instance.nonThrowingCaller().event_registerProxyEventSource(0, "TICK", kNone), 0);
    // At the source itself and at its proxy on the global instance.
    for (uint64_t target : {producer.instance.getInstanceId(), uint64_t{0}}) {
        EventSourceInfo tick;
        ASSERT_EQ(client.instance.nonThrowingCaller().event_getEventSource(target, tick, "TICK"), 0);
        Answer answer = call(client.instance, target, "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
            p.member("evSrcId").putU64(tick.evSrcId);
            p.member("ecInstId").putU64(client.instance.getInstanceId());
            // A number where an array of strings belongs. The source and the receiving instance
            // are valid, so the error has to come from this member.
            p.member("fields").putU64(7);
        });
        EXPECT_EQ(answer.code, E_argument_type_mismatch) << target << " " << answer.message;
    }
    EXPECT_EQ(producer.events().streamCount(), 0u);
}

TEST(KovaEvents, CreatesRemoteStreamsWithOnlyTheMembersThatDifferFromTheirDefaults) {
    KovaGlobalInstance global;
    KovaInstance client(&global, "client.c", 2);
    KovaInstance target(&global, "component.target", 2);
    std::vector<std::string> sent;
    target.decoder().registerFunction(
        "eventStream_create",
        [&](KovaReceivedRequest& r) {
            sent.clear();
            KovaU64JsonObjectReader& params = r.params();
            // Goes back to the first member, so that the list is complete whatever has been read
            // before.
            params.rewind();
            std::string name;
            KovaValue value;
            while (params.nextMember(name, value)) {
                sent.push_back(name);
            }
            r.beginResult().putU64(3);
            target.decoder().answer(r);
        },
        "{description:'Records its arguments.',args:{},retval:{type:'NumberU64'}}");
    uint64_t esId = kNone;
    // evSrcId is 0 here and is sent all the same, while startVal, also 0, is left out: only the
    // latter has a default to match.
    ASSERT_EQ(client.nonThrowingCaller().eventStream_create(target.getInstanceId(), esId, 0, 5, nullptr, "", false, 0,
                                                            nullptr, false, false, false, nullptr, 0, false),
              0);
    EXPECT_EQ(esId, 3u);
    EXPECT_EQ(sent, (std::vector<std::string>{"instId", "evSrcId", "ecInstId"}));
    const std::vector<std::string> fields{"PC"};
    ASSERT_EQ(client.nonThrowingCaller().eventStream_create(target.getInstanceId(), esId, 0, 5, &fields, "ec_x", true,
                                                            2, nullptr, false, true, true, nullptr, 9, true),
              0);
    EXPECT_EQ(sent, (std::vector<std::string>{"instId", "evSrcId", "ecInstId", "fields", "ecFunc", "counter",
                                              "startVal", "syncEc", "minEsId", "isProxy"}));
}

TEST(KovaEvents, StreamsOfADepartedClientDisappear) {
    KovaGlobalInstance global;
    Producer producer(global);
    const uint64_t target = producer.instance.getInstanceId();
    {
        // The streams are not destroyed by request; the end of client at the closing brace is what
        // has to remove them.
        EventClient client(&global, "client.c");
        client.subscribe(target, "TICK");
        client.subscribe(target, "TICK");
        EXPECT_EQ(producer.events().streamCount(), 2u);
    }
    EXPECT_EQ(producer.events().streamCount(), 0u);
    EventClient next(&global, "client.c");
    producer.emit(1, 1);
    EXPECT_TRUE(next.events.empty()) << "a newcomer with the same id inherits no stream";
}

TEST(KovaEvents, ListsSourcesAndHidesWhatIsHiddenOrDeleted) {
    KovaGlobalInstance global;
    Producer producer(global);
    // The second argument hides the source: the list leaves it out, while the lookup by name below
    // still finds it.
    producer.events().addEventSource("SECRET", true);
    EventClient client(&global, "client.c");
    const uint64_t target = producer.instance.getInstanceId();
    auto listed = [&] {
        std::vector<std::string> names;
        Answer answer = call(client.instance, target, "event_getEventSources");
        KovaU64JsonReader reader(answer.result);
        KovaU64JsonArrayReader array = reader.openArray();
        for (uint64_t i = 0; i < array.count(); ++i) {
            KovaU64JsonObjectReader source = array.reader().openObject();
            names.push_back(source.readStringMember(KovaU64JsonStringConstant("name")));
        }
        return names;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"TICK", "UNSERVED"}));
    auto lookup = [&](const char* name) {
        return call(client.instance, target, "event_getEventSource",
                    [&](KovaU64JsonObjectWriter& p) { p.member("name").putString(name); });
    };
    EXPECT_EQ(lookup("SECRET").code, 0);
    // Gives the source a live stream, so that deleting it has to take the stream along.
    client.subscribe(target, "TICK");
    producer.events().deleteEventSource("TICK");
    EXPECT_EQ(producer.events().streamCount(), 0u);
    EXPECT_EQ(listed(), std::vector<std::string>{"UNSERVED"});
    EXPECT_EQ(lookup("TICK").message, "event_getEventSource(TICK): Unknown event source");
}

}  // namespace
}  // namespace kova::r0main::test
