/*
 * Exercises the instance registry, event streams and server functions of a KovaGlobalInstance,
 * mostly as a client would: by sending a named request with call() and comparing the code, message
 * and result that come back. KovaInstance objects usually register in their constructor and leave
 * in their destructor, so scopes and reset() calls decide when ids, names and channels come and
 * go. Bare KovaInterface sinks play the part of remote clients and can record what reaches them.
 * Each test builds its own global instance, so ids start afresh; what is checked after a shutdown
 * is declared outside the block that holds that instance.
 */
#include <gtest/gtest.h>

#include <memory>

#include "KovaTestClient.h"
#include "QueueingProxy.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main::test {
namespace {

// Pulls the instName of the listed infos out of a getList answer and keeps the answer's order,
// which the tests compare directly.
std::vector<std::string> names(const Answer& list) {
    std::vector<std::string> out;
    KovaU64JsonReader reader(list.result);
    KovaU64JsonArrayReader array = reader.openArray();
    for (uint64_t i = 0; i < array.count(); ++i) {
        KovaU64JsonObjectReader info = array.reader().openObject();
        out.push_back(info.readStringMember(KovaU64JsonStringConstant("instName")));
    }
    return out;
}

// An empty prefix is sent as it is and matches everything registered, the global instance
// included.
Answer getList(KovaInstance& caller, const std::string& prefix) {
    return call(caller, 0, "instanceRegistry_getList",
                [&](KovaU64JsonObjectWriter& p) { p.member("prefix").putString(prefix); });
}

TEST(KovaRegistry, GivesIdsFromTwoReusesTheLastFreedAndKeepsOneForTheEngine) {
    KovaGlobalInstance global;
    auto a = std::make_unique<KovaInstance>(&global, "component.a", 2);
    auto b = std::make_unique<KovaInstance>(&global, "component.b", 2);
    auto c = std::make_unique<KovaInstance>(&global, "component.c", 2);
    EXPECT_EQ(a->getInstanceId(), 2u);
    EXPECT_EQ(b->getInstanceId(), 3u);
    EXPECT_EQ(c->getInstanceId(), 4u);
    KovaInstance engine(&global, "framework.SimulationEngine", 2);
    // Id 1 is handed out by name: three ordinary instances have passed over it, and this one gets
    // it although it comes last.
    EXPECT_EQ(engine.getInstanceId(), 1u);
    c.reset();
    // c gives back 4 first and a gives back 2 after it, so d takes 2 and e takes 4. b keeps 3
    // throughout.
    a.reset();
    KovaInstance d(&global, "component.d", 2);
    KovaInstance e(&global, "component.e", 2);
    EXPECT_EQ(d.getInstanceId(), 2u);
    EXPECT_EQ(e.getInstanceId(), 4u);
    EXPECT_EQ(global.instanceName(3), "component.b");
    EXPECT_EQ(global.instanceName(0), "framework.GlobalInstance");
}

TEST(KovaRegistry, UniquifiesNamesAndRefusesDuplicatesWithTheirText) {
    KovaGlobalInstance global;
    // The last constructor argument decides what happens on a taken name. In this test 3 adds a
    // suffix counted from _1, 2 throws, and 0 leaves the instance unregistered without an
    // exception.
    KovaInstance first(&global, "client.debugger", 3);
    KovaInstance second(&global, "client.debugger", 3);
    KovaInstance third(&global, "client.debugger", 3);
    EXPECT_EQ(first.getInstanceName(), "client.debugger");
    EXPECT_EQ(second.getInstanceName(), "client.debugger_1");
    EXPECT_EQ(third.getInstanceName(), "client.debugger_2");

    // An object whose constructor throws is not there to be destroyed later, so a channel opened
    // before the refusal has to be given back during construction. The count taken here shows
    // whether it was.
    const size_t channels = global.channelCount();
    try {
        KovaInstance refused(&global, "client.debugger", 2);
        FAIL() << "registration of a taken name succeeded";
    } catch (const KovaErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_instance_already_registered);
        EXPECT_EQ(e.getMessage(), "Failed to register instance 'client.debugger'.");
    }
    EXPECT_EQ(global.channelCount(), channels) << "a refused registration keeps its channel";

    KovaInstance quiet(&global, "client.debugger", 0);
    EXPECT_FALSE(quiet.isRegistered());
    // A name made by adding a suffix must work as a lookup key like one given by the caller, also
    // after the two failed registrations above.
    Answer direct = call(first, 0, "instanceRegistry_getInstanceInfoByName",
                         [](KovaU64JsonObjectWriter& p) { p.member("instName").putString("client.debugger_2"); });
    ASSERT_EQ(direct.code, 0);
}

