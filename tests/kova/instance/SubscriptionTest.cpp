/*
 * Checks how a subscriber turns the text of an event specification into a list of streams, and how
 * those streams are created and named. The Specs fixture gives two cores the same sources and
 * feeds the INST streams of both from one producer set. parse stops at the list, while enableEvent
 * goes on to create the streams and ties a callback to them. The last test uses a refused stream
 * and an unknown function to see which instance names appear in error texts.
 */
#include <gtest/gtest.h>

#include "KovaTestClient.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main::test {
namespace {

// Two cores with the sources INST (PC, DISASS) and UTLB_MISS (VA), and a subscriber.
class Specs : public ::testing::Test {
protected:
    Specs() {
        for (KovaInstance* core : {&cpu0, &cpu1}) {
            KovaInstanceEvent& events = core->getBuilder().createInstanceEvent();
            EventSourceEntry& inst = events.addEventSource("INST");
            inst.info.description = "instructions";
            inst.info.addField("PC", "uint", 8, "");
            inst.info.addField("DISASS", "string", 0, "");
            inst.info.addOption("bufferSize", ArgumentInfo{"NumberU64", "", {}, true, KovaValue::fromU64(16)});
            // The streams of both cores join the same set, so one event written to it later
            // reaches the subscriptions to cpu0 and to cpu1.
            inst.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                       const std::vector<std::string>&) {
                stream = std::make_unique<KovaEventStream>(&set);
                return 0;
            };
            events.addEventSource("UTLB_MISS").info.addField("VA", "uint", 8, "");
        }
    }

    std::vector<EventStreamInfo> parse(const std::string& spec) {
        std::vector<EventStreamInfo> items;
        subscriber.parseEventSpec(spec, items, 0);
        return items;
    }

    // The producers' set outlives every stream in it.
    KovaEventStreamSet set;
    KovaGlobalInstance global;
    KovaInstance cpu0{&global, "component.cpu0", 2};
    KovaInstance cpu1{&global, "component.cpu1", 2};
    KovaInstance subscriber{&global, "client.trace", 2};
};

std::vector<std::string> names(const std::vector<EventStreamInfo>& items) {
    std::vector<std::string> out;
    for (const EventStreamInfo& item : items) {
        out.push_back(item.source.owner.instName + "." + item.evSrcName);
    }
    return out;
}

TEST_F(Specs, SelectsSourcesByPatternAndExclusion) {
    EXPECT_EQ(names(parse("*.INST")), (std::vector<std::string>{"component.cpu0.INST", "component.cpu1.INST"}));
    // A repeated pattern adds its matches again: two cores selected twice give 4.
    EXPECT_EQ(names(parse("*.INST:*.INST")).size(), 4u);
    // A bare name can select a source of the global instance; a bare INST, which belongs to the
    // cores, is an error in the test of bad specifications.
    EXPECT_EQ(names(parse("KOVA_LOG_MESSAGE")), std::vector<std::string>{"framework.GlobalInstance.KOVA_LOG_MESSAGE"});
    const std::vector<std::string> all = names(parse("*"));
    const std::vector<std::string> noTlb = names(parse("*:~*UTLB*"));
    // The exclusion drops one UTLB_MISS per core, hence the 2. Placed first it has nothing to
    // remove yet, and the * after it brings everything in.
    EXPECT_EQ(all.size(), noTlb.size() + 2);
    EXPECT_EQ(names(parse("~*UTLB*:*")), all);
}

TEST_F(Specs, SelectsFieldsAndTakesOutStreamOptions) {
    struct Case {
        const char* spec;
        bool hasFields;
        std::vector<std::string> fields;
    };
    // An empty field list and no field list are different results, which hasFields tells apart. A
    // list that starts with an exclusion begins with every field, so (~DISASS) gives PC, and in
    // (~PC+PC) the later PC does not bring the field back. In (*+PC) it is not added twice. An
    // option alone still makes a field list, an empty one, unless a plus sign stands in front of
    // it.
    const Case cases[] = {
        {"component.cpu0.INST", false, {}},
        {"component.cpu0.INST(DISASS+PC)", true, {"DISASS", "PC"}},
        {"component.cpu0.INST(*+PC)", true, {"PC", "DISASS"}},
        {"component.cpu0.INST(~DISASS)", true, {"PC"}},
        {"component.cpu0.INST(~PC+PC)", true, {"DISASS"}},
        {"component.cpu0.INST()", true, {}},
        {"component.cpu0.INST(bufferSize=1048576)", true, {}},
        {"component.cpu0.INST(+bufferSize=1048576)", false, {}},
    };
    for (const Case& c : cases) {
        const std::vector<EventStreamInfo> items = parse(c.spec);
        ASSERT_EQ(items.size(), 1u) << c.spec;
        EXPECT_EQ(items[0].hasFields, c.hasFields) << c.spec;
        EXPECT_EQ(items[0].fields, c.fields) << c.spec;
    }
    EXPECT_EQ(parse("component.cpu0.INST(+bufferSize=1048576)")[0].options.at("bufferSize"),
              KovaValue::fromU64(1048576));
    // Names with the eventStream_create_ prefix set members of the stream info and do not end up
    // in options; 0x10 is read as hexadecimal, giving 16.
    const EventStreamInfo item =
        parse("component.cpu0.INST(eventStream_create_syncEc=true+eventStream_create_startVal=0x10)")[0];
    EXPECT_TRUE(item.syncEc);
    EXPECT_EQ(item.startVal, 16u);
    EXPECT_TRUE(item.options.empty());
    // Naming the counter mode option is enough to set hasCounterMode, even with the value false.
    EXPECT_TRUE(parse("component.cpu0.INST(eventStream_create_counterMode_overflowStopSim=false)")[0].hasCounterMode);
}

