/*
 * Checks how requests and responses are written, decoded and answered as sequences of 64-bit
 * words. A request passes from its writer to a receiving object, which reads arguments and builds
 * the response; that response then goes to a record on the calling side, which offers a result or
 * an error. The rest feeds in damaged or mismatched words and pins which side throws, which side
 * returns false and which stores an error code.
 */
#include <gtest/gtest.h>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaTestSupport.h"
#include "kova/codec/U64JsonToJson.h"

namespace kova::r0main {
namespace {

using testing::expectKovaError;
using W = std::vector<uint64_t>;

constexpr KovaU64JsonStringConstant kCount("count");
constexpr KovaU64JsonStringConstant kName("name");

// With an id of 0 setRequestId is not called, and the message stays a notification. The words are
// read after the inner scope has completed the request.
W requestWords(uint64_t target, const char* method, uint64_t id, bool withCount) {
    KovaU64JsonWriter writer;
    {
        KovaRequestWriter request(writer, method, target);
        if (withCount) {
            request.params().member(kCount).putU64(1);
        }
        if (id != 0) {
            request.setRequestId(id);
        }
    }
    return writer.words();
}

TEST(KovaRequestWriter, LayoutOfARequest) {
    const W words = requestWords(5, "instance_ping", 0x300000000, false);
    // The nine words are header, id, target, two for the method, and four for params. The method
    // has 13 characters: the first word holds the length 0x0D and seven of them, the second the
    // other six. The target 5 appears twice, in word 2 and as the value of the instId member.
    EXPECT_EQ(words, (W{0xE020000000000009, 0x300000000, 5, 0x636E6174736E690D, 0x0000676E69705F65, 0xB000000000000004,
                        1, 0x20644974736E6906, 5}));
    const W notification = requestWords(0, "x", 0, false);
    EXPECT_EQ(notification[0] >> 56, 0xE1u);
    EXPECT_EQ(notification[1], 0u);
}

TEST(KovaRequestWriter, AttachesOnlyToARequestThatDecodes) {
    KovaU64JsonWriter buffer;
    const W words = requestWords(5, "memory_read", 17, true);
    buffer.putWords(words.data(), words.size());
    KovaRequestWriter writer;
    ASSERT_TRUE(writer.attach(buffer));
    EXPECT_FALSE(writer.isNotification());
    // Attaching reopens the params of a finished request, so a member can be added behind the
    // existing ones. finish then has to bring the lengths up to date before the buffer is decoded.
    writer.params().member(kName).putString("extra");
    writer.finish();
    KovaReceivedRequest received(buffer.data(), buffer.size());
    std::string name;
    received.getArg(kName, name);
    EXPECT_EQ(name, "extra");
    EXPECT_EQ(received.requestId(), 17u);

    // A method that claims to run past the buffer, and a header that lies about the length, are refused.
    for (size_t damaged : {size_t{3}, size_t{0}}) {
        KovaU64JsonWriter bad;
        W copy = words;
        copy[damaged] = damaged == 3 ? 0xCC000000000FFFFF : 0xE0200000FFFFFFFF;
        bad.putWords(copy.data(), copy.size());
        KovaRequestWriter other;
        EXPECT_FALSE(other.attach(bad));
        // Finishing a writer that never attached must not touch the buffer, which the next
        // comparison confirms.
        other.finish();
        EXPECT_EQ(bad.words(), copy);
    }
}

TEST(KovaDecoders, RequestAndResponseChecks) {
    // The length in the header is the bound, even where more words follow. A request of claimed
    // length 5 has three leading words and one for the method, which leaves one word for params
    // that need two: "Out of data." A response of claimed length 4 likewise has no room for its
    // result.
    const struct {
        W words;
        bool request;
        const char* error;
    } cases[] = {
        {{0xE020000000000003, 0, 0}, true, "Out of data."},
        {{0xE220000000000005, 0, 0, 0, 0xCD00000000000000}, true, "Expected request."},
        {{0xE021000000000006, 0, 0, 0x2000000000000000, 0xB000000000000002, 0}, true, "Unrecognised JSON-RPC version"},
        {{0xE020000000000009, 0, 0, 0x2000000000000000, 0xB000000000000002, 0},
         true,
         "Request length exceeds data length."},
        {{0xE020000000000003, 0, 0, 0}, true, "Malformatted request."},
        {{0xE020000000000005, 0, 0, 0x2000000000000000, 0xB000000000000002, 0}, true, "Out of data."},
        {{0xE020000000000005, 0, 0, 0, 0}, false, "Expected response."},
        {{0xE220000000000004, 0, 0, 0, 0}, false, "Malformatted response."},
    };
    for (const auto& c : cases) {
        KovaU64JsonReader reader(c.words.data(), c.words.data() + c.words.size());
        try {
            if (c.request) {
                KovaDecodedRequest decoded(reader);
            } else {
                KovaDecodedResponse decoded(reader);
            }
            // Reached only if a constructor accepts the words, since the check is made entirely by
            // constructing the decoder.
            ADD_FAILURE() << c.error;
        } catch (const KovaErrorException& error) {
            EXPECT_EQ(error.getMessage(), c.error);
        }
    }
    const W notMessage{5};
    expectKovaError<KovaErrorException>([&] { getRequestIdFromMessage(notMessage.data()); }, -176, "");
    // The function gets just a pointer, so the header is the one source for the length. It says 1,
    // and the words after it must not be read.
    const W headerOnly{0xE220000000000001};
    expectKovaError<KovaErrorU64JsonEncodingError>([&] { getInstIdFromMessage(headerOnly.data()); }, -176,
                                                   "Out of data.");
}

TEST(KovaReceivedRequest, ErrorResponses) {
    const W words = requestWords(5, "memory_read", 0x400000011, true);
    KovaReceivedRequest request(words.data());
    const uint64_t* response = request.setErrorResponse(-176, "bad", "");
    // With empty data the response has five words. The id 0x400000011 is followed by its upper
    // half 4, then -176 sign-extended, then "bad" packed with its length 3 in the lowest byte.
    EXPECT_EQ(W(response, response + request.response().size()),
              (W{0xE220000000000005, 0x400000011, 4, 0xFFFFFFFFFFFFFF50, 0x2000000064616203}));

    // Annotated data text does not parse as JSON, and still reaches the peer, as a String.
    request.setErrorResponse(0xE110, "gone", "{name:\"count\", x:5 /*0x5*/}");
    KovaRequest record;
    record.setResponse(request.response().data());
    EXPECT_EQ(record.errorCode(), 0xE110);
    EXPECT_EQ(record.errorMessage(), "gone");
    ASSERT_TRUE(record.hasErrorData());
    EXPECT_EQ(record.errorDataReader().readString(), "{name:\"count\", x:5 /*0x5*/}");

    // A second error response replaces the first. This data parses as JSON, so it is embedded as
    // an object and not as a quoted string.
    request.setErrorResponse(0xE110, "gone", "{\"a\":[1,2]}");
    EXPECT_EQ(
        u64JsonMessageToString(request.response().data(), Compact),
        "{\"jsonrpc\":\"2.0\",\"id\":17179869201,\"error\":{\"code\":57616,\"message\":\"gone\",\"data\":{\"a\":[1,"
        "2]}}}");

    const W notification = requestWords(5, "memory_read", 0, false);
    KovaReceivedRequest note(notification.data());
    const uint64_t* answer = note.setErrorResponse(0xE129, "x", "");
    // A notification has no id to answer, so both the id and its upper half are 0 in the response
    // that is built.
    EXPECT_EQ(answer[1], 0u);
    EXPECT_EQ(answer[2], 0u);
}

TEST(KovaReceivedRequest, ArgumentsAndMalformedRequests) {
    const W words = requestWords(5, "memory_read", 0x400000011, true);
    KovaReceivedRequest request(words.data(), words.size());
    uint64_t count = 0;
    request.getArg(kCount, count);
    EXPECT_EQ(count, 1u);
    std::string text;
    // A failed argument read keeps the general exception type but carries a code specific to
    // arguments, and the data names the argument. The peer can thus tell a wrong type from a
    // missing argument.
    expectKovaError<KovaErrorTypeMismatch>([&] { request.getArg(kCount, text); }, E_argument_type_mismatch,
                                           "Value is not a string.", "{name:\"count\"}");
    expectKovaError<KovaErrorUnknownMember>([&] { request.getArg(kName, text); }, E_missing_mandatory_argument,
                                            "Missing mandatory argument.", "{name:\"name\"}");
    bool flag = false;
    // A missing optional argument is reported by the return value and not by an exception. The
    // next read also shows that the number 1 is accepted as true.
    EXPECT_FALSE(request.getOptionalArg(kName, flag));
    EXPECT_TRUE(request.getOptionalArg(kCount, flag));
    EXPECT_TRUE(flag);
    // The result is written through the returned writer first; the response is complete only after
    // finishResponse.
    request.beginResult().putString("done");
    const uint64_t* response = request.finishResponse();
    EXPECT_EQ(u64JsonMessageToString(response, Annotated),
              "{jsonrpc:\"2.0\", id:17179869201 /*0x400000011u*/, result:\"done\"}");

    const std::string malformed =
        "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), optional "
        "params (Object).";
    // The three inputs fail for different reasons: params that are a number, a header that claims
    // ten words where three exist, and a word that is no message at all. The constructor reports
    // them with one common error.
    for (W bad : {W{0xE020000000000006, 0, 5, 0x2000000000000000, 7, 0}, W{0xE02000000000000A, 0, 5}, W{0}}) {
        expectKovaError<KovaErrorExceptionCString>([&] { KovaReceivedRequest r(bad.data(), bad.size()); },
                                                   E_malformatted_request, malformed);
    }
}

TEST(KovaMessage, CopyRequestForInstanceRewritesOnlyTheTarget) {
    const W words = requestWords(5, "memory_read", 0x400000011, true);
    KovaU64JsonWriter copy;
    copyRequestForInstance(copy, words.data(), 7);
    W expected = words;
    // The target is stored twice, so both places must change together. If only word 2 were
    // rewritten, the instId argument would still name the old instance. The id stays, so an answer
    // can be matched to the original request.
    expected[2] = 7;
    expected[8] = 7;  // the "instId" member's value
    EXPECT_EQ(copy.words(), expected);
}

TEST(KovaRequest, ResponsesAndMalformedResponses) {
    KovaU64JsonWriter writer;
    writeErrorResponse(writer, 0x100000002, 0xE101, "no such resource");
    KovaRequest request;
    request.setResponse(writer.data(), writer.size());
    EXPECT_EQ(request.errorCode(), 0xE101);
    EXPECT_EQ(request.errorMessage(), "no such resource");
    EXPECT_FALSE(request.hasErrorData());
    // Result and error data exclude each other. Asking for the wrong one is treated as a mistake
    // of the caller, so errorCode has to be checked first.
    expectKovaError<KovaInternalError>([&] { request.resultReader(); }, E_internal_error,
                                       "Tried to read result from an error response");

    writer.clear();
    KovaResponseWriter ok = writer.beginResponse(1);
    // The id is filled in after the response has been started, and finish completes the words
    // before they are read.
    ok.setRequestId(0x100000002);
    ok.result().putU64(99);
    ok.finish();
    KovaRequest success;
    success.setResponse(writer.data());
    ASSERT_EQ(success.errorCode(), E_ok);
    EXPECT_EQ(success.resultReader().readU64(), 99u);
    expectKovaError<KovaInternalError>([&] { success.errorDataReader(); }, E_internal_error,
                                       "Tried to read error data from a non-error response");

    // An answer that does not decode is an error of its own, never an exception for the caller.
    const W damaged{0xE220000000000006, 2, 1, 5, 0x4000000000000040, 0};
    KovaRequest broken;
    broken.setResponse(damaged.data(), damaged.size());
    // The words carry an error code of 5, but the message string after it runs past the end. The
    // stored code is the one for a malformed answer, so the 5 is not passed on from words that
    // failed to decode.
    EXPECT_EQ(broken.errorCode(), E_malformatted_response);
    EXPECT_EQ(broken.errorMessage(), "Out of data.");
    // The header claims nine words and two are given, so the passed size has to be checked against
    // the header.
    const W truncated{0xE220000000000009, 2};
    KovaRequest cut;
    cut.setResponse(truncated.data(), truncated.size());
    EXPECT_EQ(cut.errorCode(), E_malformatted_response);
}

}  // namespace
}  // namespace kova::r0main