TEST(KovaRegistry, ListsByNamePrefixAndLooksUpIdsAndNames) {
    KovaGlobalInstance global;
    KovaInstance a(&global, "component", 2);
    KovaInstance b(&global, "component.cpu0", 2);
    KovaInstance c(&global, "componentX", 2);
    // A prefix matches whole parts of a name: component takes in itself and component.cpu0, but
    // not componentX, where the next character is no dot.
    EXPECT_EQ(names(getList(a, "component")), (std::vector<std::string>{"component", "component.cpu0"}));
    EXPECT_TRUE(names(getList(a, "nothing")).empty());
    // The three instances made here and the global one make four.
    EXPECT_EQ(names(getList(a, "")).size(), 4u);

    struct Case {
        const char* method;
        const char* member;
        KovaValue value;
        int32_t code;
        const char* message;
    };
    // Id 1 is unknown because this test starts no engine. Id 0 exists but may not be unregistered,
    // hence a different code from that of 77. The logger row sends a level without the message
    // text, which is mandatory.
    const Case cases[] = {
        {"instanceRegistry_getInstanceInfoByInstId", "aInstId", KovaValue::fromU64(0), 0, ""},
        {"instanceRegistry_getInstanceInfoByInstId", "aInstId", KovaValue::fromU64(1), E_unknown_instance_id,
         "instance with this id is not registered in the instance registry"},
        {"instanceRegistry_getInstanceInfoByName", "instName", KovaValue("componentX"), 0, ""},
        {"instanceRegistry_getInstanceInfoByName", "instName", KovaValue("component.cpu1"), E_unknown_instance_name,
         "instance with this name is not registered in the instance registry"},
        {"instanceRegistry_unregisterInstance", "aInstId", KovaValue::fromU64(77), E_unknown_instance_id,
         "instance with this id is not registered in the instance registry"},
        {"instanceRegistry_unregisterInstance", "aInstId", KovaValue::fromU64(0), E_unsupported_argument_value,
         "failed to unregister instance"},
        {"logger_logMessage", "severityLevel", KovaValue("info"), E_missing_mandatory_argument,
         "Missing mandatory argument."},
    };
    for (const Case& c : cases) {
        Answer answer = call(a, 0, c.method, [&](KovaU64JsonObjectWriter& p) { p.member(c.member).putValue(c.value); });
        EXPECT_EQ(answer.code, c.code) << c.method << " " << c.member;
        // A successful answer must have an empty message, which is what the rows with code 0
        // state.
        EXPECT_EQ(answer.message, c.message) << c.method;
    }
    // The table compares codes and messages only, so the result of one lookup is read here.
    Answer byId = call(a, 0, "instanceRegistry_getInstanceInfoByInstId",
                       [](KovaU64JsonObjectWriter& p) { p.member("aInstId").putU64(0); });
    KovaU64JsonReader reader(byId.result);
    KovaU64JsonObjectReader info = reader.openObject();
    EXPECT_EQ(info.readStringMember(KovaU64JsonStringConstant("instName")), "framework.GlobalInstance");
}

TEST(KovaRegistry, ListsPropertiesAndTheErrorOfAnInstanceThatCannotGiveThem) {
    KovaGlobalInstance global;
    KovaInstance a(&global, "component.a", 2);
    Answer list = call(a, 0, "instanceRegistry_getList", [](KovaU64JsonObjectWriter& p) {
        p.member("prefix").putString("component.a");
        p.member("getProperties").putBool(true);
    });
    ASSERT_EQ(list.code, 0);
    KovaU64JsonReader reader(list.result);
    KovaU64JsonArrayReader array = reader.openArray();
    ASSERT_EQ(array.count(), 1u);
    KovaU64JsonObjectReader info = array.reader().openObject();
    KovaValueMap properties;
    bool present = false;
    // present tells a missing member from an empty map, which the default given here would
    // otherwise hide.
    info.readValueMapMemberOrDefault(KovaU64JsonStringConstant("properties"), properties, present, {});
    ASSERT_TRUE(present);
    EXPECT_EQ(properties["instName"].data, "component.a");
    EXPECT_EQ(properties["instId"].number, 2u);
    EXPECT_EQ(properties.count("pid"), 1u);
    // The global instance describes itself, and its log lines carry its short name.
    KovaValueMap own;
    ASSERT_EQ(a.nonThrowingCaller().instance_getProperties(0, own), 0);
    EXPECT_EQ(own["componentName"], KovaValue("KovaGlobalInstance"));
    EXPECT_EQ(own["version"], KovaValue("11.27.1"));
    EXPECT_EQ(own["instName"], KovaValue("framework.GlobalInstance"));
    EXPECT_EQ(global.instance().logger().getName(), "KovaGI");
    EXPECT_EQ(global.instance().getInstanceName(), "framework.GlobalInstance");
}

