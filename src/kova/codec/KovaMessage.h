#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaStringConstant.h"
#include "kova/codec/KovaValue.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"

// Requests, notifications and responses: U64JSON message values whose header word is followed by raw words
// (request id, destination instance id, and for responses the error code) and then encoded values.
namespace kova::r0main {

class KovaPendingRequestSet;

// Builds one request or notification in a writer: header placeholder, request id 0, target id, method name and a
// params object whose first member is "instId". Arguments are added through params(). finish() closes the params
// and writes the header: a notification (0xE1) while the notification flag is set, else a request (0xE0).
class KovaRequestWriter {
public:
    KovaRequestWriter(KovaU64JsonWriter& writer, const char* method, uint64_t targetInstanceId);
    KovaRequestWriter(KovaU64JsonWriter& writer, const std::string& method, uint64_t targetInstanceId);
    KovaRequestWriter(KovaU64JsonWriter& writer, std::string_view method, uint64_t targetInstanceId);
    KovaRequestWriter(KovaU64JsonWriter& writer, const KovaU64JsonStringConstant& method, uint64_t targetInstanceId);
    // A writer with no message; attach() gives it one.
    KovaRequestWriter() = default;
    KovaRequestWriter(const KovaRequestWriter&) = delete;
    KovaRequestWriter& operator=(const KovaRequestWriter&) = delete;
    ~KovaRequestWriter();

    // Takes over a request or notification already in writer. Only a message that readRequest accepts is attached;
    // the result says whether it was. A writer that is not attached finishes nothing.
    bool attach(KovaU64JsonWriter& writer);
    KovaU64JsonObjectWriter& params() { return params_; }
    bool isNotification() const { return notification_; }
    // Makes the message a request with this id.
    void setRequestId(uint64_t requestId);
    // Closes params and writes the header; KovaInternalError when the message exceeds 2^48 - 1 words.
    void finish();
    void detach();

private:
    void start(uint64_t targetInstanceId);

    KovaU64JsonWriter* writer_ = nullptr;
    size_t headerIndex_ = 0;
    KovaU64JsonObjectWriter params_;
    bool notification_ = true;
};

// Builds one response; begun by KovaU64JsonWriter::beginResponse. A detached writer does nothing.
class KovaResponseWriter {
public:
    KovaResponseWriter() = default;
    KovaResponseWriter(KovaU64JsonWriter* writer, size_t headerIndex) : writer_(writer), headerIndex_(headerIndex) {}
    KovaResponseWriter(KovaResponseWriter&& other) noexcept : writer_(other.writer_), headerIndex_(other.headerIndex_) {
        other.writer_ = nullptr;
    }
    KovaResponseWriter& operator=(KovaResponseWriter&& other) noexcept;
    KovaResponseWriter(const KovaResponseWriter&) = delete;
    KovaResponseWriter& operator=(const KovaResponseWriter&) = delete;
    ~KovaResponseWriter();

    void setRequestId(uint64_t requestId) { (*writer_)[headerIndex_ + 1] = requestId; }
    void setErrorCode(int32_t code) {
        (*writer_)[headerIndex_ + 3] = static_cast<uint64_t>(static_cast<int64_t>(code));
    }
    // Drops the payload written so far and returns the writer positioned at word 4, for the result value.
    KovaU64JsonWriter& result();
    // Writes the header word; KovaInternalError when the message exceeds 2^48 - 1 words. Detaches.
    void finish();
    bool attached() const { return writer_ != nullptr; }
    size_t headerIndex() const { return headerIndex_; }

private:
    KovaU64JsonWriter* writer_ = nullptr;
    size_t headerIndex_ = 0;
};

// A request or notification taken apart in place. The params reader is bounded by the message; when the decoded
// request goes away, the outer reader's cursor moves to the end of the message. Neither copied nor moved: it
// holds readers that point into itself.
class KovaDecodedRequest {
public:
    explicit KovaDecodedRequest(KovaU64JsonReader& reader);
    KovaDecodedRequest(const KovaDecodedRequest&) = delete;
    KovaDecodedRequest& operator=(const KovaDecodedRequest&) = delete;
    ~KovaDecodedRequest();

