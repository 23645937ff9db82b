/*
 * Tests how an instance decodes requests and answers them: argument checks, function listings,
 * batches, nesting limits, proxies, malformed messages and published C++ pointers. Most tests send
 * a request from client to target, or to the global instance under id 0, and look at the code,
 * message and result that call() returns. Others work below that level, with a decoder of their
 * own or a hand-built request, where the point is whether a response arrives at all. Functions
 * registered by a test live on the fixture's instances, which are built anew for each test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KovaTestClient.h"
#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaRequestSender.h"
#include "support/util/Environment.h"

namespace kova::r0main::test {
namespace {

class KovaDecoder : public ::testing::Test {
protected:
    KovaGlobalInstance global;
    KovaInstance client{&global, "client.test", 2};
    KovaInstance target{&global, "component.target", 2};
};

// The payload is optional: without one the answer is null, otherwise it is the value that was
// sent.
TEST_F(KovaDecoder, PingAnswersItsPayloadAndNullWithoutOne) {
    EXPECT_EQ(call(client, target.getInstanceId(), "instance_ping").result, KovaValue());
    // Covers a string, a large unsigned number, a negative one, a number array and a fraction.
    const KovaValue payloads[] = {KovaValue("text"), KovaValue::fromU64(1ULL << 62), KovaValue::fromS64(-5),
                                  KovaValue(std::vector<uint64_t>{1, 2, 3}), KovaValue::fromDouble(0.5)};
    for (const KovaValue& payload : payloads) {
        Answer answer = call(client, target.getInstanceId(), "instance_ping",
                             [&](KovaU64JsonObjectWriter& p) { p.member("payload").putValue(payload); });
        EXPECT_EQ(answer.result, payload);
    }
}

TEST_F(KovaDecoder, AnswersUnknownFunctionsAndMissingOrMistypedArguments) {
    Answer unknown = call(client, target.getInstanceId(), "noSuchFunction");
    EXPECT_EQ(unknown.code, E_function_not_supported_by_instance);
    EXPECT_EQ(unknown.message, "KovaFunctionDecoder::kovaHandleRequest(): Function 'noSuchFunction' not supported by "
                               "instance instId=" +
                                   std::to_string(target.getInstanceId()));
    // The same function with its argument missing and then with a number for a string, to keep the
    // two error codes apart.
    EXPECT_EQ(call(client, 0, "instanceRegistry_getInstanceInfoByName").code, E_missing_mandatory_argument);
    EXPECT_EQ(call(client, 0, "instanceRegistry_getInstanceInfoByName",
                   [](KovaU64JsonObjectWriter& p) { p.member("instName").putU64(3); })
                  .code,
              E_argument_type_mismatch);
    // Registering a taken name from C++ throws instead of giving an error code. The null pointer
    // needs the cast so that the compiler knows the type of the handler.
    EXPECT_THROW(target.registerFunction(&target, "instance_ping",
                                         static_cast<void (KovaInstance::*)(KovaReceivedRequest&)>(nullptr), "{}"),
                 KovaInternalError);
}

// The check for unknown arguments is a setting that an instance picks up when it is built, not one
// that is looked up for each request.
TEST_F(KovaDecoder, ChecksUnsupportedArgumentsOnlyWhenAsked) {
    auto ping = [](KovaInstance& caller, uint64_t to) {
        return call(caller, to, "instance_ping", [](KovaU64JsonObjectWriter& p) { p.member("bogus").putU64(1); });
    };
    EXPECT_EQ(ping(client, target.getInstanceId()).code, 0);
    // The variable is set only around the construction of checked and put back before the first
    // request to it. That request is refused all the same, while target, built earlier, accepted
    // the same argument.
    hx::setEnVar("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", "1");
    KovaInstance checked(&global, "component.checked", 2);
    hx::setEnVar("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", "0");
    Answer refused = ping(client, checked.getInstanceId());
    EXPECT_EQ(refused.code, E_unsupported_argument_name);
    EXPECT_EQ(refused.message, "Unsupported argument");
    // An argument that the function declares still passes on the checking instance.
    EXPECT_EQ(call(client, checked.getInstanceId(), "instance_ping",
                   [](KovaU64JsonObjectWriter& p) { p.member("payload").putU64(1); })
                  .code,
              0);
}

TEST_F(KovaDecoder, ListsFunctionInfoByPrefixAndChecksSupport) {
    Answer info = call(client, target.getInstanceId(), "instance_getFunctionInfo",
                       [](KovaU64JsonObjectWriter& p) { p.member("prefix").putString("instance_"); });
    ASSERT_EQ(info.code, 0);
    std::vector<std::string> names;
    KovaU64JsonReader reader(info.result);
    KovaU64JsonObjectReader object = reader.openObject();
    std::string name;
    KovaValue value;
    // The members are taken in the order of the answer, so the comparison below also fixes the
    // order of the names.
    while (object.nextMember(name, value)) {
        names.push_back(name);
        EXPECT_EQ(value.type, Object) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"instance_checkFunctionSupport", "instance_getCppInterfaceKovaInstance",
                                               "instance_getFunctionInfo", "instance_getProperties", "instance_ping",
                                               "instance_ping2", "instance_registerProxyFunction",
                                               "instance_unregisterProxyFunction"}));

    struct Case {
        const char* json;
        bool expected;
    };
    // The answer is true only if each listed function and each listed argument is known; an empty
    // list asks for nothing and is therefore true. One unknown argument beside a known one is
    // enough for false.
    const Case cases[] = {
        {"[]", true},
        {"[{name:'instance_ping'}]", true},
        {"[{name:'instance_ping', args:['payload']}]", true},
        {"[{name:'instance_ping', args:['payload', 'nope']}]", false},
        {"[{name:'missing'}]", false},
    };
    for (const Case& c : cases) {
        const KovaValue functions = jsonToKovaValue(c.json);
        Answer answer = call(client, target.getInstanceId(), "instance_checkFunctionSupport",
                             [&](KovaU64JsonObjectWriter& p) { p.member("functions").putValue(functions); });
        // Lacking support is an ordinary answer, false with code 0, and not an error.
        ASSERT_EQ(answer.code, 0) << c.json << ": " << answer.message;
        EXPECT_EQ(answer.result, KovaValue::fromBool(c.expected)) << c.json;
    }
}

// With recursive set, target pings the calling instance nCalls times before it answers, so the
// client has to serve requests while its own call is still open.
TEST_F(KovaDecoder, Ping2PingsTheCallerBackAndCountsTheAnswers) {
    Answer answer = call(client, target.getInstanceId(), "instance_ping2", [](KovaU64JsonObjectWriter& p) {
        p.member("recursive").putU64(1);
        p.member("nCalls").putU64(3);
        p.member("seqNr").putU64(9);
        p.member("payload").putString("abc");
    });
    ASSERT_EQ(answer.code, 0);
    EXPECT_EQ(objectMember(answer.result, "numCallsOk"), KovaValue::fromU64(3));
    EXPECT_EQ(objectMember(answer.result, "seqNr"), KovaValue::fromU64(9));
    EXPECT_EQ(objectMember(answer.result, "errors"), KovaValue());

    // 20 bytes are cut down to 20 / 8 = 2 whole words, and each word holds its own index.
    Answer sized = call(client, target.getInstanceId(), "instance_ping2",
                        [](KovaU64JsonObjectWriter& p) { p.member("returnPayloadBytes").putU64(20); });
    EXPECT_EQ(objectMember(sized.result, "payload"), KovaValue(std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(objectMember(sized.result, "numCallsOk"), KovaValue()) << "no inner calls without recursive";

    // A size of 1 << 40 bytes is refused with an error before any such payload is built.
    Answer huge = call(client, target.getInstanceId(), "instance_ping2",
                       [](KovaU64JsonObjectWriter& p) { p.member("returnPayloadBytes").putU64(1ULL << 40); });
    EXPECT_EQ(huge.code, E_data_size_error);
}

TEST_F(KovaDecoder, BatchCallAnswersEveryElementAndRefusesWhatCannotWork) {
    const std::string ping =
        "{jsonrpc:'2.0',method:'instance_ping',params:{instId:" + std::to_string(target.getInstanceId()) +
        ",payload:7},id:1}";
    const std::string registration =
        "{jsonrpc:'2.0',method:'instanceRegistry_registerInstance',params:{instId:0,instName:'x',channelId:1},id:2}";
    // Four elements: a ping, a registration that is refused inside a batch, a bare number that is
    // no request at all, and the ping again. The last one shows that the batch goes on after
    // failures.
    const KovaValue calls = jsonToKovaValue("[" + ping + "," + registration + ",5," + ping + "]");
    Answer answer = call(client, target.getInstanceId(), "batch_call",
                         [&](KovaU64JsonObjectWriter& p) { p.member("calls").putValue(calls); });
    ASSERT_EQ(answer.code, 0) << answer.message;
    std::vector<int32_t> codes;
    KovaU64JsonReader reader(answer.result);
    KovaU64JsonObjectReader object = reader.openObject();
    ASSERT_TRUE(object.findMember(KovaU64JsonStringConstant("results")));
    KovaU64JsonArrayReader results = object.reader().openArray();
    for (uint64_t i = 0; i < results.count(); ++i) {
        // Decoding a response also moves the reader to the next element, so the results come out
        // in the order of the calls.
        KovaDecodedResponse response(results.reader());
        codes.push_back(response.errorCode());
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{0, E_unsupported_argument_value, E_malformatted_request, 0}));
}

TEST_F(KovaDecoder, EndsDeepNestingWithTheNestingError) {
    // A batch whose element calls batch_call on the same instance, 80 levels deep.
    std::string calls = "[{jsonrpc:'2.0',method:'instance_ping',params:{instId:2},id:1}]";
    // Each turn wraps the text so far as the calls of one more batch_call, so the nesting grows
    // from the inside out.
    for (int i = 0; i < 80; ++i) {
        calls = "[{jsonrpc:'2.0',method:'batch_call',params:{instId:" + std::to_string(target.getInstanceId()) +
                ",calls:" + calls + "},id:1}]";
    }
    const KovaValue value = jsonToKovaValue(calls);
    Answer answer = call(client, target.getInstanceId(), "batch_call",
                         [&](KovaU64JsonObjectWriter& p) { p.member("calls").putValue(value); });
    // The outermost call succeeds, since each batch reports the failures of its elements inside
    // its own result.
    ASSERT_EQ(answer.code, 0);
    // The error sits many results deep, so the raw words of the answer are searched as bytes
    // instead of being decoded level by level.
    std::string text(reinterpret_cast<const char*>(answer.words.data()), answer.words.size() * 8);
    EXPECT_NE(text.find("Too many nested"), std::string::npos);
}

// There are two limits. Past the first a request is still sent but not waited for; past the
// second, kKovaCallHeadroom levels further on, it is not sent. The counter held tells the two
// apart, as it grows only when a request really arrives.
TEST_F(KovaDecoder, PastTheNestingLimitACallWaitsForNothingAndPastTheHeadroomNothingIsSent) {
    // A function that keeps its requests open, as a client that never answers does.
    int held = 0;
    target.decoder().registerFunction(
        "target_hold",
        [&](KovaReceivedRequest& r) {
            ++held;
            target.decoder().markAnswered(r);
        },
        "{description:'Never answers.',args:{instId:{type:'NumberU64'}},retval:{type:'Null'}}");
    // Each Scope raises the call depth for as long as it lives. Keeping them in a vector lets the
    // test reach a chosen depth without making real nested calls.
    std::vector<std::unique_ptr<KovaCallDepth::Scope>> nesting;
    auto nestTo = [&](int depth) {
        while (KovaCallDepth::current() < depth) {
            nesting.push_back(std::make_unique<KovaCallDepth::Scope>());
        }
    };
    nestTo(kMaxNestedKovaCalls + 1);
    // Sent, and not waited for; what is answered during the send still counts.
    Answer open = call(client, target.getInstanceId(), "target_hold");
    EXPECT_EQ(open.code, E_internal_error);
    EXPECT_EQ(open.message, kTooManyNestedKovaCalls);
    EXPECT_EQ(held, 1);
    // Ping answers while it is being sent, so there is nothing to wait for and the call succeeds
    // even at this depth.
    EXPECT_EQ(call(client, target.getInstanceId(), "instance_ping").code, 0);
    nestTo(kMaxNestedKovaCalls + kKovaCallHeadroom + 1);
    Answer refused = call(client, target.getInstanceId(), "target_hold");
    EXPECT_EQ(refused.code, E_internal_error);
    EXPECT_EQ(held, 1) << "nothing is sent past the headroom";
    // A notification expects no response and has no error to bring back, so held is the only sign
    // that it was not sent.
    KovaRequest notification;
    notification.begin("target_hold", target.getInstanceId());
    notification.setExpectResponse(false);
    client.nonThrowingCaller().call(notification);
    EXPECT_EQ(held, 1);
    // Ending the scopes brings the depth back to 0, where later calls in this process have to
    // start.
    nesting.clear();
    EXPECT_EQ(KovaCallDepth::current(), 0);
}

TEST_F(KovaDecoder, ProxyFunctionsForwardToTheirTarget) {
    // The caller, target, is the instance that the proxy will forward to, and the global instance
    // 0 is the one that gets the new name. The global instance already has a ping of its own, so
    // that name is taken.
    Answer refused = call(target, 0, "instance_registerProxyFunction",
                          [](KovaU64JsonObjectWriter& p) { p.member("name").putString("instance_ping"); });
    EXPECT_EQ(refused.code, E_function_already_registered);
    // The caller has to know the function already, because the proxy takes its description from
    // there.
    Answer unknown = call(target, 0, "instance_registerProxyFunction",
                          [](KovaU64JsonObjectWriter& p) { p.member("name").putString("target_nothing"); });
    EXPECT_EQ(unknown.code, E_unknown_function_name);
    EXPECT_EQ(unknown.message, "proxy function target_nothing not known in target instance");

    target.decoder().registerFunction(
        "target_echo", [&](KovaReceivedRequest& r) { target.decoder().answerNull(r); },
        "{description:'Answers null.',args:{instId:{type:'NumberU64'}},retval:{type:'Null'},"
        "errors:['E_unknown_instance_id']}");
    Answer registered = call(target, 0, "instance_registerProxyFunction",
                             [](KovaU64JsonObjectWriter& p) { p.member("name").putString("target_echo"); });
    ASSERT_EQ(registered.code, 0) << registered.message;
    // The proxy describes the function by the target's description, arguments and result; "errors" is not part
    // of that record.
    Answer info = call(client, 0, "instance_getFunctionInfo",
                       [](KovaU64JsonObjectWriter& p) { p.member("prefix").putString("target_echo"); });
    const KovaValue proxied = objectMember(info.result, "target_echo");
    EXPECT_EQ(objectMember(proxied, "description"), KovaValue("Answers null."));
    EXPECT_EQ(objectMember(objectMember(proxied, "retval"), "type"), KovaValue("Null"));
    EXPECT_NE(objectMember(objectMember(proxied, "args"), "instId"), KovaValue());
    EXPECT_EQ(objectMember(proxied, "errors"), KovaValue());
    // The global instance forwards to target, which answers the client directly.
    Answer forwarded = call(client, 0, "target_echo");
    EXPECT_EQ(forwarded.code, 0) << forwarded.message;
    // A function that the instance has itself is not a proxy and cannot be removed this way.
    EXPECT_EQ(call(client, 0, "instance_unregisterProxyFunction",
                   [](KovaU64JsonObjectWriter& p) { p.member("name").putString("instance_ping"); })
                  .code,
              E_unknown_function_name);
    EXPECT_EQ(call(client, 0, "instance_unregisterProxyFunction",
                   [](KovaU64JsonObjectWriter& p) { p.member("name").putString("target_echo"); })
                  .code,
              0);
    // With the proxy gone the global instance no longer knows the name, although target still has
    // the function.
    EXPECT_EQ(call(client, 0, "target_echo").code, E_function_not_supported_by_instance);
}

TEST_F(KovaDecoder, AnswersAMalformedRequestWhoseIdCanBeRead) {
    // A request that claims 6 words but whose method is a number.
    class Capture : public KovaInterface {
    public:
        // The low 48 bits of the first word give the length of the message in words. The message
        // is copied whole, so it can be examined after the handler has returned.
        void kovaHandleMessage(const uint64_t* message) override {
            last.assign(message, message + (message[0] & u64json::kLow48));
        }
        std::vector<uint64_t> last;
    } capture;
    // A decoder of its own, wired to capture, makes the response visible as raw words instead of
    // passing it to a caller.
    KovaFunctionDecoder decoder(client.logger(), &client);
    decoder.setRemoteInterface(&capture);
    // The header and the id in the second word are intact; what follows does not form a request.
    // That is enough for an error response that names the id.
    const uint64_t bad[] = {u64json::messageHeader(u64json::kRequestKind, 6), 0x500000007, 2, 17, 17, 17};
    decoder.kovaHandleMessage(bad);
    // Checked first because the lines below index up to the fourth word.
    ASSERT_GE(capture.last.size(), 4u);
    EXPECT_EQ(capture.last[1], 0x500000007u);
    // The cast keeps the low 32 bits of the word, which hold the error code.
    EXPECT_EQ(static_cast<int32_t>(capture.last[3]), E_malformatted_request);
}

TEST_F(KovaDecoder, PublishesCppInterfacesOnceEach) {
    Answer answer = call(client, target.getInstanceId(), "instance_getCppInterfaceKovaInstance");
    ASSERT_EQ(answer.code, 0);
    // The pointer travels as a plain number and has meaning only within this process.
    EXPECT_EQ(objectMember(answer.result, "pointer"), KovaValue::fromU64(reinterpret_cast<uint64_t>(&target)));
    EXPECT_EQ(objectMember(answer.result, "sizeof"), KovaValue::fromU64(sizeof(KovaInstance)));
    // Written as try and catch, and not as EXPECT_THROW, so that the text of the error can be
    // checked too.
    try {
        target.registerCppInterface("KovaInstance", &client, "again");
        ADD_FAILURE() << "a second registration of a suffix was accepted";
    } catch (const KovaInternalError& error) {
        EXPECT_NE(std::string(error.what()).find("function is already registered"), std::string::npos) << error.what();
    }
    // The refused registration, which named client, has not replaced the first pointer.
    EXPECT_EQ(target.findCppInterface("KovaInstance")->pointer, reinterpret_cast<uint64_t>(&target));

    // Clients learn from the description what the pointer promises and what its argument is.
    Answer info = call(client, target.getInstanceId(), "instance_getFunctionInfo",
                       [](KovaU64JsonObjectWriter& p) { p.member("prefix").putString("instance_getCppInterface"); });
    ASSERT_EQ(info.code, 0);
    const KovaValue function = objectMember(info.result, "instance_getCppInterfaceKovaInstance");
    const std::string description = objectMember(function, "description").data;
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(description.rfind("Returns a host pointer to this KovaInstance object.", 0), 0u) << description;
    EXPECT_NE(description.find("\nIf this function is present it always returns a non-null pointer."),
              std::string::npos)
        << description;
    const KovaValue instId = objectMember(objectMember(function, "args"), "instId");
    EXPECT_EQ(objectMember(instId, "type"), KovaValue("NumberU64"));
    EXPECT_EQ(objectMember(instId, "description"),
              KovaValue("Opaque number uniquely identifying the target instance."));
    EXPECT_EQ(objectMember(objectMember(function, "retval"), "type"), KovaValue("CppInterfacePointer"));
}

// The callback deletes the very instance whose decoder is running it, so answering the request
// afterwards must not depend on that instance.
TEST_F(KovaDecoder, AnEventCallbackThatDestroysItsInstanceStillGetsItsRequestAnswered) {
    // The producer of a synchronous event waits for this answer; the default proxy delivers it at once, so a
    // request that does not wait shows whether it ever came.
    auto victim = std::make_unique<KovaInstance>(&global, "client.victim", 2);
    bool called = false;
    // The flag is set before the reset and nothing captured is used after it, because the lambda
    // may be destroyed together with the instance that holds it.
    victim->registerEventCallback(
        [&](uint64_t, const KovaValueMap&, uint64_t, uint64_t, bool, std::string&) {
            called = true;
            victim.reset();
            return 0;
        },
        "ec_destroy", "Destroys its own instance.");
    KovaRequest request(true);
    // The id is fetched while the instance exists; after the call, victim is null.
    KovaU64JsonObjectWriter& params = request.begin("ec_destroy", victim->getInstanceId()).params();
    params.member("esId").putU64(1);
    params.member("fields").beginObject();
    params.member("time").putU64(0);
    params.member("sInstId").putU64(0);
    client.nonThrowingCaller().call(request);
    EXPECT_TRUE(called);
    EXPECT_EQ(victim, nullptr);
    // Must hold before the code and the result are read, as both come from the response.
    ASSERT_TRUE(request.hasResponse());
    EXPECT_EQ(request.errorCode(), 0);
    EXPECT_EQ(request.resultReader().readValue(), KovaValue());
}

}  // namespace
}  // namespace kova::r0main::test