TEST(KovaRegistry, AnswersRequestsToUnknownIdsAndDropsOtherMessages) {
    KovaGlobalInstance global;
    KovaInstance a(&global, "client.a", 2);
    // A request has a caller waiting, so an unknown target must be answered with an error instead
    // of silence.
    Answer answer = call(a, 42, "instance_ping");
    EXPECT_EQ(answer.code, E_unknown_instance_id);
    EXPECT_EQ(answer.message,
              "unknown instance id in kovaHandleMessage(), instance id not registered in instance registry");

    // These words hold no request that could be answered, so the error goes to whoever delivers
    // them. The second array has a request header and really is 3 words long, as that header says,
    // but this is too short for a request.
    const uint64_t notAMessage[] = {0x1234, 0, 0, 0};
    EXPECT_THROW(global.kovaHandleMessage(notAMessage), KovaErrorException);
    const uint64_t tooShort[] = {u64json::messageHeader(u64json::kRequestKind, 3), 1, 2};
    EXPECT_THROW(global.kovaHandleMessage(tooShort), KovaErrorException);
    EXPECT_THROW(global.kovaHandleMessage(nullptr), KovaErrorException);
}

TEST(KovaRegistry, RemovesAChannelWithItsInstancesAndEmitsOneEventEach) {
    KovaGlobalInstance global;
    EventClient watcher(&global, "client.watcher");
    watcher.subscribe(0, "KOVA_INSTANCE_REGISTRY_CHANGED");

    // Three instances that share one channel, as a socket client would.
    class Sink : public KovaInterface {
    public:
        void kovaHandleMessage(const uint64_t*) override {}
    } sink;
    // One channel id serves the three registrations below, so removing the channel has to find and
    // remove the instances that use it.
    const uint64_t channel = global.registerKovaInterfaceChannel(&sink, "tcp:test");
    std::vector<std::string> names;
    for (const char* name : {"client.x", "client.y", "client.z"}) {
        std::string n = name;
        global.registerInstance(n, channel, false);
    }
    // Drops the events of the three registrations, so that only what the removal emits is
    // compared.
    watcher.events.clear();
    global.unregisterKovaInterfaceChannel(channel);
    EXPECT_EQ(watcher.eventTexts("EVENT"), (std::vector<std::string>{"removed", "removed", "removed"}));
    EXPECT_EQ(watcher.eventTexts("INST_NAME"), (std::vector<std::string>{"client.x", "client.y", "client.z"}));
    EXPECT_EQ(global.registerKovaInterfaceChannel(&sink), channel) << "the freed channel id is reused";

    try {
        // Channel 0 is refused with an exception, and the name lookup at the end shows that the
        // global instance kept its entry.
        global.unregisterKovaInterfaceChannel(0);
        FAIL();
    } catch (const KovaErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_index_out_of_range);
    }
    // An id that was not handed out is an error too, not a silent success.
    EXPECT_THROW(global.unregisterKovaInterfaceChannel(999), KovaErrorException);
    EXPECT_EQ(global.instanceName(0), "framework.GlobalInstance") << "channel 0 is kept";
}

