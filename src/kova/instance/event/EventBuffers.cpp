// Event buffers of the event add-on: eventBuffer_create, _flush, _destroy and the ingress ec_eventBuffer.
#include <algorithm>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kEvBufId("evBufId");
constexpr KovaU64JsonStringConstant kEsId("esId");
constexpr KovaU64JsonStringConstant kSInstId("sInstId");
constexpr KovaU64JsonStringConstant kTime("time");
constexpr KovaU64JsonStringConstant kFields("fields");
constexpr KovaU64JsonStringConstant kEsInfoId("esInfoId");
constexpr KovaU64JsonStringConstant kEvents("events");
constexpr uint64_t kDefaultBufferBytes = 1ULL << 20;
constexpr uint64_t kNone = ~uint64_t{0};
}  // namespace

size_t KovaInstanceEvent::bufferCount() const {
    return static_cast<size_t>(std::count_if(buffers_.begin(), buffers_.end(), [](const auto& b) { return !!b; }));
}

void KovaInstanceEvent::addEvent(EventBuffer& buffer, uint64_t esInfoId, uint64_t time, const KovaValue* fields) {
    const uint64_t size = buffer.sizeWords;
    if (buffer.mode == "drop" && buffer.events.size() >= size) {
        return;
    }
    KovaU64JsonWriter event;
    {
        KovaU64JsonObjectWriter object = event.beginObject();
        if (fields != nullptr) {
            object.member(kFields).putValue(*fields);
        }
        object.member(kTime).putU64(time);
        object.member(kEsInfoId).putU64(esInfoId);
    }
    buffer.events.insert(buffer.events.end(), event.data(), event.data() + event.size());
    ++buffer.count;
    if (buffer.mode == "overwrite" && buffer.events.size() / 2 >= size) {
        dropOldEvents(buffer, size);
    }
}

void KovaInstanceEvent::dropOldEvents(EventBuffer& buffer, uint64_t keepWords) {
    if (buffer.events.size() <= keepWords) {
        return;
    }
    size_t start = 0;
    uint64_t removed = 0;
    while (start < buffer.events.size()) {
        const size_t eventSize = static_cast<size_t>(getU64JsonValueSize(buffer.events[start]));
        if (buffer.events.size() - (start + eventSize) <= keepWords) {
            break;
        }
        start += eventSize;
        ++removed;
    }
    buffer.events.erase(buffer.events.begin(), buffer.events.begin() + static_cast<std::ptrdiff_t>(start));
    buffer.count -= removed;
}

void KovaInstanceEvent::sendEventBuffer(const std::shared_ptr<EventBuffer>& buffer, bool flush) {
    // The events leave the buffer before the send, so that events arriving meanwhile stay for the next one.
    std::vector<uint64_t> events;
    events.swap(buffer->events);
    const uint64_t count = buffer->count;
    buffer->count = 0;
    KovaRequest request;
    {
        KovaU64JsonObjectWriter& params = request.begin(buffer->ebcFunc, buffer->ebcInstId).params();
        params.member(kSInstId).putU64(instance_->getInstanceId());
        params.member(kEvBufId).putU64(buffer->evBufId);
        params.member("reason").putString(flush ? "flush" : "send");
        KovaU64JsonWriter& writer = params.member(kEvents);
        const size_t header = writer.size();
        writer.putWord(u64json::kArrayTag | 2);
        writer.putWord(count);
        writer.putWords(events.data(), events.size());
        writer[header] = u64json::kArrayTag | (writer.size() - header);
    }
    request.setExpectResponse(buffer->syncEbc);
    try {
        instance_->nonThrowingCaller().call(request);
    } catch (const KovaErrorException& e) {
        kovaLogWarning(instance_->logger(), std::string("Failed to send event buffer: ") + e.what());
    }
}

