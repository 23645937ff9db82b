#include "kova/instance/KovaRequestSender.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/instance/KovaLogger.h"

namespace kova::r0main {

namespace {
constexpr const char* kNoInstIdText =
    "Calling instance has no instId yet. instanceRegistry_registerInstance() must be called before calling Kova "
    "functions.";

void answerLocally(KovaRequest& request, int32_t code, std::string_view text) {
    KovaU64JsonWriter response;
    writeErrorResponse(response, request.requestId(), code, text);
    request.setResponse(response.data(), response.size());
}
}  // namespace

void KovaPendingRequestSet::insert(KovaRequest& request) {
    std::lock_guard lock(mutex_);
    pending_.emplace(request.requestId(), &request);
}

void KovaPendingRequestSet::remove(KovaRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(request.requestId());
    if (it != pending_.end() && it->second == &request) {
        pending_.erase(it);
    }
}

size_t KovaPendingRequestSet::size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

void KovaPendingRequestSet::kovaHandleMessage(const uint64_t* message) {
    if (message == nullptr || u64json::topByte(message[0]) != u64json::kResponseKind) {
        throw KovaInternalError("KovaPendingRequestSet::kovaHandleMessage() must only be called with responses.");
    }
    const uint64_t id = message[1];
    size_t remaining = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            it->second->setResponse(message);
            pending_.erase(it);
            responseArrived_.notify_all();
            return;
        }
        remaining = pending_.size();
    }
    logger_.warning("KovaPendingRequestSet: Received response with request id " + formatU64(id, "0x%016llx") +
                    " but no such request is waiting for a response (numPendingRequests=" + std::to_string(remaining) +
                    ").");
}

bool KovaPendingRequestSet::answered(KovaRequest& request) {
    std::lock_guard lock(mutex_);
    return request.hasResponse();
}

void KovaPendingRequestSet::disconnect() {
    std::lock_guard lock(mutex_);
    disconnected_ = true;
    for (auto& [id, request] : pending_) {
        KovaU64JsonWriter response;
        writeErrorResponse(response, id, E_not_connected, "Instance was unregistered while the call was waiting");
        request->setResponse(response.data(), response.size());
    }
    pending_.clear();
    responseArrived_.notify_all();
}

void KovaPendingRequestSet::wait(KovaRequest& request, KovaConnectionInterface* connection) {
    try {
        while (!answered(request)) {
            const int32_t rc = connection != nullptr ? connection->processAsyncMessages(true)
                                                     : E_current_thread_does_not_have_a_message_queue;
            if (rc == 0) {
                continue;
            }
            if (rc != E_current_thread_does_not_have_a_message_queue) {
                throw KovaErrorException(rc);
            }
            std::unique_lock lock(mutex_);
            responseArrived_.wait(lock, [&] { return request.hasResponse(); });
        }
    } catch (...) {
        remove(request);
        throw;
    }
}

uint64_t KovaRequestSender::nextRequestId() {
    std::lock_guard lock(counterMutex_);
    // Id 0 is what answers to notifications carry, so it is never given out.
    if (counter_ == 0) {
        counter_ = 1;
    }
    return callerPrefix_ | counter_++;
}

int32_t KovaRequestSender::sendRequest(KovaRequest& request) {
    if (!request.expectsResponse()) {
        request.finishMessage();
        if (remote_ != nullptr && callerPrefix_ != kNoIdPrefix) {
            remote_->kovaHandleMessage(request.buffer().data());
        }
        return 0;
    }
    request.setRequestId(nextRequestId());
    const uint64_t* message = request.finishMessage();
    if ((callerPrefix_ >> 32) == (kNoIdPrefix >> 32) || remote_ == nullptr) {
        answerLocally(request, E_not_connected, kNoInstIdText);
    } else {
        pending_.insert(request);
        try {
            remote_->kovaHandleMessage(message);
        } catch (...) {
            pending_.remove(request);
            throw;
        }
        if (request.doNotWait()) {
            return E_no_response_yet;
        }
        pending_.wait(request, connection_);
    }
    if (request.errorCode() != 0) {
        lastError_ = kovaErrorCodeToString(request.errorCode()) + ": " + request.errorMessage();
    }
    return request.errorCode();
}

int32_t KovaRemoteCaller::call(KovaRequest& request) {
    const int32_t code = sender_.sendRequest(request);
    if (code != 0 && code != E_no_response_yet && throwOnError_) {
        std::string data;
        if (request.hasErrorData()) {
            const auto& words = request.responseWords();
            KovaU64JsonReader reader = request.errorDataReader();
            appendU64JsonAsJson(data, Compact, reader.cursor(), reader.remaining());
            (void)words;
        }
        throw KovaErrorExceptionString(code, request.errorMessage(), data);
    }
    return code;
}

}  // namespace kova::r0main