TEST(KovaRegistry, TellsTheAnswerObserverOfEachAnswerDeliveredDroppedOrMadePastRouting) {
    struct Observer : KovaAnswerObserver {
        void answerRouted(uint64_t requestId, const uint64_t* message, const KovaInterface* channel) override {
            // Keeps only whether a message came along, since an answer made past routing is
            // reported with a null pointer.
            seen.emplace_back(requestId, message != nullptr);
            channels.push_back(channel);
        }
        std::vector<std::pair<uint64_t, bool>> seen;
        std::vector<const KovaInterface*> channels;  // where each answer goes
    } observer, other;
    class Sink : public KovaInterface {
    public:
        void kovaHandleMessage(const uint64_t*) override {}
    } sink;
    // Declared after the observers and the sink, so those outlive the global instance that is
    // given pointers to them.
    KovaGlobalInstance global;
    KovaInstance a(&global, "client.a", 2);
    global.setAnswerObserver(&observer);
    const uint64_t channel = global.registerKovaInterfaceChannel(&sink, "tcp:test");
    const auto send = [&](uint64_t requestId, uint64_t target, const char* method, bool onChannel) {
        KovaU64JsonWriter writer;
        KovaRequestWriter request(writer, method, target);
        request.setRequestId(requestId);
        request.params().member("instName").putString("client.b");
        if (onChannel) {
            request.params().member("channelId").putU64(channel);
        }
        request.finish();
        global.kovaHandleMessage(writer.data());
    };
    // The upper 32 bits of a request id hold the caller's instance id, as the shift further down
    // confirms. No instance 0x7777 is registered, so answers to these ids have nowhere to go.
    const uint64_t nobody = uint64_t{0x7777} << 32;
    send(1, 0, "instanceRegistry_registerInstance", true);  // answered to the channel, past routing
    send(nobody | 1, 42, "instance_ping", false);           // refused, for a caller that never was
    send(nobody | 2, 0, "instance_ping", false);            // answered, for a caller that never was
    EXPECT_EQ(call(a, 0, "instance_ping").code, 0);         // answered and delivered
    // call() picks the request id, so it is read back from the observer. The check avoids back()
    // on an empty vector; the comparison below then reports the failure.
    const uint64_t delivered = observer.seen.empty() ? 0 : observer.seen.back().first;
    EXPECT_EQ(observer.seen, (std::vector<std::pair<uint64_t, bool>>{
                                 {1, false}, {nobody | 1, true}, {nobody | 2, true}, {delivered, true}}));
    EXPECT_EQ(delivered >> 32, a.getInstanceId());
    ASSERT_EQ(observer.channels.size(), 4u);
    EXPECT_EQ(observer.channels[0], &sink);
    // A null channel together with a message means that the answer was built and then dropped,
    // while the first answer had a channel but no message to show.
    EXPECT_EQ(observer.channels[1], nullptr);
    EXPECT_EQ(observer.channels[2], nullptr);
    EXPECT_NE(observer.channels[3], nullptr);
    // Only the observer installed is removed, and a removed one hears nothing more.
    global.removeAnswerObserver(&other);
    // Four answers came before, so this one makes five. The one sent after the real removal must
    // leave the count at five.
    send(nobody | 3, 0, "instance_ping", false);
    EXPECT_EQ(observer.seen.size(), 5u);
    global.removeAnswerObserver(&observer);
    send(nobody | 4, 0, "instance_ping", false);
    EXPECT_EQ(observer.seen.size(), 5u);
}

TEST(KovaRegistry, AClientsMessageStaysMarkedAsSuchThroughAProxyThatQueuesIt) {
    class Sink : public KovaInterface {
    public:
        void kovaHandleMessage(const uint64_t* message) override { marked.push_back(KovaClientMessage::is(message)); }
        std::vector<bool> marked;
    } sink;
    KovaGlobalInstance global;
    std::string name = "client.sink";
    const uint64_t target =
        global.registerInstance(name, global.registerKovaInterfaceChannel(&sink, "tcp:test"), false);
    QueueingProxy proxy;
    global.setKovaProxyInterface(&proxy);
    KovaU64JsonWriter writer;
    KovaRequestWriter notification(writer, "client_note", target);
    notification.finish();
    {
        // The mark lasts for this block only. The queued copy lies at another address and is
        // handled after the block, so the mark has to travel with the message.
        const KovaClientMessage mark(writer.data());
        global.kovaHandleMessage(writer.data());
    }
    // These are the same words at the same address, now without a mark; a leftover one would make
    // the second entry true.
    global.kovaHandleMessage(writer.data());  // the process's own
    // The stop task is queued behind both messages, so run(), called on this very thread, handles
    // them first and then returns.
    proxy.stop();
    proxy.run();
    // proxy is declared after global and destroyed before it, so the global instance has to let go
    // of the pointer first.
    global.setKovaProxyInterface(nullptr);
    EXPECT_EQ(sink.marked, (std::vector<bool>{true, false}));
}

TEST(KovaRegistry, RefusesRegistrationOnAnInvalidChannelWithoutChangingTheTable) {
    KovaGlobalInstance global;
    KovaInstance a(&global, "client.a", 2);
    const size_t before = global.listInstances("").size();
    Answer answer = call(a, 0, "instanceRegistry_registerInstance", [](KovaU64JsonObjectWriter& p) {
        p.member("instName").putString("client.b");
        // No such channel was registered, while the name is still free, so the refusal is down to
        // the channel. The list must stay as long as before, with no half-added client.b in it.
        p.member("channelId").putU64(12345);
    });
    EXPECT_EQ(answer.code, E_internal_error);
    EXPECT_EQ(answer.message, "failed to add instance");
    EXPECT_EQ(global.listInstances("").size(), before);
}

TEST(KovaRegistry, AnInstanceUnregisteredByAnotherClientStopsWaitingAndLeavesCleanly) {
    KovaGlobalInstance global;
    KovaInstance admin(&global, "client.admin", 2);
    auto victim = std::make_unique<KovaInstance>(&global, "component.victim", 2);
    const uint64_t id = victim->getInstanceId();
    Answer answer = call(admin, 0, "instanceRegistry_unregisterInstance",
                         [&](KovaU64JsonObjectWriter& p) { p.member("aInstId").putU64(id); });
    ASSERT_EQ(answer.code, 0);
    // victim took no part in the request, so it has to find out that it was removed. Its next call
    // must then fail with E_not_connected; waiting for an answer that cannot come would hang the
    // test.
    EXPECT_FALSE(victim->isRegistered());
    EXPECT_EQ(call(*victim, 0, "instance_ping").code, E_not_connected);
    // Losing the registration leaves the channel open until the destructor closes it. The count
    // must fall by exactly one, even though there is no registration left to give back.
    const size_t channels = global.channelCount();
    victim.reset();
    EXPECT_EQ(global.channelCount(), channels - 1);
    // The id is free again and a newcomer gets it without inheriting anything.
    KovaInstance next(&global, "component.next", 2);
    EXPECT_EQ(next.getInstanceId(), id);
}