TEST_F(Specs, ReportsEveryKindOfBadSpecification) {
    struct Case {
        const char* spec;
        int32_t code;
        const char* messageStart;
    };
    // An empty pattern is an error too, both between two colons and between two plus signs. help
    // is special only as the whole specification; with :INST after it, it is looked up as an
    // ordinary pattern.
    const Case cases[] = {
        {"INST", E_unknown_event_source, "The pattern 'INST' did not match any instance"},
        {"component.cpu0.INST::component.cpu1.INST", E_unknown_event_source, "The pattern '' did not match"},
        {"component.cpu0.INST(PC", E_syntax_error,
         "Syntax error in event spec 'component.cpu0.INST(PC' (missing closing parenthesis)"},
        {"component.cpu0.INST(DISASS++PC)", E_unknown_event_field, "Pattern '' did not match any event field."},
        {"component.cpu0.INST(NOPE)", E_unknown_event_field, "Pattern 'NOPE' did not match any event field."},
        {"help", E_help_message, "Syntax to select events:\n"},
        {"help:INST", E_unknown_event_source, "The pattern 'help'"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.spec);
            ADD_FAILURE() << c.spec;
        } catch (const KovaErrorException& e) {
            EXPECT_EQ(e.getErrorCode(), c.code) << c.spec;
            EXPECT_EQ(e.getMessage().rfind(c.messageStart, 0), 0u) << c.spec << ": " << e.getMessage();
        }
    }
    try {
        parse("help");
    } catch (const KovaErrorException& e) {
        // Options follow the fields with their default value in hexadecimal: the 16 given in the
        // fixture appears as 0x10.
        EXPECT_NE(e.getMessage().find("component.cpu0.INST(PC+DISASS+bufferSize=0x10): instructions\n"),
                  std::string::npos)
            << e.getMessage();
    }
    try {
        subscriber.enableEvent(
            "", [] {}, false);
        FAIL();
    } catch (const KovaErrorException& e) {
        EXPECT_EQ(e.getMessage(), "The event spec '' did not match any event source.");
    }
}

TEST_F(Specs, EnableEventSubscribesOneStreamPerSourceAndCallsBack) {
    std::vector<std::pair<std::string, uint64_t>> seen;
    const std::vector<EventStreamInfo> streams = subscriber.enableEvent(
        "component.cpu*.INST(PC)",
        [&](const EventStreamInfo& info, KovaReceivedRequest&) { seen.emplace_back(info.ecFunc, info.esId); }, true);
    ASSERT_EQ(streams.size(), 2u);
    // The function name joins the instance id and the source name, so a core with id 3 gets
    // ec_i3INST. This keeps the streams of the two cores apart.
    EXPECT_EQ(streams[0].ecFunc, "ec_i" + std::to_string(cpu0.getInstanceId()) + "INST");
    EXPECT_TRUE(streams[0].syncEc);
    set.beginEvent(1, ~uint64_t{0});
    set.addU64Field("PC", 0x100);
    set.endEvent();
    // The callbacks have run by the time endEvent returns, so seen can be read without waiting.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(streams[0].ecFunc, streams[0].esId));
    // A second subscription to the same source gets a function name of its own.
    const std::vector<EventStreamInfo> again = subscriber.enableEvent(
        "component.cpu0.INST", [] {}, false);
    EXPECT_EQ(again[0].ecFunc, streams[0].ecFunc + "0");
}

// The call text of the Kova error that f raises.
template <class F>
std::string failedCall(F f) {
    try {
        f();
    } catch (const KovaErrorException& e) {
        return e.getCall();
    }
    return "(no error)";
}

TEST(InstanceNames, ErrorTextsNameTheInstancesOfTheInstanceList) {
    KovaGlobalInstance global;
    KovaInstance core{&global, "pysrc.core1", 2};
    // The source can be found by name but its stream is refused, so enableEvent fails only after
    // it has listed the instances.
    core.getBuilder().createInstanceEvent().addEventSource("BUSY").createStream =
        [](std::unique_ptr<EventStream>&, const EventSourceInfo&, const std::vector<std::string>&) {
            return E_not_implemented;
        };
    KovaInstance probe{&global, "probe.sub", 2};
    // instId is captured by value because the returned function outlives the call of callTo that
    // made it.
    const auto callTo = [&probe](uint64_t instId) {
        return [&probe, instId] {
            KovaRequest request;
            request.begin("no_such_function", instId);
            probe.throwingCaller().call(request);
        };
    };

    // Resolving the event's name listed the instances, so the refused stream names the core.
    const std::string refused = failedCall([&probe] {
        probe.enableEvent(
            "pysrc.core1.BUSY", [] {}, false);
    });
    EXPECT_EQ(refused.rfind("probe.sub->pysrc.core1.eventStream_create(", 0), 0u) << refused;
    const auto id = [](const KovaInstance& instance) { return std::to_string(instance.getInstanceId()); };
    EXPECT_EQ(failedCall(callTo(core.getInstanceId())),
              "probe.sub->pysrc.core1.no_such_function(instId:" + id(core) + ")");
    EXPECT_EQ(failedCall(callTo(probe.getInstanceId())),
              "probe.sub->probe.sub.no_such_function(instId:" + id(probe) + ")");
    // An instance registered after the list was made is named by its id.
    KovaInstance late{&global, "late.comer", 2};
    // A failing call does not renew the list, so an instance with id 7 that came later appears as
    // instance.7 and not as late.comer.
    EXPECT_EQ(failedCall(callTo(late.getInstanceId())),
              "probe.sub->instance." + id(late) + ".no_such_function(instId:" + id(late) + ")");
}

}  // namespace
}  // namespace kova::r0main::test
