/*
 * Drives the phase and time add-ons of a simulation through the global instance, the way local and
 * remote clients reach them. The Engine fixture attaches both to one instance and publishes their
 * event sources on instance 0, where the tests call them. Tests steer the simulation through the
 * shared ticks and running members and through notifySimPhase, then check recorded events and
 * answers. Much of this concerns late answers: a wait or a held request stays pending until a
 * phase or a release, and must vanish with its caller.
 */
#include <gtest/gtest.h>

#include "KovaTestClient.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/simulation/KovaInstanceSimulation.h"
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"

namespace kova::r0main::test {
namespace {

// The engine's instance with both simulation add-ons published on instance 0.
class Engine : public ::testing::Test {
protected:
    // Both add-ons share the one event handler made here, and each is attached to the engine and
    // given that handler before its sources are registered on instance 0.
    Engine() {
        KovaInstanceEvent& events = engine.getBuilder().createInstanceEvent();
        time.attachTo(engine);
        time.setEventHandler(events);
        time.registerGlobalProxyEventSource();
        // Reports ticks at a rate of 1000 per second. The value is read when asked for, so a test
        // has to set ticks before it triggers an event: with ticks at 9, simulationTime_run yields
        // an event stamped 9.
        time.setGetDelegate([this](uint64_t& t, uint64_t& hz, bool& r) {
            t = ticks;
            hz = 1000;
            r = running;
            return 0;
        });
        // running changes before the notification, so the event already carries RUNNING true; in
        // the other order clients would be told of a stopped simulation.
        time.setRunDelegate([this](KovaReceivedRequest&) {
            running = true;
            time.notifySimulationTimeEvent(KovaInstanceSimulationTime::kReasonUnknown);
            return 0;
        });
        simulation.attachTo(engine);
        simulation.setEventHandler(events);
        simulation.registerGlobalProxyEventSources();
    }