TEST(KovaRegistry, ARegistryCallbackOfAnInstanceWithoutAnIdSaysItCannotSubscribe) {
    KovaGlobalInstance global;
    // Built without a global instance to connect to, so there is no id that a stream could be
    // addressed to.
    KovaInstance unconnected(nullptr, "component.alone", 0);
    const auto callback = [](uint64_t, const KovaValueMap&, uint64_t, uint64_t, bool, std::string&) { return 0; };
    try {
        unconnected.addRegistryChangedCallback(callback);
        FAIL() << "an instance without an id subscribed";
    } catch (const KovaErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_not_connected);
    }
    // A registered instance subscribes with its first callback only.
    KovaInstance listener(&global, "client.listener", 2);
    // Read once listener exists, so streams made by its construction are not counted. Two
    // callbacks must then add just one.
    const size_t streams = global.instance().getBuilder().createInstanceEvent().streamCount();
    listener.addRegistryChangedCallback(callback);
    listener.addRegistryChangedCallback(callback);
    EXPECT_EQ(global.instance().getBuilder().createInstanceEvent().streamCount(), streams + 1);
}

TEST(KovaRegistry, PublishesTheGlobalFunctionsWithTheirArguments) {
    KovaGlobalInstance global;
    KovaInstance a(&global, "client.a", 2);
    // The description lists exactly the declared arguments; instId, which every request carries, is not one.
    Answer getStateAll = call(a, 0, "instance_getFunctionInfo", [](KovaU64JsonObjectWriter& p) {
        p.member("prefix").putString("perInstanceExecution_getStateAll");
    });
    ASSERT_EQ(getStateAll.code, 0);
    const KovaValue stateAll = objectMember(getStateAll.result, "perInstanceExecution_getStateAll");
    // errors has to be present even though its list turns out to be empty.
    EXPECT_EQ(memberNames(stateAll), (std::vector<std::string>{"args", "description", "errors", "retval"}));
    EXPECT_TRUE(memberNames(objectMember(stateAll, "args")).empty());
    const KovaValue errors = objectMember(stateAll, "errors");
    ASSERT_EQ(errors.type, Array);
    KovaU64JsonReader errorReader(errors);
    EXPECT_EQ(errorReader.openArray().count(), 0u);

    Answer info = call(a, 0, "instance_getFunctionInfo",
                       [](KovaU64JsonObjectWriter& p) { p.member("prefix").putString("instanceRegistry_register"); });
    ASSERT_EQ(info.code, 0);
    const KovaValue registerInstance = objectMember(info.result, "instanceRegistry_registerInstance");
    const KovaValue registerArgs = objectMember(registerInstance, "args");
    EXPECT_EQ(memberNames(registerArgs), (std::vector<std::string>{"channelId", "instName", "uniquify"}));
    KovaU64JsonReader reader(registerArgs);
    KovaU64JsonObjectReader args = reader.openObject();
    // findMember() leaves args.reader() at the value of uniquify, so it has to come before that
    // reader is opened as an object.
    ASSERT_TRUE(args.findMember(KovaU64JsonStringConstant("uniquify")));
    KovaU64JsonObjectReader uniquify = args.reader().openObject();
    EXPECT_TRUE(uniquify.readBoolMember(KovaU64JsonStringConstant("optional")));
    // The default is published beside the optional mark, so a client can see that leaving uniquify
    // out means false.
    EXPECT_EQ(uniquify.readValueMember(KovaU64JsonStringConstant("defval")), KovaValue::fromBool(false));
}

