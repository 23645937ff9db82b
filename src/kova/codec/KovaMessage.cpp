/*
 * Writes, decodes and answers U64JSON requests, notifications and responses. The writers put a
 * placeholder where the header belongs and replace it in finish(), when the length is known; the
 * decoders check that header before they read the body, and move the caller's reader past the
 * message when they are destroyed. KovaReceivedRequest serves the answering side: it decodes a
 * request, reads its arguments and builds the response in a buffer of its own. KovaRequest serves
 * the calling side: it completes the request, then copies the response and remembers where its
 * result or error data lies.
 */
#include "kova/codec/KovaMessage.h"

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaRequestSender.h"

namespace kova::r0main {

using namespace u64json;

namespace {

constexpr KovaU64JsonStringConstant kInstId("instId");

[[noreturn]] void outOfData() {
    throw KovaErrorU64JsonEncodingError("Out of data.");
}

void writeMessageHeader(KovaU64JsonWriter& writer, size_t headerIndex, uint8_t kind) {
    // The length counts the header and everything behind it up to the end of the buffer, so
    // nothing else may be appended before this runs. A header at index 10 in a buffer of 18 words
    // gets length 8.
    const uint64_t length = writer.size() - headerIndex;
    if (length > kMaxMessageWords) {
        throw KovaInternalError("U64JSON encoding error: message too large");
    }
    writer[headerIndex] = messageHeader(kind, length);
}

// The checks shared by both decoders, in their order; returns the message length.
size_t checkMessageHeader(const KovaU64JsonReader& reader, size_t minimumWords, bool request) {
    // The minimum is tested twice: here against the words at hand, so that the header can be read,
    // and below against the length that the header claims. Kind comes before version and length,
    // so a response given to the request decoder is reported as a type mismatch rather than as
    // damage.
    if (reader.remaining() < minimumWords) {
        outOfData();
    }
    const uint64_t header = *reader.cursor();
    const unsigned kind = topByte(header);
    if (request ? (kind != kRequestKind && kind != kNotificationKind) : kind != kResponseKind) {
        throw KovaErrorTypeMismatch(request ? "Expected request." : "Expected response.");
    }
    if (versionByte(header) != kVersion) {
        throw KovaErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    }
    const uint64_t length = header & kLow48;
    if (length > reader.remaining()) {
        throw KovaErrorU64JsonEncodingError(request ? "Request length exceeds data length."
                                                    : "Response length exceeds data length.");
    }
    if (length < minimumWords) {
        throw KovaErrorU64JsonEncodingError(request ? "Malformatted request." : "Malformatted response.");
    }
    return static_cast<size_t>(length);
}

uint64_t messageWord(const uint64_t* message, size_t index) {
    // A lighter test than the decoders make: it looks at the top four bits and the length alone,
    // and so does not tell one kind of message from another. Reading index 2 needs a length of at
    // least 3.
    if (topNibble(message[0]) != 0xE) {
        throw KovaErrorException(E_u64json_encoding_error);
    }
    if ((message[0] & kLow48) <= index) {
        outOfData();
    }
    return message[index];
}

}  // namespace

KovaRequestWriter::KovaRequestWriter(KovaU64JsonWriter& writer, const char* method, uint64_t targetInstanceId)
    : KovaRequestWriter(writer, std::string_view(method), targetInstanceId) {}

KovaRequestWriter::KovaRequestWriter(KovaU64JsonWriter& writer, std::string_view method, uint64_t targetInstanceId)
    : writer_(&writer), headerIndex_(writer.size()) {
    writer.reserve(3);
    // Words 0 to 2 are the header, the request id and the target instance id. The id stays 0 until
    // setRequestId() replaces it.
    writer.putWord(kPlaceholder);
    writer.putWord(0);
    writer.putWord(targetInstanceId);
    writer.putString(method);
    start(targetInstanceId);
}

KovaRequestWriter::KovaRequestWriter(KovaU64JsonWriter& writer, const std::string& method, uint64_t targetInstanceId)
    : KovaRequestWriter(writer, std::string_view(method), targetInstanceId) {}

KovaRequestWriter::KovaRequestWriter(KovaU64JsonWriter& writer, const KovaU64JsonStringConstant& method,
                                     uint64_t targetInstanceId)
    : writer_(&writer), headerIndex_(writer.size()) {
    writer.reserve(3 + method.wordCount());
    writer.putWord(kPlaceholder);
    writer.putWord(0);
    writer.putWord(targetInstanceId);
    writer.putStringConstant(method);
    start(targetInstanceId);
}

void KovaRequestWriter::start(uint64_t targetInstanceId) {
    params_ = writer_->beginObject();
    // The target is stored a second time, as the first member of the params. Whoever redirects a
    // message must change both places, as copyRequestForInstance() does.
    params_.member(kInstId).putU64(targetInstanceId);
}

KovaRequestWriter::~KovaRequestWriter() {
    try {
        finish();
    } catch (const KovaErrorException&) {
        // An oversized message keeps its placeholder header, which no reader accepts.
    }
    detach();
}

// Reopens a finished message that starts at the beginning of the buffer, so that more members can
// be added to its params. Returns false, with no writer attached, if the words do not decode as a
// request or notification, or if something follows the params.
bool KovaRequestWriter::attach(KovaU64JsonWriter& writer) {
    detach();
    notification_ = true;
    KovaU64JsonReader reader(writer.data(), writer.data() + writer.size());
    try {
        KovaDecodedRequest decoded(reader);
        // The params object follows the method name; its header index is what the scope needs.
        KovaU64JsonReader method(writer.data() + 3, writer.data() + writer.size());
        method.skipValue();
        // The params object must end the message, so that closing it again keeps the message intact.
        if (decoded.params().objectEnd() != decoded.end()) {
            return false;
        }
        writer_ = &writer;
        headerIndex_ = 0;
        params_ = KovaU64JsonObjectWriter(&writer, static_cast<size_t>(method.cursor() - writer.data()), kObjectTag);
        // The kind is taken over from the old header, so finishing again does not turn a request
        // into a notification.
        notification_ = decoded.isNotification();
        // Words behind the message would count into the length, which finish() derives from the
        // size of the buffer.
        writer.truncate(static_cast<size_t>(decoded.end() - writer.data()));
        return true;
    } catch (const KovaErrorException&) {
        return false;
    }
}

void KovaRequestWriter::setRequestId(uint64_t requestId) {
    (*writer_)[headerIndex_ + 1] = requestId;
    // A message is a notification until it gets an id; finish() then writes the request kind. The
    // line above needs an attached writer, since writer_ is null after detach().
    notification_ = false;
}

void KovaRequestWriter::finish() {
    if (writer_ == nullptr || !params_.attached()) {
        return;
    }
    // The params are closed before the header is written, because the header takes its length from
    // the buffer as it stands at that point.
    params_.end();
    writeMessageHeader(*writer_, headerIndex_, notification_ ? kNotificationKind : kRequestKind);
}

void KovaRequestWriter::detach() {
    // Lets go of the buffer without completing the message. A later finish(), the destructor's
    // included, finds no writer and leaves the words alone.
    params_.detach();
    writer_ = nullptr;
}

KovaResponseWriter KovaU64JsonWriter::beginResponse(uint64_t callerInstanceId) {
    reserve(5);
    const size_t header = size();
    // The five words are the header, a request id of all ones until one is set, the caller's
    // instance id, a zero and a null payload. A response that is finished without a call of
    // result() therefore carries null.
    putWord(kPlaceholder);
    putWord(~uint64_t{0});
    putWord(callerInstanceId);
    putWord(0);
    putWord(kNull);
    return KovaResponseWriter(this, header);
}

KovaResponseWriter& KovaResponseWriter::operator=(KovaResponseWriter&& other) noexcept {
    if (this != &other) {
        // The message that this writer had open is abandoned, not finished. The other writer is
        // emptied so that just one of the two completes the header.
        writer_ = other.writer_;
        headerIndex_ = other.headerIndex_;
        other.writer_ = nullptr;
    }
    return *this;
}

KovaResponseWriter::~KovaResponseWriter() {
    try {
        finish();
    } catch (const KovaErrorException&) {
        // An oversized response keeps its placeholder header, which no reader accepts.
    }
}

KovaU64JsonWriter& KovaResponseWriter::result() {
    // Keeps the four leading words and drops the payload, at first the null from beginResponse().
    // Calling it again discards what was written and starts the payload afresh. It must come
    // before finish(), which clears writer_.
    writer_->truncate(headerIndex_ + 4);
    return *writer_;
}

void KovaResponseWriter::finish() {
    if (writer_ == nullptr) {
        return;
    }
    KovaU64JsonWriter* writer = writer_;
    // Cleared before the header is written: if that throws for an oversized message, the
    // destructor does not try again.
    writer_ = nullptr;
    writeMessageHeader(*writer, headerIndex_, kResponseKind);
}

KovaDecodedRequest::KovaDecodedRequest(KovaU64JsonReader& reader) : outer_(&reader), begin_(reader.cursor()) {
    const size_t length = checkMessageHeader(reader, 4, true);
    end_ = begin_ + length;
    notification_ = topByte(begin_[0]) == kNotificationKind;
    // The body gets a reader of its own that ends with the message, so a damaged method name or
    // params object cannot lead into the words behind it. The caller's reader is not moved here,
    // so it keeps its place if decoding throws.
    body_ = KovaU64JsonReader(begin_ + 3, end_);
    method_ = body_.readStringView();
    params_.emplace(body_.openObject());
}

KovaDecodedRequest::~KovaDecodedRequest() {
    // The params were opened on body_, so they are closed first. The caller's reader then goes to
    // the end of the message, however much of it was read.
    params_.reset();
    outer_->setCursor(end_);
}

KovaDecodedRequest KovaU64JsonReader::readRequest() {
    return KovaDecodedRequest(*this);
}

KovaDecodedResponse::KovaDecodedResponse(KovaU64JsonReader& reader) : outer_(&reader), begin_(reader.cursor()) {
    // Five words are four fixed ones and at least one of payload.
    end_ = begin_ + checkMessageHeader(reader, 5, false);
}

KovaDecodedResponse::~KovaDecodedResponse() {
    outer_->setCursor(end_);
}

KovaDecodedResponse KovaU64JsonReader::readResponse() {
    return KovaDecodedResponse(*this);
}

uint64_t getRequestIdFromMessage(const uint64_t* message) {
    return messageWord(message, 1);
}

uint64_t getInstIdFromMessage(const uint64_t* message) {
    // Word 2 is the target instance in a request but the caller's instance in a response.
    return messageWord(message, 2);
}

void copyRequestForInstance(KovaU64JsonWriter& destination, const uint64_t* message, uint64_t newInstanceId) {
    const uint64_t length = getU64JsonValueSize(message[0]);
    KovaU64JsonReader reader(message, message + length);
    KovaDecodedRequest decoded(reader);
    destination.clear();
    // The copy starts at index 0, so an offset within message is also the index in destination.
    // The decoder goes on reading message after this, so message must not lie in destination's own
    // buffer.
    destination.putWords(message, static_cast<size_t>(length));
    destination[2] = newInstanceId;
    KovaU64JsonObjectReader& params = decoded.params();
    std::string name;
    KovaU64JsonReader& members = params.reader();
    params.rewind();
    while (!members.atEnd()) {
        name = members.readString(true);
        const uint64_t* value = members.cursor();
        const uint64_t size = members.getValueSize();
        // A value of one word is replaced by one word, so the length in the header stays right.
        // The loop runs on, which covers a repeated instId, but it skips each value whole, so an
        // instId inside a nested object is left as it is.
        if (name == "instId" && size == 1) {
            destination[static_cast<size_t>(value - message)] = newInstanceId;
        }
        members.skipValue();
    }
}

void writeErrorResponse(KovaU64JsonWriter& writer, uint64_t requestId, int32_t code, std::string_view message) {
    // The high half of a request id is the caller's instance: for 0x0000000700000003 the response
    // goes to instance 7.
    KovaResponseWriter response = writer.beginResponse(requestId >> 32);
    response.setErrorCode(code);
    response.result().putString(message);
    response.setRequestId(requestId);
    response.finish();
}

namespace {

constexpr const char* kMalformattedRequest =
    "Received malformatted request. Expecting optional id (NumberU64), mandatory method (String), optional params "
    "(Object).";

size_t headerLength(const uint64_t* message) {
    return static_cast<size_t>(getU64JsonValueSize(message[0]));
}

}  // namespace

// Without a known bound the length in the header is taken as it stands.
KovaReceivedRequest::KovaReceivedRequest(const uint64_t* message) : KovaReceivedRequest(message, SIZE_MAX) {}

KovaReceivedRequest::KovaReceivedRequest(const uint64_t* message, size_t available) : begin_(message) {
    try {
        if (available == 0) {
            outOfData();
        }
        size_t length = headerLength(message);
        if (length > available) {
            outOfData();
        }
        // A member and not a local, because the decoder keeps a pointer to it and uses it again
        // when it is destroyed.
        reader_ = KovaU64JsonReader(message, message + length);
        decoded_.emplace(reader_);
    } catch (const KovaErrorException&) {
        decoded_.reset();
        // Every Kova error from the header or the decoder becomes this one error, so callers have
        // a single code to handle.
        throw KovaErrorExceptionCString(E_malformatted_request, kMalformattedRequest);
    }
}

KovaReceivedRequest::~KovaReceivedRequest() {
    try {
        responseWriter_.finish();
    } catch (const KovaErrorException&) {
        // An oversized response keeps its placeholder header.
    }
}

template <class Read>
void KovaReceivedRequest::readArg(const KovaU64JsonStringConstant& name, bool mandatory, bool& present, Read read) {
    // All getArg() and getOptionalArg() overloads come through here; read gets the reader placed
    // at the member's value. A missing argument is an error just when it is mandatory, but a value
    // of the wrong type throws for optional arguments too.
    KovaU64JsonObjectReader& object = params();
    present = object.findMember(name);
    if (!present) {
        if (mandatory) {
            KovaErrorUnknownMember missing(name);
            missing.setErrorCode(E_missing_mandatory_argument);
            missing.setMessage("Missing mandatory argument.");
            throw missing;
        }
        return;
    }
    try {
        read(object.reader());
    } catch (const KovaErrorTypeMismatch& error) {
        // The caught error is const, so a copy receives the argument's name and code. Copying
        // leaves the cached what() text behind, so the new details show up in it. Other errors
        // pass through unchanged.
        KovaErrorTypeMismatch named(error);
        setMemberNameData(named, name);
        named.setErrorCode(E_argument_type_mismatch);
        throw named;
    }
}

void KovaReceivedRequest::getArg(const KovaU64JsonStringConstant& name, std::string& out) {
    bool present = false;
    readArg(name, true, present, [&](KovaU64JsonReader& r) { out = r.readString(); });
}

void KovaReceivedRequest::getArg(const KovaU64JsonStringConstant& name, uint64_t& out) {
    bool present = false;
    readArg(name, true, present, [&](KovaU64JsonReader& r) { out = r.readU64(); });
}

void KovaReceivedRequest::getArg(const KovaU64JsonStringConstant& name, KovaValue& out) {
    bool present = false;
    readArg(name, true, present, [&](KovaU64JsonReader& r) { out = r.readValue(); });
}

void KovaReceivedRequest::getArg(const KovaU64JsonStringConstant& name, KovaValueMap& out) {
    bool present = false;
    readArg(name, true, present, [&](KovaU64JsonReader& r) { r.readValueMap(out); });
}

bool KovaReceivedRequest::getOptionalArg(const KovaU64JsonStringConstant& name, std::string& out) {
    // When the argument is absent, out keeps its value, so the caller can put a default there
    // first.
    bool present = false;
    readArg(name, false, present, [&](KovaU64JsonReader& r) { out = r.readString(); });
    return present;
}

bool KovaReceivedRequest::getOptionalArg(const KovaU64JsonStringConstant& name, KovaValue& out) {
    bool present = false;
    readArg(name, false, present, [&](KovaU64JsonReader& r) { out = r.readValue(); });
    return present;
}

bool KovaReceivedRequest::getOptionalArg(const KovaU64JsonStringConstant& name, uint64_t& out) {
    bool present = false;
    readArg(name, false, present, [&](KovaU64JsonReader& r) { out = r.readU64(); });
    return present;
}

bool KovaReceivedRequest::getOptionalArg(const KovaU64JsonStringConstant& name, bool& out) {
    bool present = false;
    readArg(name, false, present, [&](KovaU64JsonReader& r) { out = r.readBool(); });
    return present;
}

bool KovaReceivedRequest::readOptionalValueMapArgument(const KovaU64JsonStringConstant& name, KovaValueMap& out) {
    bool present = false;
    readArg(name, false, present, [&](KovaU64JsonReader& r) { r.readValueMap(out); });
    return present;
}

KovaU64JsonWriter& KovaReceivedRequest::beginResult() {
    // Starting over discards any response begun earlier. A handler that fails halfway through its
    // result can thus still answer with setErrorResponse().
    response_.clear();
    responseWriter_ = response_.beginResponse(callerInstanceId());
    responseWriter_.setRequestId(requestId());
    return responseWriter_.result();
}

const uint64_t* KovaReceivedRequest::finishResponse() {
    responseWriter_.finish();
    // The pointer leads into response_, so it holds until another response is begun or this object
    // is destroyed.
    return response_.data();
}

const uint64_t* KovaReceivedRequest::setNullResponse() {
    beginResult().putNull();
    return finishResponse();
}

const uint64_t* KovaReceivedRequest::setErrorResponse(int32_t code, std::string_view message,
                                                      std::string_view dataJson) {
    response_.clear();
    responseWriter_ = response_.beginResponse(callerInstanceId());
    responseWriter_.setErrorCode(code);
    KovaU64JsonWriter& payload = responseWriter_.result();
    payload.putString(message);
    if (!dataJson.empty()) {
        // A conversion that fails may have written some words already; this marks where to cut
        // them off.
        const size_t dataStart = payload.size();
        try {
            jsonToU64Json(dataJson, payload);
        } catch (const KovaErrorException&) {
            // Data texts may be annotated (comments) and need not parse; they still reach the peer as text.
            payload.truncate(dataStart);
            payload.putString(dataJson);
        }
    }
    responseWriter_.setRequestId(requestId());
    responseWriter_.finish();
    return response_.data();
}

KovaRequest::~KovaRequest() {
    // A request that still waits for its response is taken out of the pending set, which would
    // otherwise refer to a destroyed object.
    if (KovaPendingRequestSet* set = registeredIn_.load()) {
        set->remove(*this);
    }
    if (writer_) {
        // Detached rather than finished, or the writer's destructor would complete a message in
        // the buffer that this object is giving up.
        writer_->detach();
    }
}

const uint64_t* KovaRequest::finishMessage() {
    if (writer_) {
        writer_->finish();
    }
    return buffer_.data();
}

void KovaRequest::setRequestId(uint64_t id) {
    // Kept in the object as well as in the message, so the id is recorded even when there is no
    // writer.
    requestId_ = id;
    if (writer_) {
        writer_->setRequestId(id);
    }
}

void KovaRequest::setResponse(const uint64_t* words) {
    setResponse(words, SIZE_MAX);
}

void KovaRequest::setResponse(const uint64_t* words, size_t available) {
    size_t length = 0;
    try {
        if (available == 0) {
            outOfData();
        }
        length = static_cast<size_t>(getU64JsonValueSize(words[0]));
        if (length > available) {
            outOfData();
        }
    } catch (const KovaErrorException& error) {
        // Bad input is recorded, not thrown: the caller finds E_malformatted_response as the error
        // code. A single null word replaces any earlier response, and both ranges are empty.
        response_.assign(1, kNull);
        result_ = errorData_ = {0, 0};
        errorCode_ = E_malformatted_response;
        errorMessage_ = error.getMessage();
        return;
    }
    // The words are copied, so the message need not outlive the call.
    response_.assign(words, words + length);
    decodeResponse();
}

void KovaRequest::decodeResponse() {
    result_ = errorData_ = {0, 0};
    errorMessage_.clear();
    try {
        KovaU64JsonReader reader(response_.data(), response_.data() + response_.size());
        KovaDecodedResponse decoded(reader);
        KovaU64JsonReader payload = decoded.payload();
        // Positions are kept as offsets into response_ rather than as pointers. A result of one
        // word directly behind the four leading words gives the range 4 to 5.
        const size_t start = static_cast<size_t>(payload.cursor() - response_.data());
        const int32_t code = decoded.errorCode();
        if (code == E_ok) {
            payload.skipValue();
            result_ = {start, static_cast<size_t>(payload.cursor() - response_.data())};
        } else {
            std::string message = payload.readString();
            if (!payload.atEnd()) {
                const size_t dataStart = static_cast<size_t>(payload.cursor() - response_.data());
                payload.skipValue();
                errorData_ = {dataStart, static_cast<size_t>(payload.cursor() - response_.data())};
            }
            errorMessage_ = std::move(message);
        }
        // Stored after the payload has been read in full, so a response with a damaged payload is
        // reported as malformatted and not under the code it carried.
        errorCode_ = code;
    } catch (const KovaErrorException& error) {
        result_ = errorData_ = {0, 0};
        errorCode_ = E_malformatted_response;
        errorMessage_ = error.getMessage();
    }
}

KovaU64JsonReader KovaRequest::resultReader() const {
    if (errorCode_ != E_ok) {
        throw KovaInternalError("Tried to read result from an error response");
    }
    // The reader borrows response_, so it must not be used after the next setResponse() or once
    // the request is gone.
    return KovaU64JsonReader(response_.data() + result_.first, response_.data() + result_.second);
}

KovaU64JsonReader KovaRequest::errorDataReader() const {
    if (errorCode_ == E_ok) {
        throw KovaInternalError("Tried to read error data from a non-error response");
    }
    // An error without data leaves the range at 0 to 0, so the reader is at its end from the
    // start.
    return KovaU64JsonReader(response_.data() + errorData_.first, response_.data() + errorData_.second);
}

}  // namespace kova::r0main
