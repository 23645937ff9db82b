/*
 * Vets one received message in steps: its kind from the top byte of word 0, its request id, its
 * length, then a trial decode. The id is noted before the later checks, so that a refused request
 * or response can still be matched to its caller.
 */
#include "kova/transport/KovaMessageCheck.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"

namespace kova::impl {

using namespace kova::r0main;

KovaMessageCheck checkIncomingMessage(const uint64_t* words, size_t count) {
    KovaMessageCheck check;
    if (count == 0) {
        check.reason = "Empty message.";
        return check;
    }
    check.kind = u64json::topByte(words[0]);
    const bool request = check.kind == u64json::kRequestKind;
    const bool response = check.kind == u64json::kResponseKind;
    if (!request && !response && check.kind != u64json::kNotificationKind) {
        check.reason = "Not a message header.";
        return check;
    }
    if ((request || response) && count >= 2) {
        check.hasRequestId = true;
        check.requestId = words[1];
    }
    // The length may be below count: length 3 of 4 words passes and only those 3 are decoded,
    // while length 5 of 4 is refused.
    const uint64_t length = words[0] & u64json::kLow48;
    if (length == 0 || length > count) {
        check.reason = "Message length exceeds data length.";
        return check;
    }
    try {
        // Only a throw matters here; the decoded value is dropped.
        KovaU64JsonReader reader(words, words + length);
        if (response) {
            KovaDecodedResponse decoded = reader.readResponse();
        } else {
            KovaDecodedRequest decoded = reader.readRequest();
        }
    } catch (const KovaErrorException& error) {
        check.reason = error.getMessage();
        return check;
    }
    check.valid = true;
    return check;
}

}  // namespace kova::impl