TEST(KovaRegistry, ServerFunctionsNeedAFactoryAndRefuseADoubleStop) {
    KovaGlobalInstance global;
    KovaInstance a(&global, "client.a", 2);
    // With no factory set, getPort and stop say that no server runs, while start says that it is
    // not implemented.
    EXPECT_EQ(call(a, 0, "tcpServer_getPort").code, E_server_not_running);
    EXPECT_EQ(call(a, 0, "tcpServer_stop").code, E_server_not_running);
    EXPECT_EQ(call(a, 0, "tcpServer_start",
                   [](KovaU64JsonObjectWriter& p) { p.member("connectionSpec").putString("tcpserver"); })
                  .code,
              E_not_implemented);

    class FakeServer : public KovaServerInterface {
    public:
        // The server is handed over as a unique_ptr, so the test keeps no handle to it. Writing
        // through the reference lets the test see the text that startServer() was given.
        explicit FakeServer(std::string& spec) : spec_(spec) {}
        uint64_t startServer(const std::string& connectionSpec) override {
            spec_ = connectionSpec;
            return 7205;
        }
        uint16_t getPort() const override { return 7205; }
        void requestStop() override {}
        bool isEventThread() const override { return false; }

    private:
        std::string& spec_;
    };
    std::string spec;
    global.setServerFactory(
        [&](KovaLogger&, KovaRequestSender&, KovaConnectionInterface&) { return std::make_unique<FakeServer>(spec); });
    // Without a connectionSpec the two ports are turned into one: 7200 and 7210 become
    // tcpserver,port=7200,endport=7210. The 7205 in the answer is what startServer() returned.
    Answer started = call(a, 0, "tcpServer_start", [](KovaU64JsonObjectWriter& p) {
        p.member("minPort").putU64(7200);
        p.member("maxPort").putU64(7210);
    });
    ASSERT_EQ(started.code, 0);
    EXPECT_EQ(spec, "tcpserver,port=7200,endport=7210");
    EXPECT_EQ(started.result, KovaValue::fromU64(7205)) << "the port range form answers a plain number";
    // A second start must fail while the first server runs, and the port query after it shows that
    // the first one is still there.
    EXPECT_EQ(call(a, 0, "tcpServer_start",
                   [](KovaU64JsonObjectWriter& p) { p.member("connectionSpec").putString("tcpserver"); })
                  .code,
              E_server_already_running);
    EXPECT_EQ(call(a, 0, "tcpServer_getPort").result, KovaValue::fromU64(7205));
    EXPECT_EQ(call(a, 0, "tcpServer_stop").code, 0);
    // The first stop must clear the running state, or this one would answer 0 again.
    EXPECT_EQ(call(a, 0, "tcpServer_stop").code, E_server_not_running);
}

TEST(KovaRegistry, LogMessagesGoToTheHandlerOrBecomeEvents) {
    KovaGlobalInstance global;
    EventClient watcher(&global, "client.watcher");
    watcher.subscribe(0, "KOVA_LOG_MESSAGE");
    // Sends from the watcher's own instance, so one client both causes and receives the events.
    auto log = [&](const char* severity) {
        return call(watcher.instance, 0, "logger_logMessage", [&](KovaU64JsonObjectWriter& p) {
            p.member("message").putString("hello");
            p.member("severityLevel").putString(severity);
        });
    };
    // info is not an accepted level name, and no event may come of it, as the single WARNING in
    // the event list shows.
    EXPECT_EQ(log("info").code, E_unsupported_argument_value);
    EXPECT_EQ(log("WARNING").code, 0);
    EXPECT_EQ(watcher.eventTexts("SEVERITY_LEVEL"), std::vector<std::string>{"WARNING"});
    // Once a handler is set, it takes the messages in place of the events. Its return code becomes
    // the code of the answer, and the event count stays at the 1 that WARNING made.
    global.setLogMessageHandler([](const std::string&, const std::string&) { return int32_t{E_io_error}; });
    Answer failed = log("ERROR");
    EXPECT_EQ(failed.code, E_io_error);
    EXPECT_EQ(failed.message, "Failed to log message");
    EXPECT_EQ(watcher.events.size(), 1u);
}

TEST(KovaRegistry, CombinesLogLevels) {
    KovaGlobalInstance global;
    // With 0x10000 in the argument the rest becomes the level as given, even if it is lower, so
    // 0x10000 alone gives 0. Without it, setting 1 on top of 3 leaves 3.
    global.setLogLevel(0x10000 | 3);
    global.setLogLevel(1);
    EXPECT_EQ(global.logLevel(), 3u);
    global.setLogLevel(0x10000);
    EXPECT_EQ(global.logLevel(), 0u);
}

// A bare channel outlives the global instance and records what reaches it.
class Recorder : public KovaInterface {
public:
    // Reads the message as a request and keeps only the method name, copied into a string, so
    // nothing refers to the message after the call.
    void kovaHandleMessage(const uint64_t* message) override {
        KovaU64JsonReader reader(message, message + (message[0] & u64json::kLow48));
        KovaDecodedRequest request(reader);
        methods.emplace_back(request.method());
    }
    std::vector<std::string> methods;
};