std::vector<uint64_t> KovaInstanceEvent::getEventBufferResponse(uint64_t evBufId, uint64_t requestId) const {
    if (evBufId >= buffers_.size() || !buffers_[evBufId]) {
        return {};
    }
    const EventBuffer& buffer = *buffers_[evBufId];
    KovaU64JsonWriter response;
    KovaResponseWriter writer = response.beginResponse(requestId >> 32);
    writer.setRequestId(requestId);
    {
        KovaU64JsonObjectWriter object = writer.result().beginObject();
        KovaU64JsonWriter& out = object.member(kEvents);
        const size_t header = out.size();
        out.putWord(u64json::kArrayTag | 2);
        out.putWord(buffer.count);
        out.putWords(buffer.events.data(), buffer.events.size());
        out[header] = u64json::kArrayTag | (out.size() - header);
    }
    writer.finish();
    return response.words();
}

void KovaInstanceEvent::clearEventBuffer(uint64_t evBufId) {
    if (evBufId < buffers_.size() && buffers_[evBufId]) {
        buffers_[evBufId]->events.clear();
        buffers_[evBufId]->count = 0;
    }
}

bool KovaInstanceEvent::destroyEventBuffer(uint64_t evBufId, bool remoteCalls) {
    if (evBufId >= buffers_.size() || !buffers_[evBufId]) {
        return false;
    }
    // Out of every table first: destroying the streams waits for answers, and meanwhile nothing may reach it.
    std::shared_ptr<EventBuffer> buffer = std::move(buffers_[evBufId]);
    freeBufferIds_.push_back(evBufId);
    for (auto it = routes_.begin(); it != routes_.end();) {
        it = it->second.buffer.lock() == buffer || it->second.buffer.expired() ? routes_.erase(it) : std::next(it);
    }
    if (instance_ != nullptr) {
        instance_->forgetSyncStepEventBuffer(evBufId);
    }
    if (!remoteCalls || instance_ == nullptr) {
        return true;
    }
    for (const EventBuffer::Stream& stream : buffer->streams) {
        try {
            instance_->throwingCaller().eventStream_destroy(stream.sInstId, stream.esId);
        } catch (const KovaErrorException& e) {
            kovaLogError(instance_->logger(), std::string(e.what()) + "\n");
        }
    }
    return true;
}

