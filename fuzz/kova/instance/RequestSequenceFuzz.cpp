// Sequences of requests, client answers and channel closings from several clients into a global instance with
// every add-on. Nothing may crash, hang or leak; no request is answered twice, and every request of a client that
// is still connected is answered by the time its call returns (delivery is direct).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/simulation/KovaInstanceSimulation.h"
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"

using namespace kova::r0main;

namespace {

// How a client treats a request that reaches it.
enum class Reply : uint8_t { Null, Error, Garbage, Close };

// The instances under test with their add-ons wired together. The order of the members matters:
// ticks and global come first because the instances, streams and add-ons below hold pointers to
// them, and destruction runs the other way round. The constructor body then adds one memory space,
// one register, checkpoints and one event source, so that requests have something to act on.
struct Platform {
    Platform() {
        time.registerGlobalProxyEventSource();
        simulation.setEventHandler(engine.getBuilder().getEventAddOn());
        simulation.registerGlobalProxyEventSources();
        component.getBuilder().createInstanceMemory().addMemorySpace("ram");
        component.getBuilder().beginResourceGroup("Core", "", ~uint64_t{0}, "");
        component.getBuilder().addRegister("R0", 32, "", ~uint64_t{0}, ~uint64_t{0});
        component.getBuilder().createInstanceCheckpoint();
        EventSourceEntry& tick = component.getBuilder().getEventAddOn().addEventSource("TICK");
        tick.info.addField("N", "uint", 8, "Counter.");
        // Every TICK stream is tied to ticks, which is how the event that the main loop raises
        // there finds the streams that clients have created.
        tick.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                                   const std::vector<std::string>&) {
            stream = std::make_unique<KovaEventStream>(&ticks);
            return 0;
        };
        simulation.notifySimPhase(0, KovaInstanceSimulation::kInitialResetLeave);
    }

    KovaEventStreamSet ticks;
    KovaGlobalInstance global;
    KovaInstance engine{&global, "framework.SimulationEngine", 2};
    KovaInstanceSimulationTime time{&engine, &engine.getBuilder().getEventAddOn()};
    KovaInstanceSimulation simulation{&engine, &global};
    KovaInstance component{&global, "component.fuzz", 2};
};