TEST(KovaRegistry, OnlyTheGlobalInstanceSendsTheBuiltInCallbacksOfInstances) {
    // Lives outside the block so that it can receive what the global instance sends from its
    // destructor and be checked afterwards.
    Recorder recorder;
    {
        KovaGlobalInstance global;
        const uint64_t channel = global.registerKovaInterfaceChannel(&recorder);
        std::string name = "client.recorder";
        const uint64_t id = global.registerInstance(name, channel, false);
        KovaInstance helper(&global, "client.helper", 2);
        Answer source = call(helper, 0, "event_getEventSource",
                             [&](KovaU64JsonObjectWriter& p) { p.member("name").putString("KOVA_SHUTDOWN_LEAVE"); });
        KovaU64JsonReader reader(source.result);
        const uint64_t evSrcId = reader.openObject().readU64Member(KovaU64JsonStringConstant("evSrcId"));
        // helper creates the stream but names the recorder's instance as the receiver. The stream
        // therefore has to outlive helper, which is destroyed before global.
        Answer created = call(helper, 0, "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
            p.member("evSrcId").putU64(evSrcId);
            p.member("ecInstId").putU64(id);
            p.member("ecFunc").putString(std::string(KovaInstance::kShutdownLeaveCallback));
        });
        ASSERT_EQ(created.code, 0);
        // Clears what the setup may have sent, so that the list below tells only of the refused
        // calls.
        recorder.methods.clear();
        // The targets are the recorder, the global instance and helper itself. With two methods
        // each that makes six calls, all of them to be refused, whoever is addressed.
        for (const uint64_t target : {id, uint64_t{0}, helper.getInstanceId()}) {
            for (std::string_view method :
                 {KovaInstance::kShutdownLeaveCallback, KovaInstance::kUnregisteredCallback}) {
                Answer refused = call(helper, target, std::string(method), [](KovaU64JsonObjectWriter& p) {
                    p.member("esId").putU64(0);
                    p.member("fields").beginObject().end();
                    p.member("time").putU64(0);
                    p.member("sInstId").putU64(0);
                });
                EXPECT_EQ(refused.code, E_invalid_context) << method << " to " << target;
            }
        }
        EXPECT_TRUE(recorder.methods.empty());
        // helper was a target of kUnregisteredCallback too, so it must still count itself as
        // registered.
        EXPECT_TRUE(helper.isRegistered());
        EXPECT_EQ(call(helper, 0, "instance_ping").code, 0) << "the global instance still calls and answers";
    }
    // The shutdown event itself still reaches its streams.
    EXPECT_EQ(recorder.methods, (std::vector<std::string>{std::string(KovaInstance::kShutdownLeaveCallback)}));
}

