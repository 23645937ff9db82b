#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {

class KovaInstance;
class KovaReceivedRequest;
class KovaU64JsonObjectWriter;

// Makes the stream object for a client's eventStream_create: (out stream, source, requested field names) -> code.
using EventStreamCreateDelegate = std::function<int32_t(
    std::unique_ptr<EventStream>& stream, const EventSourceInfo& source, const std::vector<std::string>& fields)>;

// Collects the events of several streams and hands them over in bulk. Owned by the add-on's buffer table.
struct EventBuffer {
    struct Stream {
        uint64_t esId;
        uint64_t sInstId;
    };
    uint64_t evBufId = 0;
    std::string mode;  // "send", "overwrite" or "drop"
    uint64_t sizeWords = 0;
    std::string ebcFunc;
    uint64_t ebcInstId = 0;
    bool syncEbc = false;
    std::vector<Stream> streams;
    // The encoded event objects, oldest first, and their number.
    std::vector<uint64_t> events;
    uint64_t count = 0;
};

// One event source of the add-on. Entries are never removed, so references to them stay valid.
struct EventSourceEntry {
    EventSourceInfo info;
    EventStreamCreateDelegate createStream;
    bool valid = true;
    // A proxy stands for the source targetEvSrcId of instance targetInstId; esIds are the streams made through it.
    bool proxy = false;
    uint64_t targetInstId = ~uint64_t{0};
    uint64_t targetEvSrcId = ~uint64_t{0};
    std::vector<uint64_t> esIds;
};

// The events of one instance: its event sources, the streams that clients create on them and the Kova functions
// through which clients reach both. One thread at a time, the thread that handles the instance's messages.
class KovaInstanceEvent {
public:
    explicit KovaInstanceEvent(KovaInstance* instance);
    ~KovaInstanceEvent();
    KovaInstanceEvent(const KovaInstanceEvent&) = delete;
    KovaInstanceEvent& operator=(const KovaInstanceEvent&) = delete;

    // Registers the functions in instance's decoder; once.
    void attachTo(KovaInstance& instance);

    EventSourceEntry& addEventSource(const std::string& name, bool hidden = false);
    void deleteEventSource(const std::string& name);
    void renameEventSource(const std::string& oldName, const std::string& newName);
    EventSourceInfo& enhanceEventSource(const std::string& name);
    bool hasEventSource(const std::string& name) const { return names_.count(name) != 0; }
    void setDefaultEventStreamCreateDelegate(EventStreamCreateDelegate delegate) {
        defaultCreate_ = std::move(delegate);
    }
    // Null when the id is beyond the table or the source is deleted.
    const EventSourceInfo* getEventSourceInfo(uint64_t evSrcId) const;

    // The synchronous-step answer to requestId holding the buffer's events, or empty for an unknown id.
    std::vector<uint64_t> getEventBufferResponse(uint64_t evBufId, uint64_t requestId) const;
    void clearEventBuffer(uint64_t evBufId);
    // Takes the buffer out of every table, then destroys its streams; false for an unknown id.
    bool destroyEventBuffer(uint64_t evBufId, bool remoteCalls = true);
    size_t bufferCount() const;

    bool destroyEventStream(uint64_t esId);
    void destroyAllEventStreams();
    EventStream* findStream(uint64_t esId) const;
    size_t streamCount() const;

private:
    void watchInstanceRegistry();
    int32_t onInstanceRegistryChanged(const KovaValueMap& fields);
    uint64_t allocateStreamId(uint64_t minEsId);
    void forgetStaleProxyStreamId(uint64_t esId);
    EventStream& streamArgument(KovaReceivedRequest& request);
    std::string sourceName(const EventStream& stream) const;

    static BreakpointAction readBreakpointAction(KovaReceivedRequest& request);

    // The source that a proxy stream stands for. KovaInternalError for a stream that is not a proxy stream or whose
    // source name is not known here.
    struct ProxyTarget {
        uint64_t instId;
        uint64_t evSrcId;
    };
    ProxyTarget getProxyTarget(const EventStream& stream) const;
    // The stream functions on a proxy source or stream: each calls the same function of the target through the
    // throwing caller, so that the target's error answers the client, and answers the client itself on success.
    // Given a stream that is not a proxy stream, they do nothing.
    void proxyEventStreamCreate(KovaReceivedRequest& request);
    // Destroys the target's stream first. Its error is answered here and returned; the caller then keeps the
    // local stream.
    int32_t proxyEventStreamDestroy(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamEnable(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamDisable(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamFlush(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamGetCounter(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamGetState(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamSetOptions(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamSetTraceRanges(KovaReceivedRequest& request, const EventStream& stream);
    void proxyEventStreamAction(KovaReceivedRequest& request, const EventStream& stream);
    void placeStream(uint64_t esId, std::shared_ptr<EventStream> stream);
    void event_registerProxyEventSource(KovaReceivedRequest& request);
    void event_unregisterProxyEventSource(KovaReceivedRequest& request);
    void addEvent(EventBuffer& buffer, uint64_t esInfoId, uint64_t time, const KovaValue* fields);
    void dropOldEvents(EventBuffer& buffer, uint64_t keepWords);
    void sendEventBuffer(const std::shared_ptr<EventBuffer>& buffer, bool flush);
    void bufferCreate(KovaReceivedRequest& request);
    void bufferFlush(KovaReceivedRequest& request);
    void bufferDestroy(KovaReceivedRequest& request);
    void ecEventBuffer(KovaReceivedRequest& request);
    void getEventSources(KovaReceivedRequest& request);
    void getEventSource(KovaReceivedRequest& request);
    void create(KovaReceivedRequest& request);
    void destroy(KovaReceivedRequest& request);
    void destroyAll(KovaReceivedRequest& request);
    void enable(KovaReceivedRequest& request);
    void disable(KovaReceivedRequest& request);
    void getCounter(KovaReceivedRequest& request);
    void setTraceRanges(KovaReceivedRequest& request);
    void getState(KovaReceivedRequest& request);
    void flush(KovaReceivedRequest& request);
    void setOptions(KovaReceivedRequest& request);
    void action(KovaReceivedRequest& request);

    KovaInstance* instance_ = nullptr;
    std::deque<EventSourceEntry> sources_;
    std::map<std::string, uint64_t> names_;
    std::vector<std::shared_ptr<EventStream>> streams_;
    std::deque<uint64_t> freeStreamIds_;
    EventStreamCreateDelegate defaultCreate_;
    bool watchingRegistry_ = false;
    std::vector<std::shared_ptr<EventBuffer>> buffers_;
    std::vector<uint64_t> freeBufferIds_;
    // Where ec_eventBuffer puts an event: (source instance, esId) -> (buffer, esInfoId). A remote source chooses
    // the esId, so this is a map and not a table.
    struct RouteKey {
        uint64_t sInstId;
        uint64_t esId;
        bool operator==(const RouteKey& other) const = default;
    };
    struct RouteHash {
        size_t operator()(const RouteKey& key) const {
            return std::hash<uint64_t>()(key.sInstId * 0x9E3779B97F4A7C15ULL ^ key.esId);
        }
    };
    struct Route {
        std::weak_ptr<EventBuffer> buffer;
        uint64_t esInfoId;
    };
    std::unordered_map<RouteKey, Route, RouteHash> routes_;
    int creatingBufferStreams_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::r0main