void KovaInstanceEvent::bufferCreate(KovaReceivedRequest& request) {
    KovaValue infosValue;
    request.getArg(KovaU64JsonStringConstant("eventStreamInfos"), infosValue);
    if (infosValue.type != Array) {
        throw KovaErrorTypeMismatch("Expected array.", "eventStreamInfos", E_argument_type_mismatch);
    }
    std::string mode = "send";
    request.getOptionalArg(KovaU64JsonStringConstant("mode"), mode);
    if (mode != "send" && mode != "overwrite" && mode != "drop") {
        throw KovaErrorExceptionCString(E_unsupported_mode, "Unknown event buffer mode");
    }
    uint64_t bytes = kDefaultBufferBytes;
    request.getOptionalArg(KovaU64JsonStringConstant("bufferSize"), bytes);
    auto buffer = std::make_shared<EventBuffer>();
    buffer->mode = mode;
    buffer->sizeWords = bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
    buffer->ebcFunc = "ebc_default";
    request.getOptionalArg(KovaU64JsonStringConstant("ebcFunc"), buffer->ebcFunc);
    buffer->ebcInstId = request.callerInstanceId();
    request.getOptionalArg(KovaU64JsonStringConstant("ebcInstId"), buffer->ebcInstId);
    request.getOptionalArg(KovaU64JsonStringConstant("syncEbc"), buffer->syncEbc);
    std::vector<EventStreamInfo> infos;
    {
        KovaU64JsonReader reader(infosValue);
        KovaU64JsonArrayReader array = reader.openArray();
        while (!array.reader().atEnd()) {
            KovaU64JsonObjectReader object = array.reader().openObject();
            readEventStreamInfo(object, infos.emplace_back());
        }
    }
    watchInstanceRegistry();
    uint64_t id = 0;
    if (!freeBufferIds_.empty()) {
        id = freeBufferIds_.back();
        freeBufferIds_.pop_back();
    } else {
        id = buffers_.size();
        buffers_.emplace_back();
    }
    buffer->evBufId = id;
    buffers_[id] = buffer;
    std::weak_ptr<EventBuffer> watch = buffer;
    bool failing = false;
    auto fail = [&](int32_t code, const std::string& text) {
        failing = true;
        // The buffer may be gone already; its streams are destroyed either way.
        if (id < buffers_.size() && buffers_[id] == buffer) {
            destroyEventBuffer(id);
        } else {
            for (const EventBuffer::Stream& stream : buffer->streams) {
                instance_->nonThrowingCaller().eventStream_destroy(stream.sInstId, stream.esId);
            }
        }
        throw KovaErrorExceptionString(code, text, {});
    };
    for (EventStreamInfo& info : infos) {
        try {
            if (info.evSrcId == kNone) {
                if (info.evSrcName.empty()) {
                    fail(E_unknown_event_source_id, "Need either event source id or name");
                }
                EventSourceInfo source;
                instance_->throwingCaller().event_getEventSource(info.sInstId, source, info.evSrcName);
                info.evSrcId = source.evSrcId;
            }
            ++creatingBufferStreams_;
            try {
                instance_->throwingCaller().eventStream_create(
                    info.sInstId, info.esId, info.evSrcId, instance_->getInstanceId(),
                    info.hasFields ? &info.fields : nullptr, "ec_eventBuffer", false, 0, nullptr, false, false, false,
                    nullptr, 0, false);
            } catch (...) {
                --creatingBufferStreams_;
                throw;
            }
            --creatingBufferStreams_;
            buffer->streams.push_back({info.esId, info.sInstId});
            if (watch.expired() || id >= buffers_.size() || buffers_[id] != buffer) {
                fail(E_error_creating_event_stream, "The event buffer was destroyed while it was created");
            }
            routes_[RouteKey{info.sInstId, info.esId}] = Route{buffer, buffer->streams.size() - 1};
        } catch (const KovaErrorException& e) {
            if (failing) {
                throw;
            }
            fail(e.getErrorCode(), e.getMessage());
        }
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        object.member(kEvBufId).putU64(id);
        KovaU64JsonObjectWriter array = object.member("eventStreamInfos").beginArray();
        for (const EventStreamInfo& info : infos) {
            writeEventStreamInfo(array.element(), info);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::bufferFlush(KovaReceivedRequest& request) {
    uint64_t id = 0;
    request.getArg(kEvBufId, id);
    if (id >= buffers_.size() || !buffers_[id]) {
        throw KovaErrorExceptionCString(E_unknown_event_buffer_id, "Unknown event buffer id (in eventBuffer_flush())");
    }
    std::shared_ptr<EventBuffer> buffer = buffers_[id];
    if (buffer->mode == "overwrite") {
        dropOldEvents(*buffer, buffer->sizeWords);
    }
    sendEventBuffer(buffer, true);
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::bufferDestroy(KovaReceivedRequest& request) {
    uint64_t id = 0;
    request.getArg(kEvBufId, id);
    if (!destroyEventBuffer(id)) {
        throw KovaErrorExceptionCString(E_unknown_event_buffer_id,
                                        "Unknown event buffer id (in eventBuffer_destroy())");
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::ecEventBuffer(KovaReceivedRequest& request) {
    uint64_t sInstId = kNone;
    uint64_t esId = kNone;
    request.getOptionalArg(kSInstId, sInstId);
    request.getOptionalArg(kEsId, esId);
    auto it = routes_.find(RouteKey{sInstId, esId});
    std::shared_ptr<EventBuffer> buffer = it != routes_.end() ? it->second.buffer.lock() : nullptr;
    if (buffer) {
        uint64_t time = kNone;
        request.getOptionalArg(kTime, time);
        KovaValue fields;
        const bool hasFields = request.getOptionalArg(kFields, fields);
        addEvent(*buffer, it->second.esInfoId, time, hasFields ? &fields : nullptr);
        if (buffer->mode == "send" && buffer->events.size() >= buffer->sizeWords) {
            sendEventBuffer(buffer, false);
        }
    } else if (creatingBufferStreams_ == 0) {
        kovaLogWarning(instance_->logger(), "Ignoring stray ec_eventBuffer(sInstId=" + std::to_string(sInstId) +
                                                ", esId=" + std::to_string(esId) +
                                                ") call from unknown source instance or unknown event stream.\n");
    }
    // An event callback sent as a request still gets its one answer.
    if (!request.isNotification()) {
        instance_->decoder().answerNull(request);
    } else {
        instance_->decoder().markAnswered(request);
    }
}

}  // namespace kova::r0main