// A client on a channel of its own, as the transport presents one.
class Client : public KovaInterface {
public:
    // The channel has to come first, since the instance is registered on it. The call gets a copy
    // of the name, so name_ keeps the requested text for registered() to compare with, whatever
    // happens to the argument.
    Client(KovaGlobalInstance& global, int index) : global_(global) {
        channel_ = global.registerKovaInterfaceChannel(this, "fuzz:" + std::to_string(index));
        name_ = "client.fuzz" + std::to_string(index);
        std::string name = name_;
        id_ = global.registerInstance(name, channel_, false);
    }
    // Takes the channel out of the global instance before the object goes away, because the
    // registration holds a pointer to it. For the same reason a client cannot be copied.
    ~Client() override { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs inside a kovaHandleMessage() call of the global instance, often the one that send() has
    // just made. Answers given here therefore re-enter the global instance before that outer call
    // has returned.
    void kovaHandleMessage(const uint64_t* message) override {
        const unsigned kind = u64json::topByte(message[0]);
        if (kind == u64json::kResponseKind) {
            // Counts the responses for each request id. Id 0 is exempt, as nextRequestId() never
            // produces it and it so belongs to no request that was sent from here.
            if (++answers_[message[1]] > 1 && message[1] != 0) {
                std::abort();  // a request answered twice
            }
            return;
        }
        // Messages that are neither requests nor responses need no reply, and a closed client
        // gives none.
        if (kind != u64json::kRequestKind || closed_) {
            return;
        }
        const uint64_t requestId = message[1];
        switch (reply) {
        case Reply::Close:
            // Removes the channel while a request is still being delivered through it; the caller
            // of that request gets no answer from this client.
            close();
            return;
        case Reply::Error:
        case Reply::Null: {
            KovaU64JsonWriter words;
            if (reply == Reply::Error) {
                writeErrorResponse(words, requestId, E_internal_error, "refused");
            } else {
                // The upper half of a request id holds the instance id of the sender, as in
                // nextRequestId(), so the shift gives the instance that the response goes to.
                KovaResponseWriter response = words.beginResponse(requestId >> 32);
                response.setRequestId(requestId);
                response.result().putNull();
                response.finish();
            }
            global_.kovaHandleMessage(words.data());
            return;
        }
        case Reply::Garbage: {
            // A response whose result runs past its message.
            const uint64_t words[] = {(uint64_t{u64json::kResponseKind} << 56) | 5, requestId, requestId >> 32, 0,
                                      0xB000000000000010};
            global_.kovaHandleMessage(words);
            return;
        }
        }
    }

    // Sends one request; returns whether it was answered exactly once, or true when the client has gone meanwhile:
    // closed, or unregistered by itself or another client.
    bool send(const KovaU64JsonWriter& words, uint64_t requestId) {
        global_.kovaHandleMessage(words.data());
        // A request without any response reads as 0 here, because the map creates the missing
        // entry. The closed and registered tests come after delivery, since the request itself may
        // have ended the client.
        return answers_[requestId] == 1 || closed_ || !registered();
    }

    // Whether the client's instance is still its own. Once it is not, its id may belong to a newcomer, which the
    // answers to requests under that id then reach, so the client sends none.
    bool registered() const { return global_.instanceName(id_) == name_; }

    // The flag is set before the channel is removed, so a message that arrives during the removal
    // is not answered, and a second close(), such as the one from the destructor, does nothing.
    void close() {
        if (!closed_) {
            closed_ = true;
            global_.unregisterKovaInterfaceChannel(channel_);
        }
    }

    uint64_t id() const { return id_; }
    uint64_t channel() const { return channel_; }
    bool closed() const { return closed_; }
    // Instance id above, running number below: the third request of instance 5 gets 0x500000003.
    // Ids of clients with different instance ids thus cannot collide.
    uint64_t nextRequestId() { return (id_ << 32) | ++counter_; }

    // Applies to all requests that reach this client until the main loop picks another kind.
    Reply reply = Reply::Null;

private:
    KovaGlobalInstance& global_;
    std::string name_;
    uint64_t channel_ = 0;
    uint64_t id_ = 0;
    uint64_t counter_ = 0;
    bool closed_ = false;
    // Responses seen so far, by request id; more than one for an id aborts.
    std::map<uint64_t, int> answers_;
};

// Only the names of the arguments are kept, not their types, so a declared argument may be sent
// with a value of any kind.
struct Function {
    uint64_t target;
    std::string name;
    std::vector<std::string> args;
};

// The first name must match in full, the other two are prefixes: rfind() with position 0 can find
// a match only at the start. Names held back here never enter the function table, and requests
// take their function names from that table alone.
bool excluded(const std::string& name) {
    return name == "simulation_fastExit" || name.rfind("tcpServer_", 0) == 0 || name.rfind("plugin_", 0) == 0;
}

// Every function of every instance of a fresh platform, with its declared arguments; instance ids are the same in
// every fresh platform.
std::vector<Function> collectFunctions() {
    // This platform is gone when the function returns, so the table may hold ids and strings but
    // no pointers into it.
    Platform platform;
    KovaInstance asker(&platform.global, "client.asker", 2);
    std::vector<Function> out;
    for (const InstanceInfo& instance : platform.global.listInstances("")) {
        KovaRequest request;
        request.begin("instance_getFunctionInfo", instance.instId);
        // An instance that answers with an error adds no functions; the others are still
        // collected.
        if (asker.nonThrowingCaller().call(request) != 0) {
            continue;
        }
        KovaU64JsonReader reader = request.resultReader();
        KovaValue result = reader.readValue();
        KovaU64JsonReader functionsReader(result);
        KovaU64JsonObjectReader functions = functionsReader.openObject();
        std::string name;
        KovaValue description;
        // The result is an object with function names as keys. Each description may hold "args",
        // again an object, whose keys are the argument names wanted here.
        while (functions.nextMember(name, description)) {
            if (excluded(name)) {
                continue;
            }
            // Added before the description is looked at, so a function whose description is not an
            // object stays in the table without arguments.
            Function& function = out.emplace_back(Function{instance.instId, name, {}});
            if (description.type != Object) {
                continue;
            }
            KovaU64JsonReader d(description);
            KovaU64JsonObjectReader object = d.openObject();
            if (object.findMember(KovaU64JsonStringConstant("args"))) {
                KovaU64JsonObjectReader args = object.reader().openObject();
                std::string arg;
                KovaValue info;
                while (args.nextMember(arg, info)) {
                    function.args.push_back(arg);
                }
            }
        }
    }
    return out;
}

// One bit of input chooses between values at the edges of 32 and 64 bits, where sums and sizes
// overflow, and small numbers that can pass as real addresses, counts or ids.
uint64_t number(FuzzedDataProvider& in) {
    static constexpr std::array<uint64_t, 10> kEdges = {0,       1,          2,          7,          64,
                                                        1 << 20, 0xFFFFFFFF, 1ull << 32, 1ull << 63, ~0ull};
    return in.ConsumeBool() ? kEdges[in.ConsumeIntegralInRange<size_t>(0, kEdges.size() - 1)]
                            : in.ConsumeIntegralInRange<uint64_t>(0, 300);
}

// Writes exactly one value into writer, which the callers rely on for each element and member they
// open. Arrays and objects are possible at depths 0 to 2; from depth 3 on the range shrinks to the
// five simple kinds, which ends the recursion.
void putValue(FuzzedDataProvider& in, KovaU64JsonWriter& writer, const std::vector<std::string>& names, int depth) {
    switch (in.ConsumeIntegralInRange<int>(0, depth > 2 ? 4 : 6)) {
    case 0:
        writer.putU64(number(in));
        break;
    case 1:
        writer.putString(in.ConsumeRandomLengthString(40));
        break;
    case 2:
        writer.putBool(in.ConsumeBool());
        break;
    case 3:
        writer.putNull();
        break;
    case 4:
        // The subtraction wraps in unsigned arithmetic and so is defined for all edges: 7 becomes
        // -7, 1 << 63 stays the smallest signed value, and ~0 becomes 1.
        writer.putS64(static_cast<int64_t>(0 - number(in)));
        break;
    case 5: {
        KovaU64JsonObjectWriter array = writer.beginArray();
        for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
            putValue(in, array.element(), names, depth + 1);
        }
        break;
    }
    default: {
        KovaU64JsonObjectWriter object = writer.beginObject();
        for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
            // The test for an empty list comes first: without names, size() - 1 would wrap to a
            // huge index. Names of declared arguments are reused as member names inside nested
            // objects too.
            const std::string name = names.empty() || in.ConsumeBool()
                                         ? in.ConsumeRandomLengthString(12)
                                         : names[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
            putValue(in, object.member(name), names, depth + 1);
        }
        break;
    }
    }
}

}  // namespace