    const uint64_t* begin() const { return begin_; }
    const uint64_t* end() const { return end_; }
    uint64_t requestId() const { return begin_[1]; }
    uint64_t targetInstanceId() const { return begin_[2]; }
    bool isNotification() const { return notification_; }
    // A view into the message words.
    std::string_view method() const { return method_; }
    KovaU64JsonObjectReader& params() { return *params_; }

private:
    KovaU64JsonReader* outer_;
    const uint64_t* begin_;
    const uint64_t* end_;
    bool notification_;
    std::string_view method_;
    KovaU64JsonReader body_;
    std::optional<KovaU64JsonObjectReader> params_;
};

// A response taken apart in place: ids, error code (the low 32 bits of word 3) and a reader at the payload.
class KovaDecodedResponse {
public:
    explicit KovaDecodedResponse(KovaU64JsonReader& reader);
    KovaDecodedResponse(const KovaDecodedResponse&) = delete;
    KovaDecodedResponse& operator=(const KovaDecodedResponse&) = delete;
    ~KovaDecodedResponse();

    const uint64_t* begin() const { return begin_; }
    const uint64_t* end() const { return end_; }
    uint64_t requestId() const { return begin_[1]; }
    uint64_t callerInstanceId() const { return begin_[2]; }
    int32_t errorCode() const { return static_cast<int32_t>(static_cast<uint32_t>(begin_[3])); }
    // A reader over the payload (result, or message and data), bounded by the message.
    KovaU64JsonReader payload() const { return KovaU64JsonReader(begin_ + 4, end_); }

private:
    KovaU64JsonReader* outer_;
    const uint64_t* begin_;
    const uint64_t* end_;
};

// Word 1 and word 2 of a message. KovaErrorException(-176) for a word 0 that is not a message header, and
// "Out of data." when the header's length does not reach the word.
uint64_t getRequestIdFromMessage(const uint64_t* message);
uint64_t getInstIdFromMessage(const uint64_t* message);

// Copies the request into the emptied destination with word 2 and every one-word "instId" of its params set to
// newInstanceId. The request must decode.
void copyRequestForInstance(KovaU64JsonWriter& destination, const uint64_t* message, uint64_t newInstanceId);

// Appends a whole error response: id, caller (id >> 32), code, message, and no data. For answering a request that
// could not be decoded, from its id alone.
void writeErrorResponse(KovaU64JsonWriter& writer, uint64_t requestId, int32_t code, std::string_view message);

// An incoming request, decoded at once, with the buffer for its response. Handlers read their arguments here and
// answer through beginResult() or setErrorResponse(). It points into the caller's message words, which must stay
// unchanged while it lives. One thread.
class KovaReceivedRequest {
public:
    // Decodes the message that starts at message (its length from its header), or within available words. Any
    // decoding failure becomes KovaErrorExceptionCString(E_malformatted_request) with a fixed text.
    explicit KovaReceivedRequest(const uint64_t* message);
    KovaReceivedRequest(const uint64_t* message, size_t available);
    KovaReceivedRequest(const KovaReceivedRequest&) = delete;
    KovaReceivedRequest& operator=(const KovaReceivedRequest&) = delete;
    ~KovaReceivedRequest();

    const uint64_t* message() const { return begin_; }
    size_t messageSize() const { return static_cast<size_t>(reader_.end() - begin_); }
    // A view into the message words.
    std::string_view method() const { return decoded_->method(); }
    bool isNotification() const { return decoded_->isNotification(); }
    // 0 for a notification.
    uint64_t requestId() const { return isNotification() ? 0 : decoded_->requestId(); }
    uint64_t callerInstanceId() const { return requestId() >> 32; }
    uint64_t targetInstanceId() const { return decoded_->targetInstanceId(); }
    KovaU64JsonObjectReader& params() { return decoded_->params(); }

    // Mandatory arguments: E_missing_mandatory_argument when absent, E_argument_type_mismatch for another type;
    // the data names the argument either way.
    void getArg(const KovaU64JsonStringConstant& name, std::string& out);
    void getArg(const KovaU64JsonStringConstant& name, uint64_t& out);
    void getArg(const KovaU64JsonStringConstant& name, KovaValue& out);
    void getArg(const KovaU64JsonStringConstant& name, KovaValueMap& out);
    // Optional arguments: whether present; absent leaves out unchanged.
    bool getOptionalArg(const KovaU64JsonStringConstant& name, std::string& out);
    bool getOptionalArg(const KovaU64JsonStringConstant& name, KovaValue& out);
    bool getOptionalArg(const KovaU64JsonStringConstant& name, uint64_t& out);
    bool getOptionalArg(const KovaU64JsonStringConstant& name, bool& out);
    template <class T>
    void readArgument(const KovaU64JsonStringConstant& name, T& out) {
        getArg(name, out);
    }
    template <class T>
    bool readOptionalArgument(const KovaU64JsonStringConstant& name, T& out) {
        return getOptionalArg(name, out);
    }
    bool readOptionalValueMapArgument(const KovaU64JsonStringConstant& name, KovaValueMap& out);

