#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {

class KovaInstance;
class KovaReceivedRequest;

// Makes the stream object for a client's eventStream_create: (out stream, source, requested field names) -> code.
using EventStreamCreateDelegate = std::function<int32_t(
    std::unique_ptr<EventStream>& stream, const EventSourceInfo& source, const std::vector<std::string>& fields)>;

// One event source of the add-on. Entries are never removed, so references to them stay valid.
struct EventSourceEntry {
    EventSourceInfo info;
    EventStreamCreateDelegate createStream;
    bool valid = true;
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

    bool destroyEventStream(uint64_t esId);
    void destroyAllEventStreams();
    EventStream* findStream(uint64_t esId) const;
    size_t streamCount() const;

private:
    void watchInstanceRegistry();
    int32_t onInstanceRegistryChanged(const KovaValueMap& fields);
    uint64_t allocateStreamId(uint64_t minEsId);
    EventStream& streamArgument(KovaReceivedRequest& request);
    std::string sourceName(const EventStream& stream) const;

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
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::r0main
