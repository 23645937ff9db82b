/*
 * Tests event buffers from request to callback: a producer collects events of its source TICK and
 * sends them in batches to the function ebc_test of a client. Each buffer creates a stream that
 * joins the shared set; emit() writes one event into the set, and the buffer's mode and size
 * decide when a delivery leaves. The callback appends each delivery to a list that the tests
 * compare. The tests also watch bufferCount() and the set, because a buffer and its streams have
 * to disappear together.
 */
#include <gtest/gtest.h>

#include "KovaTestClient.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main::test {
namespace {

// What one buffer callback carried.
struct Delivery {
    std::string reason;
    std::vector<uint64_t> values;
};

// The fixture owns both ends, so a test can drive the producer with emit() and see at once what
// the client received.
class Buffers : public ::testing::Test {
protected:
    Buffers() {
        KovaInstanceEvent& events = producer.getBuilder().createInstanceEvent();
        EventSourceEntry& tick = events.addEventSource("TICK");
        tick.info.addField("VALUE", "uint", 8, "");
        // Runs for each stream that a buffer asks for. The new stream gets the fixture's set,
        // which is how emit() reaches it.
        tick.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                   const std::vector<std::string>&) {
            stream = std::make_unique<KovaEventStream>(&set);
            return 0;
        };
        client.decoder().registerFunction(
            "ebc_test",
            [this](KovaReceivedRequest& request) {
                Delivery delivery;
                request.getArg(KovaU64JsonStringConstant("reason"), delivery.reason);
                KovaValue events;
                request.getArg(KovaU64JsonStringConstant("events"), events);
                KovaU64JsonReader reader(events);
                KovaU64JsonArrayReader array = reader.openArray();
                for (uint64_t i = 0; i < array.count(); ++i) {
                    // Each openObject() takes the next event from the array, so it has to run
                    // exactly once per turn.
                    KovaU64JsonObjectReader event = array.reader().openObject();
                    KovaValueMap fields;
                    bool present = false;
                    event.readValueMapMemberOrDefault(KovaU64JsonStringConstant("fields"), fields, present, {});
                    delivery.values.push_back(fields["VALUE"].number);
                }
                deliveries.push_back(delivery);
                // The delivery is stored before the hook runs, so it is counted even when the hook
                // destroys the buffer that is sending it.
                if (onDelivery) {
                    onDelivery();
                }
                // Closes the request without sending a response.
                client.decoder().markAnswered(request);
            },
            "{description:'Receives buffers.',args:{},retval:{type:'Null'}}");
    }

    void emit(uint64_t value) {
        set.beginEvent(value, ~uint64_t{0});
        set.addU64Field("VALUE", value);
        set.endEvent();
    }

    // Without the streams argument the buffer gets one stream, for TICK of this producer. A test
    // passes its own JSON to ask for something else, such as an entry that cannot work.
    Answer create(const char* mode, uint64_t bytes, const std::string& streams = "") {
        const std::string infos =
            streams.empty() ? "[{sInstId:" + std::to_string(producer.getInstanceId()) + ",evSrcName:'TICK'}]" : streams;
        const KovaValue value = jsonToKovaValue(infos);
        return call(client, producer.getInstanceId(), "eventBuffer_create", [&](KovaU64JsonObjectWriter& p) {
            p.member("eventStreamInfos").putValue(value);
            p.member("mode").putString(mode);
            p.member("bufferSize").putU64(bytes);
            p.member("ebcFunc").putString("ebc_test");
        });
    }

    Answer flush(uint64_t id) {
        return call(client, producer.getInstanceId(), "eventBuffer_flush",
                    [&](KovaU64JsonObjectWriter& p) { p.member("evBufId").putU64(id); });
    }

    // The words that one event of this producer takes in a buffer.
    static uint64_t eventWords() {
        KovaU64JsonWriter fields;
        fields.beginObject().member("VALUE").putU64(1);
        KovaU64JsonWriter event;
        {
            // The object writer goes out of scope before size() is read, so the finished object is
            // measured. The mode test relies on its events, with values from 1 to 10, taking as
            // many words as this sample.
            KovaU64JsonObjectWriter object = event.beginObject();
            object.member("fields").putWords(fields.data(), fields.size());
            object.member("time").putU64(1);
            object.member("esInfoId").putU64(0);
        }
        return event.size();
    }

    // Declared before the instances so that it is destroyed after them: the streams made for the
    // producer's buffers hold its address.
    KovaEventStreamSet set;
    KovaGlobalInstance global;
    KovaInstance producer{&global, "component.producer", 2};
    KovaInstance client{&global, "client.buffers", 2};
    std::vector<Delivery> deliveries;
    std::function<void()> onDelivery;
};

