#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using TQX::v1::EventClass;
using TQX::v1::TraceStatus;

constexpr uint32_t kUint = 0;
constexpr uint32_t kInt = 1;
constexpr uint32_t kString = 5;

template <class T>
T readAt(const uint8_t* record, uint64_t offset) {
    T value{};
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// A source of a message text, as the checkpoint participant declares it.
struct MessageSource : hx::EventSource<const char*> {
    MessageSource() {
        setName("CHECKPOINT_MESSAGE");
        addField("message", "Message contents.", kString, 0, 1024);
    }
};

TEST(EventRecord, StringFieldLayoutAndCut) {
    MessageSource source;
    EventClass* cls = source.EventClassForMask(1);
    EXPECT_EQ(cls, source.EventClassForMask(1));
    EXPECT_EQ(cls->RecordSize(), 1028u);
    EXPECT_EQ(cls->ClassFieldOffset(0), 4u);
    EXPECT_EQ(cls->ClassFieldCount(), 1u);
    EXPECT_EQ(cls->ClassFieldPosition("message"), 0);
    EXPECT_EQ(cls->ClassFieldPosition("nothing"), -1);

    std::vector<std::string> seen;
    auto collect = [](void* user, EventClass* c, const uint8_t* record) {
        auto length = readAt<uint16_t>(record, c->ClassFieldOffset(0) - 2);
        EXPECT_EQ(readAt<uint16_t>(record, 0), c->ClassId());
        const char* text = reinterpret_cast<const char*>(record + c->ClassFieldOffset(0));
        EXPECT_EQ(text[length - 1], '\0');
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(text) + "/" + std::to_string(length));
    };
    ASSERT_EQ(cls->AddCallback(collect, &seen), TraceStatus::Ok);
    source.emit("hello");
    source.emit(nullptr);
    const std::string longText(2000, 'x');
    source.emit(longText.c_str());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "hello/6");
    EXPECT_EQ(seen[1], "/1");
    EXPECT_EQ(seen[2], std::string(1023, 'x') + "/1024");
}

TEST(EventRecord, ClassesOfMasks) {
    hx::EventSource<uint8_t, int8_t, uint32_t> source("s", "d");
    source.addField("a", "", kUint, 4);  // takes an 8-bit value
    source.addField("b", "", kInt, 16);  // a signed value extended by its sign
    source.addField("c", "", kUint, 2);  // a wider value cut
    EventClass* none = source.EventClassForMask(0);
    EventClass* odd = source.EventClassForMask(0b101 | 0x80000000u);
    EXPECT_EQ(odd->ClassId(), none->ClassId() + 1);
    EXPECT_EQ(none->RecordSize(), 2u);
    EXPECT_EQ(none->ClassFieldCount(), 0u);
    EXPECT_EQ(odd->ClassFieldCount(), 2u);  // the bit without a field selects nothing
    EXPECT_EQ(odd->RecordSize(), 2u + 4 + 2);
    EXPECT_EQ(odd->ClassFieldPosition("c"), 1);
    EXPECT_EQ(odd->ClassFieldPosition("b"), -1);
    EXPECT_EQ(odd->ClassFieldAt(2), nullptr);
    EXPECT_EQ(odd->ClassFieldOffset(2), 0u);

    struct Seen {
        std::vector<uint8_t> all, odd;
    } seen;
    EventClass* all = source.EventClassForMask(7);
    all->AddCallback([](void* user, EventClass* c,
                        const uint8_t* r) { static_cast<Seen*>(user)->all.assign(r, r + c->RecordSize()); },
                     &seen);
    odd->AddCallback([](void* user, EventClass* c,
                        const uint8_t* r) { static_cast<Seen*>(user)->odd.assign(r, r + c->RecordSize()); },
                     &seen);
    source.emit(0xAB, -1, 0x12345678);
    ASSERT_EQ(seen.all.size(), 2u + 4 + 16 + 2);
    EXPECT_EQ(readAt<uint32_t>(seen.all.data(), 2), 0xABu);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(seen.all[6 + k], 0xFF) << k;
    }
    EXPECT_EQ(readAt<uint16_t>(seen.all.data(), 22), 0x5678u);
    ASSERT_EQ(seen.odd.size(), 8u);
    EXPECT_EQ(readAt<uint32_t>(seen.odd.data(), 2), 0xABu);
    EXPECT_EQ(readAt<uint16_t>(seen.odd.data(), 6), 0x5678u);
}