// Each input gets its own platform and clients, so a failing input can be replayed alone. Just the
// function table and the trace switch live on between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Function> functions = collectFunctions();
    // Set to see the sequence that an input makes.
    static const bool trace = std::getenv("KOVA_FUZZ_TRACE") != nullptr;
    FuzzedDataProvider in(data, size);
    // Declared before clients, so it is destroyed after them; the destructors of the clients still
    // need the global instance to remove their channels.
    Platform platform;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(platform.global, i));
    }
    // Instance ids of the platform and of the clients, for targets and id-valued arguments.
    std::vector<uint64_t> ids;
    // Taken once, after the clients have registered. The list is not renewed, so later in the
    // sequence it can name instances that are gone, which makes requests to stale ids part of the
    // test.
    for (const InstanceInfo& instance : platform.global.listInstances("")) {
        ids.push_back(instance.instId);
    }
    int operations = 0;
    // At most 63 operations per input, as the counter is raised before it is compared.
    while (in.remaining_bytes() > 0 && ++operations < 64) {
        const size_t which = in.ConsumeIntegralInRange<size_t>(0, clients.size() - 1);
        Client& client = *clients[which];
        // Cases 0 to 3 have one number each; the remaining six of the ten all send a request.
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            if (trace) {
                std::fprintf(stderr, "client %zu closes\n", which);
            }
            client.close();
            break;
        case 1:
            if (client.closed()) {
                // The replacement is built while the old object still exists. That is why only a
                // closed client is replaced: its channel is already free and its destructor has
                // nothing left to do. The reference client is dangling after this line and must
                // not be used again in this round.
                clients[which] = std::make_unique<Client>(platform.global, static_cast<int>(which));
            }
            break;
        case 2:
            // The range covers the four values of Reply and has to grow with the enum.
            client.reply = static_cast<Reply>(in.ConsumeIntegralInRange<int>(0, 3));
            break;
        case 3:
            platform.ticks.beginEvent(in.ConsumeIntegral<uint64_t>(), ~uint64_t{0});
            platform.ticks.endEvent();
            break;
        default: {
            // send() expects a client that is connected and still owns its instance id; otherwise
            // a missing answer would prove nothing.
            if (client.closed() || !client.registered() || functions.empty()) {
                break;
            }
            const Function& function = functions[in.ConsumeIntegralInRange<size_t>(0, functions.size() - 1)];
            uint64_t target = function.target;
            // One request in eight goes to an arbitrary known instance, which may lack the
            // function. An error response counts as an answer too.
            if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
                target = ids[in.ConsumeIntegralInRange<size_t>(0, ids.size() - 1)];
            }
            // As the transport does, a registration names the caller's own channel and no other.
            const bool registration = function.name == "instanceRegistry_registerInstance";
            KovaU64JsonWriter words;
            const uint64_t requestId = client.nextRequestId();
            {
                // The inner scope ends the writer's life before words is traced and sent.
                KovaRequestWriter request(words, function.name.c_str(), target);
                for (int n = in.ConsumeIntegralInRange<int>(0, 5); n > 0 && in.remaining_bytes() > 0; --n) {
                    const bool declared = !function.args.empty() && in.ConsumeIntegralInRange<int>(0, 3) != 0;
                    const std::string name =
                        declared ? function.args[in.ConsumeIntegralInRange<size_t>(0, function.args.size() - 1)]
                                 : in.ConsumeRandomLengthString(12);
                    // Skips the name whether it was declared or came up by chance, so that the one
                    // added after the loop is the only one. With a foreign channel, answers could
                    // go to another client and this one would seem unanswered.
                    if (registration && name == "channelId") {
                        continue;
                    }
                    KovaU64JsonWriter& value = request.params().member(name);
                    // A quarter of the values are ids from the list, because random numbers would
                    // seldom name an instance.
                    if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
                        value.putU64(ids[in.ConsumeIntegralInRange<size_t>(0, ids.size() - 1)]);
                    } else {
                        putValue(in, value, function.args, 0);
                    }
                }
                if (registration) {
                    request.params().member("channelId").putU64(client.channel());
                }
                // Must be the same id that send() gets below, as the responses are counted under
                // it.
                request.setRequestId(requestId);
                request.finish();
            }
            // Printed before sending, so that the request that crashes or hangs is the last line
            // of the trace.
            if (trace) {
                std::fprintf(stderr, "client %zu: %s\n", which, u64JsonMessageToString(words.data(), 0).c_str());
            }
            if (!client.send(words, requestId)) {
                std::fprintf(stderr, "unanswered: %s on instance %llu\n", function.name.c_str(),
                             static_cast<unsigned long long>(target));
                std::abort();  // a connected client's request went unanswered
            }
            break;
        }
        }
    }
    return 0;
}