    // Members are destroyed in reverse order: the add-ons go before the engine, and the global
    // instance they are registered with goes last.
    KovaGlobalInstance global;
    KovaInstance engine{&global, "framework.SimulationEngine", 2};
    KovaInstanceSimulationTime time{nullptr, nullptr};
    KovaInstanceSimulation simulation{nullptr, &global};
    uint64_t ticks = 0;
    bool running = false;
};

// A remote client on channel "tcp:1" calls method on instance 0 and leaves; a new client takes over its channel
// and its instance id.
void callAndLeave(KovaGlobalInstance& global, KovaInterface& departed, KovaInterface& successor, const char* method) {
    const uint64_t channel = global.registerKovaInterfaceChannel(&departed, "tcp:1");
    std::string name = "client.remote";
    const uint64_t id = global.registerInstance(name, channel, false);
    KovaU64JsonWriter request;
    {
        KovaRequestWriter writer(request, method, 0);
        // The caller's instance id sits in the upper 32 bits and a number of its own in the lower
        // ones; for id 5 the request id is 0x500000001. A successor with the same instance id
        // could therefore be mistaken for the caller.
        writer.setRequestId((id << 32) | 1);
        writer.finish();
    }
    global.kovaHandleMessage(request.data());
    global.unregisterKovaInterfaceChannel(channel);
    // Getting the same channel number and instance id back is what the tests build on: only then
    // could a late answer to the old caller land at the new one.
    EXPECT_EQ(global.registerKovaInterfaceChannel(&successor, "tcp:2"), channel);
    std::string nextName = "client.next";
    EXPECT_EQ(global.registerInstance(nextName, channel, false), id);
}

TEST_F(Engine, ClientsOnInstanceZeroGetPhaseAndTimeEventsAndTheirWaitAnswered) {
    EventClient client(&global, "client.debugger");
    std::vector<std::string> order;
    client.onEvent = [&](const Event& e) {
        order.push_back(e.fields.count("TICKS") != 0 ? "time@" + std::to_string(e.time)
                                                     : "phase@" + std::to_string(e.time));
        EXPECT_EQ(e.sInstId, 0u) << "events of proxied sources look as if instance 0 sent them";
    };
    for (const char* source :
         {"KOVA_SIM_PHASE_INIT", "KOVA_SIM_PHASE_INITIAL_RESET_LEAVE", "KOVA_SIMULATION_TIME_EVENT"}) {
        client.subscribe(0, source);
    }
    // An early wait, sent without waiting, is answered at phase 11.
    KovaRequest wait(true);
    wait.begin("simulation_waitForInstantiation", 0);
    // The call returns at once with E_no_response_yet. The answer is written into wait later, so
    // the object has to stay alive until the phase below is announced.
    EXPECT_EQ(client.instance.nonThrowingCaller().call(wait), E_no_response_yet);
    EXPECT_FALSE(wait.hasResponse());

    ticks = 5;
    simulation.notifySimPhase(5, 5);
    ticks = 7;
    // This phase ends the wait from inside notifySimPhase, which is why the response can be
    // checked straight after it.
    simulation.notifySimPhase(7, KovaInstanceSimulation::kInitialResetLeave);
    EXPECT_TRUE(wait.hasResponse());
    EXPECT_EQ(wait.errorCode(), 0);
    ticks = 9;
    EXPECT_EQ(call(client.instance, 0, "simulationTime_run").code, 0);
    EXPECT_EQ(order, (std::vector<std::string>{"phase@5", "phase@7", "time@9"}));
    EXPECT_EQ(client.events.back().fields.at("RUNNING"), KovaValue::fromBool(true));
    EXPECT_EQ(client.events.back().fields.count("REASON"), 0u) << "REASON only while stopped";

    // A later wait is answered at once, and the registry's time stamps come from the engine.
    EXPECT_EQ(call(client.instance, 0, "simulation_waitForInstantiation").code, 0);
    Answer got = call(client.instance, 0, "simulationTime_get");
    KovaU64JsonReader reader(got.result);
    KovaU64JsonObjectReader object = reader.openObject();
    EXPECT_EQ(object.readU64Member(KovaU64JsonStringConstant("ticks")), 9u);
    EXPECT_EQ(global.getSimulationTime(), 9u);
    EXPECT_THROW(simulation.notifySimPhase(0, 23), KovaInternalError);
}

TEST_F(Engine, ABatchTakesAWaitForInstantiationOnlyWhenItIsAnsweredAtOnce) {
    KovaInstance client(&global, "client.test", 2);
    const KovaValue calls =
        jsonToKovaValue("[{jsonrpc:'2.0',method:'simulation_waitForInstantiation',params:{instId:0},"
                        "id:1}]");
    // Sends the one-entry batch and returns the error code of that entry, not of the batch: an
    // element of results is a complete response with its own code.
    auto batch = [&] {
        Answer answer = call(client, engine.getInstanceId(), "batch_call",
                             [&](KovaU64JsonObjectWriter& p) { p.member("calls").putValue(calls); });
        KovaU64JsonReader reader(answer.result);
        KovaU64JsonObjectReader object = reader.openObject();
        EXPECT_TRUE(object.findMember(KovaU64JsonStringConstant("results")));
        KovaU64JsonArrayReader results = object.reader().openArray();
        KovaDecodedResponse response(results.reader());
        return response.errorCode();
    };
    // Before the initial reset is over the wait would have to stay open, which a batch entry
    // cannot do, so it is refused. Once the phase has been announced the same entry gets 0.
    EXPECT_EQ(batch(), E_unsupported_argument_value);
    simulation.notifySimPhase(0, KovaInstanceSimulation::kInitialResetLeave);
    EXPECT_EQ(batch(), 0);
}

TEST_F(Engine, InstantiationReplacesItsFunctionsBySimulationReset) {
    KovaInstance client(&global, "client.test", 2);
    // With no instantiate delegate set the call itself succeeds and reports success false in its
    // result. Such a refusal leaves the functions as they are, so simulation_reset is still
    // unsupported afterwards.
    Answer refused = call(client, 0, "simulation_instantiate");
    ASSERT_EQ(refused.code, 0);
    KovaU64JsonReader refusedReader(refused.result);
    EXPECT_FALSE(refusedReader.openObject().readBoolMember(KovaU64JsonStringConstant("success")));
    EXPECT_EQ(call(client, 0, "simulation_reset").code, E_function_not_supported_by_instance);

    std::vector<std::string> names;
    simulation.setSetInstantiationParameterValueDelegate([&](const std::string& name, const KovaValue&) {
        names.push_back(name);
        return name == "b" ? int32_t{E_type_mismatch} : int32_t{0};
    });
    const KovaValue data = jsonToKovaValue("[{name:'a',value:1},{name:'b',value:'x'},{name:'c',value:3}]");
    // The failure of b does not end the work: a gives 0, b gives E_type_mismatch, c gives 0 again,
    // and the answer keeps the code of b.
    Answer set = call(client, 0, "simulation_setInstantiationParameterValues",
                      [&](KovaU64JsonObjectWriter& p) { p.member("data").putValue(data); });
    EXPECT_EQ(set.code, E_type_mismatch);
    EXPECT_EQ(set.message, "Failed to set instantiation parameter value.");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"})) << "every entry is applied";

    int infoCalls = 0;
    simulation.setGetInstantiationParameterInfoDelegate(
        [&](std::vector<ResourceInfo>& list, uint32_t) {
            ++infoCalls;
            ResourceInfo& p = list.emplace_back();
            p.name = "cpu.freq";
            p.isParameter = true;
            return 0;
        },
        1);
    for (int i = 0; i < 3; ++i) {
        Answer info = call(client, 0, "simulation_getInstantiationParameterInfo");
        KovaU64JsonReader reader(info.result);
        EXPECT_EQ(reader.openArray().count(), 1u);
    }
    EXPECT_EQ(infoCalls, 1) << "mode 1 asks the owner once";

    simulation.setInstantiateDelegate([](InstantiationResult&) { return 0; });
    // The delegate's code is passed on to the client. allowPartialReset arrives as false when left
    // out, which gives E_full_reset_not_supported, and as true in the second reset call, which
    // gives 0.
    simulation.setResetDelegate(
        [](bool partial) { return partial ? int32_t{0} : int32_t{E_full_reset_not_supported}; });
    // A successful instantiation swaps the functions: simulation_instantiate and the parameter
    // info disappear and simulation_reset becomes available. The checks that follow need that
    // swap, hence the ASSERT.
    ASSERT_EQ(call(client, 0, "simulation_instantiate").code, 0);
    EXPECT_EQ(call(client, 0, "simulation_instantiate").code, E_function_not_supported_by_instance);
    EXPECT_EQ(call(client, 0, "simulation_getInstantiationParameterInfo").code, E_function_not_supported_by_instance);
    Answer full = call(client, 0, "simulation_reset");
    EXPECT_EQ(full.code, E_full_reset_not_supported);
    EXPECT_EQ(full.message, "Failed to reset simulation.");
    EXPECT_EQ(call(client, 0, "simulation_reset", [](auto& p) { p.member("allowPartialReset").putBool(true); }).code,
              0);
    simulation.finishInstantiation();  // a second time changes nothing
    Answer fork = call(client, 0, "simulation_fork", [](auto& p) { p.member("connect").putString("x"); });
    EXPECT_EQ(fork.code, E_not_implemented);
    EXPECT_EQ(fork.message, "simulation_fork() not implemented for Windows.");
}

TEST_F(Engine, AWaitOfADepartedClientIsNotAnsweredToItsSuccessor) {
    // Counts the responses that reach a client. The kind of a message is in the top byte of its
    // first word, so other kinds are not counted.
    class Recorder : public KovaInterface {
    public:
        void kovaHandleMessage(const uint64_t* message) override {
            if (u64json::topByte(message[0]) == u64json::kResponseKind) {
                ++responses;
            }
        }
        int responses = 0;
    } first, second;
    // The remote client asks to wait, then disconnects.
    callAndLeave(global, first, second, "simulation_waitForInstantiation");
    // This phase answers pending waits. The successor has the departed client's channel and id, so
    // a count of 1 there would mean that the wait outlived its caller.
    simulation.notifySimPhase(0, KovaInstanceSimulation::kInitialResetLeave);
    EXPECT_EQ(first.responses, 0);
    EXPECT_EQ(second.responses, 0);
}

TEST_F(Engine, HeldInstantiationRequestsAreHandledOnReleaseInTheirOrderAndNotForADepartedCaller) {
    std::vector<std::string> names{"cpu.freq"};
    std::vector<std::string> done;
    // The delegate reads names when it runs, not when it is set, so a name added during the hold
    // shows up in a list made at the release.
    simulation.setGetInstantiationParameterInfoDelegate(
        [&](std::vector<ResourceInfo>& list, uint32_t) {
            done.push_back("list");
            for (const std::string& name : names) {
                ResourceInfo& p = list.emplace_back();
                p.name = name;
                p.isParameter = true;
            }
            return 0;
        },
        1);
    simulation.setSetInstantiationParameterValueDelegate([&](const std::string& name, const KovaValue&) {
        done.push_back("set " + name);
        return 0;
    });
    KovaInstance client(&global, "client.test", 2);
    class Recorder : public KovaInterface {
    public:
        void kovaHandleMessage(const uint64_t* message) override {
            if (u64json::topByte(message[0]) == u64json::kResponseKind) {
                ++responses;
            }
        }
        int responses = 0;
    } departed, successor;

    simulation.holdInstantiationRequests();
    // A call inside a batch is answered at once, since the batch waits for it on this thread; its list is given
    // as the set stands, and not kept.
    const KovaValue calls =
        jsonToKovaValue("[{jsonrpc:'2.0',method:'simulation_getInstantiationParameterInfo',params:{instId:0},id:1}]");
    Answer batch = call(client, engine.getInstanceId(), "batch_call",
                        [&](KovaU64JsonObjectWriter& p) { p.member("calls").putValue(calls); });
    ASSERT_EQ(batch.code, 0);
    {
        KovaU64JsonReader reader(batch.result);
        KovaU64JsonObjectReader object = reader.openObject();
        ASSERT_TRUE(object.findMember(KovaU64JsonStringConstant("results")));
        KovaU64JsonArrayReader results = object.reader().openArray();
        KovaDecodedResponse response(results.reader());
        ASSERT_EQ(response.errorCode(), 0);
        KovaU64JsonReader payload = response.payload();
        EXPECT_EQ(payload.openArray().count(), 1u);
    }
    KovaRequest info(true);
    info.begin("simulation_getInstantiationParameterInfo", 0);
    // Both requests are queued while held, info first and then set. Their objects receive the
    // answers at the release, so they must live until then.
    EXPECT_EQ(client.nonThrowingCaller().call(info), E_no_response_yet);
    KovaRequest set(true);
    set.begin("simulation_setInstantiationParameterValues", 0)
        .params()
        .member("data")
        .putValue(jsonToKovaValue("[{name:'plugin.mode',value:'fast'}]"));
    EXPECT_EQ(client.nonThrowingCaller().call(set), E_no_response_yet);
    // A remote caller asks too, and leaves before the release; the next owner of its id must not get its answer.
    callAndLeave(global, departed, successor, "simulation_getInstantiationParameterInfo");
    EXPECT_EQ(done, (std::vector<std::string>{"list"})) << "only the batch's call is handled while held";
    EXPECT_FALSE(info.hasResponse());
    EXPECT_FALSE(set.hasResponse());

    names.push_back("plugin.mode");
    // Handles the queue before returning: info adds the second "list" to done, then set adds its
    // own entry. The departed caller's request might not show in done, since a kept list needs no
    // delegate run; the response counters below cover it.
    simulation.releaseInstantiationRequests();
    EXPECT_EQ(done, (std::vector<std::string>{"list", "list", "set plugin.mode"}));
    ASSERT_TRUE(info.hasResponse());
    ASSERT_EQ(info.errorCode(), 0);
    KovaU64JsonReader listed = info.resultReader();
    EXPECT_EQ(listed.openArray().count(), 2u) << "the list describes the parameters after the change";
    ASSERT_TRUE(set.hasResponse());
    EXPECT_EQ(set.errorCode(), 0);
    EXPECT_EQ(departed.responses + successor.responses, 0);
    // The list kept is the complete one, and requests are answered at once again.
    Answer again = call(client, 0, "simulation_getInstantiationParameterInfo");
    KovaU64JsonReader kept(again.result);
    // Two entries without a further delegate run show that the list kept is the one made at the
    // release. Had the batch's list been kept, the count would be 1.
    EXPECT_EQ(kept.openArray().count(), 2u);
    EXPECT_EQ(done.size(), 3u);
}

}  // namespace
}  // namespace kova::r0main::test