TEST(EventRecord, FieldLimitsAndLateFields) {
    hx::EventSourceBase source("s", "");
    source.addField("var", "", kString, 0, 0);
    source.addField("fixed", "", kUint, 8, 2);
    EXPECT_EQ(source.field(0)->maxSize(), 1024u);
    EXPECT_EQ(source.field(1)->maxSize(), 8u);
    for (int k = 2; k < 34; ++k) {
        source.addField("f" + std::to_string(k), "", kUint, 1);
    }
    EventClass* cls = source.EventClassForMask(0xFFFFFFFF);
    EXPECT_EQ(cls->ClassFieldCount(), 32u);
    EXPECT_EQ(cls->ClassFieldPosition("f32"), -1);  // beyond the mask
    EXPECT_EQ(cls->ClassFieldPosition("f31"), 31);
    EXPECT_EQ(source.FieldAt(34), nullptr);
    EXPECT_STREQ(source.FieldByName("f33")->FieldName(), "f33");
}

TEST(EventRecord, FieldAddedLaterStaysOutOfExistingClasses) {
    hx::EventSource<uint32_t, const char*> source("s", "");
    source.addField("a", "", kUint, 4);
    EventClass* early = source.EventClassForMask(3);
    source.addField("text", "", kString, 0, 100);
    EventClass* late = source.EventClassForMask(1 | 2 | 4);
    EXPECT_EQ(early->RecordSize(), 6u);
    EXPECT_EQ(late->RecordSize(), 6u + 102);
    std::string text;
    late->AddCallback(
        [](void* user, EventClass* c, const uint8_t* r) {
            *static_cast<std::string*>(user) = reinterpret_cast<const char*>(r + c->ClassFieldOffset(1));
        },
        &text);
    early->AddCallback([](void*, EventClass*, const uint8_t*) {}, nullptr);
    source.emit(7, "grown");
    EXPECT_EQ(text, "grown");
}

// Callbacks that change the registrations of their own class while it dispatches.
struct Listener {
    hx::EventSource<uint32_t>* source = nullptr;
    EventClass* cls = nullptr;
    std::vector<uint32_t> values;
    std::function<void(Listener&, uint32_t)> action;

    static void call(void* user, EventClass* c, const uint8_t* record) {
        auto& self = *static_cast<Listener*>(user);
        const auto value = readAt<uint32_t>(record, c->ClassFieldOffset(0));
        self.values.push_back(value);
        if (self.action) {
            self.action(self, value);
        }
        // The record is still this event's, whatever the action did.
        EXPECT_EQ(readAt<uint32_t>(record, c->ClassFieldOffset(0)), value);
    }
};

struct ReentranceTest : ::testing::Test {
    hx::EventSource<uint32_t> source{"s", ""};
    EventClass* cls = nullptr;
    Listener listeners[4];

    void SetUp() override {
        source.addField("v", "", kUint, 4);
        cls = source.EventClassForMask(1);
        for (auto& listener : listeners) {
            listener.source = &source;
            listener.cls = cls;
            ASSERT_EQ(cls->AddCallback(Listener::call, &listener), TraceStatus::Ok);
        }
    }
};