TEST(KovaRegistry, AnInstanceHearsOnlyTheRegistryEventsOfItsOwnSubscription) {
    KovaGlobalInstance global;
    KovaInstance victim(&global, "client.victim", 2);
    std::vector<std::string> heard;
    victim.addRegistryChangedCallback(
        [&](uint64_t, const KovaValueMap& fields, uint64_t, uint64_t, bool, std::string&) {
            // Keeps kind and id together in one text, so that a single comparison covers both and
            // their order.
            heard.push_back(fields.at("EVENT").data + " " + std::to_string(fields.at("INST_ID").toU64(0)));
            return 0;
        });
    KovaInstance prankster(&global, "client.prankster", 2);
    // A second stream of the registry's events into the victim's built-in callback.
    Answer source = call(prankster, 0, "event_getEventSource", [&](KovaU64JsonObjectWriter& p) {
        p.member("name").putString("KOVA_INSTANCE_REGISTRY_CHANGED");
    });
    KovaU64JsonReader reader(source.result);
    const uint64_t evSrcId = reader.openObject().readU64Member(KovaU64JsonStringConstant("evSrcId"));
    // Creating a stream for another instance succeeds, so victim's callback now has two streams
    // leading to it, and events have to be told apart by stream later on.
    Answer created = call(prankster, 0, "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
        p.member("evSrcId").putU64(evSrcId);
        p.member("ecInstId").putU64(victim.getInstanceId());
        p.member("ecFunc").putString(std::string(KovaInstance::kRegistryChangedCallback));
    });
    ASSERT_EQ(created.code, 0);
    // prankster registered after the callback was added, and that event must not count below.
    heard.clear();

    // A "removed" event naming the victim, for every stream id, directly and through batches.
    const std::string method(KovaInstance::kRegistryChangedCallback);
    const std::string victimId = std::to_string(victim.getInstanceId());
    // For each of the four ids there is one direct call and two batches, one through the global
    // instance and one through victim, so twelve attempts in all. Hitting the right stream id must
    // not make a difference.
    for (uint64_t esId = 0; esId < 4; ++esId) {
        Answer direct = call(prankster, victim.getInstanceId(), method, [&](KovaU64JsonObjectWriter& p) {
            p.member("esId").putU64(esId);
            p.member("fields").putValue(jsonToKovaValue("{EVENT:'removed',INST_ID:" + victimId + "}"));
            p.member("time").putU64(0);
            p.member("sInstId").putU64(0);
        });
        EXPECT_EQ(direct.code, E_invalid_context) << direct.message;
        // The same call as a JSON-RPC request inside an array. It has an id, so the batch result
        // holds an answer for it.
        const KovaValue calls = jsonToKovaValue(
            "[{jsonrpc:'2.0',method:'" + method + "',params:{instId:" + victimId + ",esId:" + std::to_string(esId) +
            ",fields:{EVENT:'removed',INST_ID:" + victimId + "},time:0,sInstId:0},id:1}]");
        for (const uint64_t through : {uint64_t{0}, victim.getInstanceId()}) {
            Answer batch = call(prankster, through, "batch_call",
                                [&](KovaU64JsonObjectWriter& p) { p.member("calls").putValue(calls); });
            // The batch as a whole succeeds; the refusal is found in the answer to the inner call.
            ASSERT_EQ(batch.code, 0) << batch.message;
            KovaU64JsonReader results(batch.result);
            KovaU64JsonObjectReader object = results.openObject();
            ASSERT_TRUE(object.findMember(KovaU64JsonStringConstant("results")));
            KovaU64JsonArrayReader list = object.reader().openArray();
            KovaDecodedResponse inner(list.reader());
            EXPECT_EQ(inner.errorCode(), E_invalid_context) << "through " << through;
        }
    }
    EXPECT_TRUE(heard.empty());

    // The real events arrive once each, through the victim's own stream; and the global instance, which hears its
    // own registry the same way, still drops the streams of an instance that left.
    uint64_t passerId = 0;
    // kNone means that no stream is known. It also serves as the fallback for a result that is no
    // number, since 0 could be taken for a real id.
    uint64_t passerStream = KovaInstance::kNone;
    {
        // Unregisters again at the end of this block, which brings the removed event.
        KovaInstance passer(&global, "client.passer", 2);
        passerId = passer.getInstanceId();
        Answer stream = call(passer, 0, "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
            p.member("evSrcId").putU64(evSrcId);
            p.member("ecInstId").putU64(passerId);
        });
        ASSERT_EQ(stream.code, 0);
        passerStream = stream.result.toU64(KovaInstance::kNone);
    }
    // Ids 2 and 3 belong to victim and prankster, so passer has 4 and the list reads added 4,
    // removed 4. A second copy of either would mean that the stream made by prankster was heard as
    // well.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"added " + std::to_string(passerId), "removed " + std::to_string(passerId)}));
    EXPECT_TRUE(victim.isRegistered());
    // The stream was addressed to passer and must have gone with it, so its id is unknown by now.
    Answer state = call(prankster, 0, "eventStream_getState",
                        [&](KovaU64JsonObjectWriter& p) { p.member("esId").putU64(passerStream); });
    EXPECT_EQ(state.code, E_unknown_event_stream_id);
}

TEST(KovaRegistry, DeliversShutdownEnterBeforeLeave) {
    Recorder recorder;
    {
        KovaGlobalInstance global;
        const uint64_t channel = global.registerKovaInterfaceChannel(&recorder);
        std::string name = "client.recorder";
        const uint64_t id = global.registerInstance(name, channel, false);
        {
            KovaInstance helper(&global, "client.helper", 2);
            // Subscribes to leave before enter, so that the expected order cannot come from the
            // order of subscription.
            for (const char* source : {"KOVA_SHUTDOWN_LEAVE", "KOVA_SHUTDOWN_ENTER"}) {
                Answer info = call(helper, 0, "event_getEventSource",
                                   [&](KovaU64JsonObjectWriter& p) { p.member("name").putString(source); });
                KovaU64JsonReader reader(info.result);
                KovaU64JsonObjectReader object = reader.openObject();
                const uint64_t evSrcId = object.readU64Member(KovaU64JsonStringConstant("evSrcId"));
                ASSERT_EQ(call(helper, 0, "eventStream_create",
                               [&](KovaU64JsonObjectWriter& p) {
                                   p.member("evSrcId").putU64(evSrcId);
                                   p.member("ecInstId").putU64(id);
                                   // The source name goes into the callback name, which is what
                                   // Recorder keeps, so the two events can be told apart.
                                   p.member("ecFunc").putString(std::string("ec_") + source);
                               })
                              .code,
                          0);
            }
        }
        // helper is gone by now, so whatever its departure sent is dropped here and only the
        // shutdown of global is recorded.
        recorder.methods.clear();
    }
    // Checked after the block because the events are sent while global is being destroyed.
    EXPECT_EQ(recorder.methods, (std::vector<std::string>{"ec_KOVA_SHUTDOWN_ENTER", "ec_KOVA_SHUTDOWN_LEAVE"}));
}

}  // namespace
}  // namespace kova::r0main::test
