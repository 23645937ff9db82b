#include "trace/ComponentTrace.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "trace/EventSource.h"

namespace {

using kova::r0main::EventSourceInfo;

constexpr uint32_t kUint = 0;
constexpr uint32_t kEnum = 3;
constexpr uint32_t kString = 5;

struct KovaSide : ::testing::Test {
    kova::r0main::KovaInstance instance{nullptr, "component.cpu", 0};
    kova::r0main::KovaInstanceEvent& events() { return instance.getBuilder().createInstanceEvent(); }
    EventSourceInfo& info(const std::string& name) { return events().enhanceEventSource(name); }
};

TEST_F(KovaSide, SourcesAddedBeforeAndAfterTheInstance) {
    hx::ComponentTrace container("core");
    hx::EventSource<const char*> message;
    message.setName("CHECKPOINT_MESSAGE");
    message.setDescription("Report error messages from the checkpointing process");
    message.addField("message", "Message contents.", kString, 0, 1024);
    container.addTraceSource(&message);
    EXPECT_FALSE(events().hasEventSource("CHECKPOINT_MESSAGE"));

    container.setKovaInstance(&instance);
    const EventSourceInfo& described = info("CHECKPOINT_MESSAGE");
    EXPECT_EQ(described.description, "Report error messages from the checkpointing process");
    ASSERT_EQ(described.fields.size(), 1u);
    EXPECT_EQ(described.fields[0].name, "message");
    EXPECT_EQ(described.fields[0].type, "string");
    EXPECT_EQ(described.fields[0].sizeInBytes, 0u);
    EXPECT_EQ(described.fields[0].description, "Message contents.");
    EXPECT_TRUE(described.options.empty());

    // A source joining later is described at once, with its constants and the byte-array option.
    hx::EventSource<uint64_t, uint32_t> wide("WIDE", "wide values");
    wide.addField("value", "", kUint, 16);
    wide.addField("mode", "", kEnum, 16);
    wide.field(1)->addEnumConstant(1, "ON");
    container.addTraceSource(&wide);
    const EventSourceInfo& wideInfo = info("WIDE");
    ASSERT_EQ(wideInfo.fields.size(), 2u);
    ASSERT_EQ(wideInfo.fields[1].enums.size(), 1u);
    EXPECT_EQ(wideInfo.fields[1].enums[0].symbol, "ON");
    EXPECT_EQ(wideInfo.fields[1].enums[0].value.toU64(0), 1u);
    ASSERT_EQ(wideInfo.options.count("useByteArray"), 1u);
    EXPECT_EQ(wideInfo.options.at("useByteArray").type, "bool");
    EXPECT_TRUE(wideInfo.options.at("useByteArray").optional);

    // A field added afterwards is appended to the Kova description.
    wide.addField("extra", "more", kUint, 4);
    EXPECT_EQ(info("WIDE").fields.size(), 3u);
}

TEST_F(KovaSide, RenamingKeepsTheEventSource) {
    hx::ComponentTrace container;
    container.setKovaInstance(&instance);
    container.setKovaInstance(&instance);  // a second attach registers nothing
    hx::EventSource<> a("b_second", "");
    hx::EventSource<> b("a_first", "");
    container.addTraceSource(&a);
    container.addTraceSource(&b);
    EXPECT_EQ(b.SourceIndex(), 0u);
    EXPECT_EQ(a.SourceIndex(), 1u);

    a.setName("b_second");  // the current name: nothing happens
    EXPECT_TRUE(events().hasEventSource("b_second"));
    a.setName("0_now_first");
    EXPECT_FALSE(events().hasEventSource("b_second"));
    EXPECT_TRUE(events().hasEventSource("0_now_first"));
    EXPECT_EQ(a.SourceIndex(), 0u);
    EXPECT_EQ(container.SourceByName("a_first"), &b);
    EXPECT_EQ(container.SourceAt(0), &a);
    EXPECT_EQ(container.SourceAt(2), nullptr);
    a.setDescription("new text");
    EXPECT_EQ(info("0_now_first").description, "new text");
}

TEST_F(KovaSide, OverwritingWarnsAndReplaces) {
    hx::ComponentTrace container;
    container.setKovaInstance(&instance);
    hx::EventSource<> first("SAME", "one");
    hx::EventSource<> second("SAME", "two");
    container.addTraceSource(&first);
    testing::internal::CaptureStdout();
    container.addTraceSource(&second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: EventSourceBase::createKovaEventSource(): Overwriting existing event source 'SAME'\n");
    EXPECT_EQ(info("SAME").description, "two");
}

TEST(ComponentTraceInterfaces, AnswersAndForwards) {
    struct Owner : nubix::RQInterface {
        nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
            return std::strcmp(name, "owner.thing") == 0 ? this : nullptr;
        }
    } owner;
    hx::ComponentTrace container("type", "2.1", &owner, "top.core");
    uint32_t revision = 9;
    EXPECT_EQ(container.ObtainInterface("ComponentTraceInterface1", 2, &revision), &container);
    EXPECT_EQ(revision, 2u);
    EXPECT_EQ(container.ObtainInterface("ComponentTraceInterface1", 3, nullptr), nullptr);
    EXPECT_EQ(container.ObtainInterface("hx.ComponentTrace", 0, nullptr), &container);
    EXPECT_EQ(container.ObtainInterface("owner.thing", 0, nullptr), &owner);
    EXPECT_STREQ(container.ComponentTypeName(), "type");
    EXPECT_STREQ(container.ComponentTypeVersion(), "2.1");
    EXPECT_EQ(hx::ComponentTrace().ComponentTypeName(), nullptr);

    auto source = std::make_unique<hx::EventSource<>>("gone", "");
    hx::ComponentTrace other;
    other.addTraceSource(source.get());
    container.addTraceSource(source.get());  // moves
    EXPECT_EQ(other.SourceCount(), 0u);
    EXPECT_EQ(container.SourceCount(), 1u);
    source.reset();
    EXPECT_EQ(container.SourceCount(), 0u);
}

}  // namespace
