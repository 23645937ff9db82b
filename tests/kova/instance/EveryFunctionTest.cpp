/*
 * Sends three requests to nearly every function that the instances of one global instance report:
 * without arguments, with arguments of the wrong type, and with an undeclared argument. Each
 * request must get exactly one response, and the response's error code is not looked at.
 * allFunctions gathers the targets through an ordinary instance, then CountingClient sends raw
 * request words and counts the responses by request id. The walk runs once with
 * KOVA_CHECK_UNSUPPORTED_ARGUMENTS off and once with it on, with freshly built instances each
 * time.
 */
#include <gtest/gtest.h>

#include <map>

#include "KovaTestClient.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/simulation/KovaInstanceSimulation.h"
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"
#include "support/util/Environment.h"

namespace kova::r0main::test {
namespace {

// A client on a channel of its own that counts the responses to each of its requests, and refuses every request
// made to it (perInstanceExecution_getStateAll of the global instance asks it too, and calls have no time-out).
class CountingClient : public KovaInterface {
public:
    explicit CountingClient(KovaGlobalInstance& global) : global_(global) {
        // The channel is registered first because registerInstance needs its number to tie the new
        // instance id to this object.
        const uint64_t channel = global.registerKovaInterfaceChannel(this, "tcp:counting");
        std::string name = "client.counting";
        id_ = global.registerInstance(name, channel, false);
    }
    // Called from within global_.kovaHandleMessage while send is still running. The top byte of
    // word 0 tells the kind of message and word 1 holds the request id; other kinds are ignored.
    void kovaHandleMessage(const uint64_t* message) override {
        if (u64json::topByte(message[0]) == u64json::kResponseKind) {
            ++responses_[message[1]];
        } else if (u64json::topByte(message[0]) == u64json::kRequestKind) {
            KovaU64JsonWriter refusal;
            // The refusal repeats the id of the incoming request, which is what lets the asker
            // match it to its waiting call.
            writeErrorResponse(refusal, message[1], E_function_not_supported_by_instance, "not supported");
            global_.kovaHandleMessage(refusal.data());
        }
    }
    // Sends one request and returns how many responses it got; delivery is direct, so all have arrived.
    int send(uint64_t target, const std::string& method, const Params& params) {
        // The instance id fills the upper 32 bits and a counter starting at 1 the lower ones, so
        // for instance 5 the first id is 0x500000001. A fresh id for each request keeps a late or
        // repeated response from being counted for another one.
        const uint64_t requestId = (id_ << 32) | ++counter_;
        KovaU64JsonWriter words;
        {
            KovaRequestWriter writer(words, method, target);
            // Passing {} for params gives an empty std::function, which would throw if it were
            // called.
            if (params) {
                params(writer.params());
            }
            writer.setRequestId(requestId);
            writer.finish();
        }
        global_.kovaHandleMessage(words.data());
        // A request that was never answered has no entry yet, and operator[] then yields 0. A lost
        // response thus shows as 0 and a doubled one as 2, and both differ from the expected 1.
        return responses_[requestId];
    }

private:
    KovaGlobalInstance& global_;
    uint64_t id_ = 0;
    uint64_t counter_ = 0;
    std::map<uint64_t, int> responses_;
};

// The declared arguments of every function of every instance, as instance_getFunctionInfo gives them.
std::map<std::pair<uint64_t, std::string>, std::map<std::string, std::string>> allFunctions(KovaGlobalInstance& global,
                                                                                            KovaInstance& asker) {
    // Keyed by instance id and function name together, since several instances can offer a
    // function of the same name.
    std::map<std::pair<uint64_t, std::string>, std::map<std::string, std::string>> out;
    for (const InstanceInfo& instance : global.listInstances("")) {
        Answer info = call(asker, instance.instId, "instance_getFunctionInfo");
        if (info.code != 0) {
            continue;
        }
        KovaU64JsonReader reader(info.result);
        KovaU64JsonObjectReader functions = reader.openObject();
        std::string name;
        KovaValue description;
        while (functions.nextMember(name, description)) {
            // The entry is made before the description is examined, so a function that declares no
            // arguments still ends up in the map, with an empty argument list, and is still
            // called.
            std::map<std::string, std::string>& args = out[{instance.instId, name}];
            if (description.type != Object) {
                continue;
            }
            KovaU64JsonReader d(description);
            KovaU64JsonObjectReader object = d.openObject();
            // A successful findMember leaves the object's reader at the value of "args", which is
            // opened next.
            if (!object.findMember(KovaU64JsonStringConstant("args"))) {
                continue;
            }
            KovaU64JsonObjectReader argList = object.reader().openObject();
            std::string arg;
            KovaValue argInfo;
            while (argList.nextMember(arg, argInfo)) {
                KovaU64JsonReader a(argInfo);
                args[arg] = a.openObject().readStringMember(KovaU64JsonStringConstant("type"));
            }
        }
    }
    return out;
}

void callEverything(bool checkArguments) {
    // Set before any instance is created, so the choice holds for the whole life of the instances
    // below.
    hx::setEnVar("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", checkArguments ? "1" : "0");
    {
        // The inner block destroys the instances, last one first, before the variable is reset.
        // Later objects hold pointers to earlier ones, such as simulation to engine and global, so
        // the order of declaration matters.
        KovaGlobalInstance global;
        KovaInstance engine(&global, "framework.SimulationEngine", 2);
        KovaInstanceSimulationTime time(&engine, &engine.getBuilder().getEventAddOn());
        time.registerGlobalProxyEventSource();
        KovaInstanceSimulation simulation(&engine, &global);
        simulation.setEventHandler(engine.getBuilder().getEventAddOn());
        simulation.registerGlobalProxyEventSources();
        KovaInstance component(&global, "component.all", 2);
        component.getBuilder().createInstanceMemory().addMemorySpace("ram");
        component.getBuilder().beginResourceGroup("Core", "", ~uint64_t{0}, "");
        component.getBuilder().addRegister("R0", 32, "", ~uint64_t{0}, ~uint64_t{0});
        component.getBuilder().createInstanceCheckpoint();
        simulation.notifySimPhase(0, KovaInstanceSimulation::kInitialResetLeave);
        KovaInstance asker(&global, "client.asker", 2);

        // A valid call still succeeds under the check.
        EXPECT_EQ(call(asker, component.getInstanceId(), "instance_ping",
                       [](KovaU64JsonObjectWriter& p) { p.member("payload").putU64(1); })
                      .code,
                  0);
        // This is a copy taken before the calls start, so a call that adds or removes instances
        // cannot disturb the loop over it.
        const auto functions = allFunctions(global, asker);
        // An empty or very short list would let the loop pass while testing next to nothing.
        // ASSERT_GT returns from the function on failure, which is why callEverything has to
        // return void.
        ASSERT_GT(functions.size(), 100u);
        // Registered after the walk, so that none of its functions are called.
        CountingClient client(global);
        for (const auto& function : functions) {
            // Plain names, since not every supported compiler lets a lambda capture a structured binding.
            const uint64_t target = function.first.first;
            const std::string& name = function.first.second;
            const std::map<std::string, std::string>& args = function.second;
            // rfind with position 0 matches only at the start of the name, so it works as a prefix
            // test.
            if (name == "simulation_fastExit" || name.rfind("tcpServer_", 0) == 0) {
                continue;  // they end the process or the server
            }
            // EXPECT rather than ASSERT lets the walk go on after a failure, and the text names
            // the function and instance concerned.
            EXPECT_EQ(client.send(target, name, {}), 1) << name << " without arguments on " << target;
            EXPECT_EQ(client.send(target, name,
                                  [&](KovaU64JsonObjectWriter& p) {
                                      // Each argument gets a value of a type it did not declare: a
                                      // String gets the number 7 and anything else the string "x".
                                      // Declared arguments a of type String and b of another type
                                      // are sent as a = 7 and b = "x". These bindings are made
                                      // inside the lambda, so none has to be captured.
                                      for (const auto& [arg, type] : args) {
                                          // A function that declares only instId therefore gets no
                                          // arguments in this request either.
                                          if (arg == "instId") {
                                              continue;
                                          }
                                          if (type == "String") {
                                              p.member(arg).putU64(7);
                                          } else {
                                              p.member(arg).putString("x");
                                          }
                                      }
                                  }),
                      1)
                << name << " with mistyped arguments on " << target;
            // One response is expected with the check on or off; whether the argument is accepted
            // or refused makes no difference here.
            EXPECT_EQ(client.send(target, name, [](KovaU64JsonObjectWriter& p) { p.member("bogus").putU64(1); }), 1)
                << name << " with an undeclared argument on " << target;
        }
    }
    // The environment belongs to the whole process, so the check is turned off again for tests
    // that run later.
    hx::setEnVar("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", "0");
}

// The two tests differ only in the setting. Each builds its own global instance, so whatever the
// calls do to the instances of one does not carry over to the other.
TEST(KovaEveryFunction, AnswersEachRequestExactlyOnceWhateverItsArguments) {
    callEverything(false);
}

TEST(KovaEveryFunction, AnswersEachRequestExactlyOnceUnderTheArgumentCheck) {
    callEverything(true);
}

}  // namespace
}  // namespace kova::r0main::test