TEST_F(Buffers, TheThreeModesDeliverWhatTheModelPredicts) {
    const uint64_t e = eventWords();
    // A size of 3 events and one word: "send" leaves with the fourth event, "drop" keeps the first four, and
    // "overwrite" keeps the newest four, which take more than the size while three would not.
    const uint64_t bytes = 8 * (3 * e + 1);
    struct Case {
        const char* mode;
        std::vector<Delivery> expected;
    };
    // Ten events go into each buffer. "send" delivers after the fourth and the eighth and leaves
    // two for the flush; "drop" loses 5 to 10; "overwrite" loses 1 to 6.
    const Case cases[] = {
        {"send", {{"send", {1, 2, 3, 4}}, {"send", {5, 6, 7, 8}}, {"flush", {9, 10}}}},
        {"drop", {{"flush", {1, 2, 3, 4}}}},
        {"overwrite", {{"flush", {7, 8, 9, 10}}}},
    };
    for (const Case& c : cases) {
        deliveries.clear();
        Answer created = create(c.mode, bytes);
        ASSERT_EQ(created.code, 0) << c.mode << ": " << created.message;
        KovaU64JsonReader reader(created.result);
        const uint64_t id = reader.openObject().readU64Member(KovaU64JsonStringConstant("evBufId"));
        for (uint64_t v = 1; v <= 10; ++v) {
            emit(v);
        }
        // The flush brings out what is still held, so it must come before the deliveries are
        // counted.
        ASSERT_EQ(flush(id).code, 0);
        ASSERT_EQ(deliveries.size(), c.expected.size()) << c.mode;
        for (size_t i = 0; i < deliveries.size(); ++i) {
            EXPECT_EQ(deliveries[i].reason, c.expected[i].reason) << c.mode << " " << i;
            EXPECT_EQ(deliveries[i].values, c.expected[i].values) << c.mode << " " << i;
        }
        // Without this the buffer of one mode would go on receiving the events meant for the next.
        EXPECT_EQ(call(client, producer.getInstanceId(), "eventBuffer_destroy",
                       [&](KovaU64JsonObjectWriter& p) { p.member("evBufId").putU64(id); })
                      .code,
                  0);
        EXPECT_TRUE(set.empty()) << "destroying the buffer destroys its streams";
    }
    deliveries.clear();
    ASSERT_EQ(create("send", 0).code, 0);
    emit(1);
    emit(2);
    EXPECT_EQ(deliveries.size(), 2u) << "a buffer of size 0 sends every event at once";
}

TEST_F(Buffers, RefusesBadRequestsAndLeavesNothingBehind) {
    EXPECT_EQ(create("fifo", 64).code, E_unsupported_mode);
    // The first entry is valid and the second has neither id nor name. The request must fail as a
    // whole, and the checks below show that the first entry leaves no buffer and no stream.
    Answer noSource = create("send", 64,
                             "[{sInstId:" + std::to_string(producer.getInstanceId()) +
                                 ",evSrcName:'TICK'},{sInstId:" + std::to_string(producer.getInstanceId()) + "}]");
    EXPECT_EQ(noSource.code, E_unknown_event_source_id);
    EXPECT_EQ(noSource.message, "Need either event source id or name");
    KovaInstanceEvent& events = *producer.getBuilder().getInstanceEvent();
    EXPECT_EQ(events.bufferCount(), 0u);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(flush(0).code, E_unknown_event_buffer_id);
    // Adding 7 to this size in 64 bits would give 6, and dividing by 8 would then make it a buffer
    // of 0 words.
    EXPECT_EQ(create("send", 18446744073709551615ULL).code, 0) << "the size is rounded up without wrapping";
}

TEST_F(Buffers, ABufferDestroyedDuringItsOwnSendAndTheBuffersOfADepartedClientGo) {
    Answer created = create("send", 0);
    ASSERT_EQ(created.code, 0);
    KovaInstanceEvent& events = *producer.getBuilder().getInstanceEvent();
    // The size of 0 makes emit() send at once, so this hook destroys buffer 0 while that buffer's
    // own send is still running. The second event then finds no buffer, which leaves one delivery.
    onDelivery = [&] {
        call(client, producer.getInstanceId(), "eventBuffer_destroy",
             [](KovaU64JsonObjectWriter& p) { p.member("evBufId").putU64(0); });
    };
    emit(1);
    emit(2);
    EXPECT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(events.bufferCount(), 0u);
    onDelivery = nullptr;
    {
        // The inner scope ends this client while its buffer still exists; the producer must then
        // drop the buffer and its stream without being asked.
        KovaInstance other(&global, "client.other", 2);
        const KovaValue infos =
            jsonToKovaValue("[{sInstId:" + std::to_string(producer.getInstanceId()) + ",evSrcName:'TICK'}]");
        // Mode, size and callback name are left out, and the request succeeds without them.
        ASSERT_EQ(call(other, producer.getInstanceId(), "eventBuffer_create",
                       [&](KovaU64JsonObjectWriter& p) { p.member("eventStreamInfos").putValue(infos); })
                      .code,
                  0);
        EXPECT_EQ(events.bufferCount(), 1u);
    }
    EXPECT_EQ(events.bufferCount(), 0u);
    EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace kova::r0main::test