TEST_F(ReentranceTest, RemovalsDuringDispatch) {
    listeners[0].action = [this](Listener& self, uint32_t) {
        EXPECT_EQ(cls->RemoveCallback(Listener::call, &self), TraceStatus::Ok);
        EXPECT_EQ(cls->RemoveCallback(Listener::call, &listeners[2]), TraceStatus::Ok);
        EXPECT_EQ(cls->RemoveCallback(Listener::call, &listeners[2]), TraceStatus::NotFound);
    };
    source.emit(1);
    source.emit(2);
    EXPECT_EQ(listeners[0].values, std::vector<uint32_t>{1});
    EXPECT_EQ(listeners[1].values, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(listeners[2].values.empty());
    EXPECT_EQ(listeners[3].values, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ReentranceTest, NestedEmissionAndAdditions) {
    Listener added;
    listeners[1].action = [this, &added](Listener& self, uint32_t value) {
        if (value == 1) {
            self.source->emit(100);  // nested: every listener sees 100 before the outer event goes on
            cls->AddCallback(Listener::call, &added);
        }
    };
    source.emit(1);
    source.emit(2);
    EXPECT_EQ(listeners[0].values, (std::vector<uint32_t>{1, 100, 2}));
    EXPECT_EQ(listeners[1].values, (std::vector<uint32_t>{1, 100, 2}));
    EXPECT_EQ(listeners[2].values, (std::vector<uint32_t>{100, 1, 2}));
    EXPECT_EQ(listeners[3].values, (std::vector<uint32_t>{100, 1, 2}));
    // Added during the first event: not called by it, nor by the nested one that was already running.
    EXPECT_EQ(added.values, std::vector<uint32_t>{2});
}

TEST_F(ReentranceTest, ClearDuringDispatch) {
    listeners[1].action = [this](Listener&, uint32_t) { source.ClearRegistrations(); };
    source.emit(1);
    source.emit(2);  // the enabled flag stays set; there is nobody to call
    EXPECT_EQ(listeners[0].values, std::vector<uint32_t>{1});
    EXPECT_EQ(listeners[1].values, std::vector<uint32_t>{1});
    EXPECT_TRUE(listeners[2].values.empty());
    EXPECT_EQ(cls->AddCallback(Listener::call, &listeners[3]), TraceStatus::Ok);
    source.emit(3);
    EXPECT_EQ(listeners[3].values, std::vector<uint32_t>{3});
}

struct FlagWatch : hx::FlagObserver {
    std::vector<bool> changes;
    bool destroyed = false;
    void flagChanged(bool value) override { changes.push_back(value); }
    void flagDestroyed() override { destroyed = true; }
};

struct Watcher : hx::EventCounter {
    std::vector<uint32_t> reached;
    void counterReached(uint32_t count) override { reached.push_back(count); }
};

TEST(EventCounters, CountersFlagsAndWatchers) {
    FlagWatch observer;
    bool mirrored = true;
    Watcher watcher;
    {
        hx::EventSource<> source("tick", "");
        source.enabledFlag().addObserver(&observer);
        source.addMirroredFlag(&mirrored);
        EXPECT_FALSE(mirrored);
        uint32_t c32 = 0;
        uint64_t c64 = 0;
        EXPECT_EQ(source.RemoveCounter32(&c32), TraceStatus::NotFound);
        source.AddCounter32(&c32);
        source.AddCounter32(&c32);
        source.AddCounter64(&c64);
        EXPECT_TRUE(mirrored);
        source.emit();
        EXPECT_EQ(c32, 2u);
        EXPECT_EQ(c64, 1u);
        EXPECT_EQ(source.RemoveCounter32(&c32), TraceStatus::Ok);
        EXPECT_EQ(source.RemoveCounter32(&c32), TraceStatus::Ok);
        EXPECT_EQ(source.RemoveCounter64(&c64), TraceStatus::Ok);
        EXPECT_FALSE(mirrored);
        source.emit();  // nobody listens: not counted
        EXPECT_EQ(source.eventCounter().count(), 1u);

        // A watcher that reaches 0 after three more events.
        watcher.setStart(4);
        source.addCounterWatcher(&watcher);
        source.setNextTrigger(4);
        for (int k = 0; k < 5; ++k) {
            source.emit();
        }
        EXPECT_EQ(watcher.reached, std::vector<uint32_t>{4});
        EXPECT_EQ(watcher.value(), source.eventCounter().count() - 4);
        source.ClearRegistrations();
        EXPECT_EQ(watcher.value(), watcher.count());
    }
    EXPECT_EQ(observer.changes, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(observer.destroyed);
}

TEST(EventCounters, LockedRegistrationIsRefused) {
    struct Locked : hx::EventSource<> {
        Locked() : hx::EventSource<>("locked", "") { lockRegistration(true); }
    } source;
    EventClass* cls = source.EventClassForMask(0);
    auto noop = [](void*, EventClass*, const uint8_t*) {};
    EXPECT_EQ(cls->AddCallback(noop, nullptr), TraceStatus::Refused);
    EXPECT_EQ(cls->RemoveCallback(noop, nullptr), TraceStatus::Refused);
    EXPECT_EQ(cls->SourceRequest(noop, nullptr), TraceStatus::Refused);
    EXPECT_EQ(source.SourceIndex(), TQX::v1::TraceSource::kNoIndex);
}

}  // namespace