    // Begins the success response in the request's own buffer and returns the writer at the result position.
    KovaU64JsonWriter& beginResult();
    // Finishes the response begun by beginResult and returns its words.
    const uint64_t* finishResponse();
    // A finished response whose result is Null.
    const uint64_t* setNullResponse();
    // A finished error response: code (sign-extended), message, and dataJson as the data when it is not empty.
    // Data text that does not parse as JSON is sent as a String.
    const uint64_t* setErrorResponse(int32_t code, std::string_view message, std::string_view dataJson);
    const KovaU64JsonWriter& response() const { return response_; }
    // Exchanges the request's response buffer, block and words, with buffer: so that a handler can answer from a
    // large block that it keeps from one answer to the next. Not while a response is being built.
    void swapResponseBuffer(KovaU64JsonWriter& buffer) { std::swap(response_, buffer); }

private:
    template <class Read>
    void readArg(const KovaU64JsonStringConstant& name, bool mandatory, bool& present, Read read);

    const uint64_t* begin_;
    KovaU64JsonReader reader_;
    std::optional<KovaDecodedRequest> decoded_;
    KovaU64JsonWriter response_;
    KovaResponseWriter responseWriter_;
};

// The record of one outgoing call: the request being built, then the response once it has arrived. The request
// sender numbers it, and the pending-request set stores the response under its lock.
class KovaRequest {
public:
    explicit KovaRequest(bool doNotWait = false) : doNotWait_(doNotWait) {}
    KovaRequest(const KovaRequest&) = delete;
    KovaRequest& operator=(const KovaRequest&) = delete;
    ~KovaRequest();

    // Starts the request message; arguments go into params().
    template <class Method>
    KovaRequestWriter& begin(const Method& method, uint64_t targetInstanceId) {
        writer_.emplace(buffer_, method, targetInstanceId);
        return *writer_;
    }
    KovaRequestWriter& writer() { return *writer_; }
    KovaU64JsonObjectWriter& params() { return writer_->params(); }
    KovaU64JsonWriter& buffer() { return buffer_; }
    const KovaU64JsonWriter& buffer() const { return buffer_; }
    // Finishes the message (idempotent) and returns its words.
    const uint64_t* finishMessage();

    bool expectsResponse() const { return expectResponse_; }
    void setExpectResponse(bool expect) { expectResponse_ = expect; }
    bool doNotWait() const { return doNotWait_; }
    uint64_t requestId() const { return requestId_; }
    void setRequestId(uint64_t id);

    // Copies the response message (its size from its header, bounded by available) and decodes it. A response
    // that does not decode is kept as an error with E_malformatted_response and the reader's message.
    void setResponse(const uint64_t* words, size_t available);
    void setResponse(const uint64_t* words);
    bool hasResponse() const { return !response_.empty(); }
    const std::vector<uint64_t>& responseWords() const { return response_; }

    int32_t errorCode() const { return errorCode_; }
    const std::string& errorMessage() const { return errorMessage_; }
    // A reader over the result; KovaInternalError for an error response.
    KovaU64JsonReader resultReader() const;
    bool hasErrorData() const { return errorData_.first != errorData_.second; }
    // A reader over the error data; KovaInternalError for a success response.
    KovaU64JsonReader errorDataReader() const;

private:
    friend class KovaPendingRequestSet;
    void decodeResponse();

    // The set this request waits in, so that a record destroyed before its answer leaves the set first.
    std::atomic<KovaPendingRequestSet*> registeredIn_{nullptr};
    std::vector<uint64_t> response_;
    std::pair<size_t, size_t> result_{0, 0};
    std::pair<size_t, size_t> errorData_{0, 0};
    KovaU64JsonWriter buffer_;
    std::optional<KovaRequestWriter> writer_;
    int32_t errorCode_ = E_no_response_yet;
    std::string errorMessage_;
    bool expectResponse_ = true;
    bool doNotWait_;
    uint64_t requestId_ = ~uint64_t{0};
};

}  // namespace kova::r0main
