#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/OstreamBypassTraceConsumer.h"

namespace {

constexpr uint32_t kUint = 0;
constexpr uint32_t kInt = 1;
constexpr uint32_t kEnum = 3;
constexpr uint32_t kString = 5;

struct ConsumerTest : ::testing::Test {
    std::ostringstream out;

    std::unique_ptr<kr::OstreamBypassTraceConsumer> make(uint32_t format, bool detach = true) {
        kr::BypassConsumerSettings settings;
        settings.format = format;
        settings.detachOnDestroy = detach;
        return kr::OstreamBypassTraceConsumer::create(&out, settings);
    }
};

TEST_F(ConsumerTest, PlainLines) {
    auto consumer = make(0);
    hx::ComponentTrace container("core", "1.0", nullptr, "cluster.cpu0");
    hx::EventSource<> start("CHECKPOINT_SAVE_START", "");
    hx::EventSource<const char*> message("CHECKPOINT_MESSAGE", "");
    message.addField("message", "Message contents.", kString, 0, 1024);
    hx::EventSource<int8_t, hx::ByteArray, uint8_t, bool> values("values", "");
    values.addField("s", "", kInt, 1);
    values.addField("data", "", kUint, 0, 16);
    values.addField("u", "", kUint, 1);
    values.addField("b", "", 2, 1);
    container.addTraceSource(&start);
    container.addTraceSource(&message);
    for (hx::EventSourceBase* source :
         {static_cast<hx::EventSourceBase*>(&start), static_cast<hx::EventSourceBase*>(&message),
          static_cast<hx::EventSourceBase*>(&values)}) {
        consumer->addSource(source);
    }
    out << std::dec;
    start.emit();
    message.emit("T");
    const uint8_t bytes[] = {0x0a, 0xff, 0x00};
    values.emit(-1, hx::ByteArray{bytes, 3}, 255, true);
    EXPECT_EQ(out.str(), "cluster.cpu0.CHECKPOINT_SAVE_START: \n"
                         "cluster.cpu0.CHECKPOINT_MESSAGE: message: T\n"
                         "<UNKNOWN COMPONENT>.values: s: 0xffffffffffffffff data[3]: 0a:ff:00 u: 0xff b: Y\n");
    // The stream is left as it was found.
    out.str("");
    out << 42;
    EXPECT_EQ(out.str(), "42");
}

TEST_F(ConsumerTest, SymbolicFormatAndNames) {
    auto consumer = make(1);
    hx::ComponentTrace anonymous;
    hx::ComponentTrace typed("bus");
    hx::EventSource<uint32_t, uint32_t> state("STATE", "");
    state.addField("mode", "", kEnum, 4);
    state.field(0)->addEnumConstant(2, "RUN");
    state.field(0)->addEnumConstant(1, "IDLE");
    state.addField("raw", "", kUint, 4);
    hx::EventSource<const char*> unnamed;
    unnamed.addField("x", "", kString, 0);
    anonymous.addTraceSource(&state);
    typed.addTraceSource(&unnamed);
    consumer->addSource(&state);
    consumer->addSource(&unnamed);
    state.emit(2, 16);
    state.emit(7, 1);
    unnamed.emit("y");
    EXPECT_EQ(out.str(), "STATE: mode: RUN raw: 0x10\n"
                         "STATE: mode: ?0x7 raw: 0x1\n"
                         "<UNKNOWN bus>.<UNNAMED TRACE>: x: y\n");
}

TEST_F(ConsumerTest, SourceWithoutNameOrFieldsIsNeverAnnounced) {
    auto consumer = make(0);
    hx::EventSource<> silent;
    consumer->addSource(&silent);
    silent.emit();
    EXPECT_EQ(silent.bypassState(), hx::EventSourceBase::kBypassAnnounce);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConsumerTest, ReAddedSourcesAndLifetimes) {
    hx::EventSource<uint32_t> late("late", "");
    late.addField("v", "", kUint, 4);
    {
        auto consumer = make(0);
        auto early = std::make_unique<hx::EventSource<>>("early", "");
        consumer->addSource(early.get());
        early->emit();
        consumer->addSource(early.get());  // its old record is dropped, and it announces itself again
        early->emit();
        early.reset();  // leaves the consumer
        consumer->addSource(&late);
        late.emit(3);
    }
    // The consumer detached the source when it went away.
    EXPECT_EQ(late.bypassState(), hx::EventSourceBase::kBypassOff);
    late.emit(4);
    EXPECT_EQ(out.str(),
              "<UNKNOWN COMPONENT>.early: \n<UNKNOWN COMPONENT>.early: \n<UNKNOWN COMPONENT>.late: v: 0x3\n");
}

TEST_F(ConsumerTest, WithoutStreamSourcesGoSilent) {
    auto consumer = kr::OstreamBypassTraceConsumer::create(nullptr, {});
    hx::EventSource<> source("s", "");
    consumer->addSource(&source);
    source.emit();
    EXPECT_EQ(source.bypassState(), hx::EventSourceBase::kBypassOff);
}

TEST_F(ConsumerTest, OtherFormatsDropIntegersOnly) {
    auto consumer = make(7);
    hx::EventSource<uint32_t, const char*> source("s", "");
    source.addField("n", "", kUint, 4);
    source.addField("t", "", kString, 0);
    consumer->addSource(&source);
    source.emit(5, "text");
    EXPECT_EQ(out.str(), " t: text\n");
}

}  // namespace
