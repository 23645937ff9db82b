#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kova/codec/KovaValue.h"
#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {

class KovaEventStreamSet;
class KovaInstance;
class KovaInstanceEvent;
class KovaRequest;
class KovaU64JsonObjectWriter;
struct EventSourceInfo;

// A stream's command from a client: an action name and the stream it concerns (all ones when absent).
struct BreakpointAction {
    std::string action;
    uint64_t esId = ~uint64_t{0};
};

// One subscription of a client to an event source: each event becomes one record to the client's callback
// function, or is only counted, or is dropped by the range gate. Streams are owned by their add-on through counted
// references, so that a stream whose callback destroys it lives until its event is complete.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};

    EventStream();
    virtual ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    virtual int32_t enable() = 0;
    virtual int32_t disable() = 0;
    virtual int32_t getState(KovaValueMap& state);
    virtual int32_t flush(uint64_t requestId);
    virtual int32_t setOptions(const KovaValueMap& options, bool atCreation, std::string& errorText);
    virtual int32_t action(const BreakpointAction& action);

    void setup(KovaInstance* instance, KovaInstanceEvent* addOn, uint64_t evSrcId, uint64_t ecInstId,
               std::string ecFunc, uint64_t esId, bool syncEc);
    void setCounterMode(uint64_t startValue, const EventCounterMode& mode);
    void setSourceInstanceOverride(uint64_t instId) { sourceInstanceOverride_ = instId; }

    // Starts the record of one event; pc is all ones when the producer knows none.
    void beginEvent(uint64_t time, uint64_t pc);
    // The open fields object of the current record.
    KovaU64JsonObjectWriter& fields();
    bool hasOpenEvent() const { return record_ != nullptr; }
    // Arms the range gate with the value of the aspect's field, when name is the aspect.
    void noteFieldValue(const std::string& name, uint64_t value);
    // Closes the record and applies the range and counter gates; returns the record to deliver, or null.
    std::unique_ptr<KovaRequest> finishEvent(bool send);
    // Sends a record that finishEvent returned, and carries out a pending stop of the simulation.
    void deliver(std::unique_ptr<KovaRequest> record);
    // begin, finish and deliver in one for a stream that emits alone.
    void endEvent(bool send);

    int32_t setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& ranges);
    const EventSourceInfo* getEventSourceInfo() const;

    bool enabled() const { return enabled_; }
    bool isCounter() const { return counterMode_; }
    uint64_t counter() const { return counter_; }
    uint64_t esId() const { return esId_; }
    uint64_t evSrcId() const { return evSrcId_; }
    uint64_t ecInstId() const { return ecInstId_; }
    bool isProxyStream() const { return proxyStream_; }
    void setProxyStream(bool proxy) { proxyStream_ = proxy; }

protected:
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    bool countEvent();
    void stopSimulation();

    KovaInstance* instance_ = nullptr;
    KovaInstanceEvent* addOn_ = nullptr;
    uint64_t evSrcId_ = kNone;
    uint64_t ecInstId_ = kNone;
    std::string ecFunc_;
    uint64_t esId_ = kNone;
    bool syncEc_ = false;
    bool enabled_ = false;
    std::unique_ptr<KovaRequest> record_;
    std::unique_ptr<KovaU64JsonObjectWriter> fields_;
    bool counterMode_ = false;
    uint64_t startValue_ = 0;
    uint64_t counter_ = 0;
    EventCounterMode mode_;
    bool stopPending_ = false;
    std::string aspect_;
    std::vector<uint64_t> ranges_;
    bool rangeCheckPending_ = false;
    uint64_t rangeValue_ = 0;
    bool proxyStream_ = false;
    uint64_t sourceInstanceOverride_ = kNone;
};

// A stream bound to the producer's set of enabled streams of one source.
class KovaEventStream : public EventStream {
public:
    explicit KovaEventStream(KovaEventStreamSet* set) : set_(set) {}
    ~KovaEventStream() override;
    int32_t enable() override;
    int32_t disable() override;

private:
    KovaEventStreamSet* set_;
};

// The enabled streams of one event source, in the order of enabling. Emission: beginEvent, the fields, endEvent.
// An event on an empty set costs one branch per step.
class KovaEventStreamSet {
public:
    bool insert(EventStream* stream);
    bool erase(EventStream* stream);
    bool contains(const EventStream* stream) const;
    bool empty() const { return streams_.empty(); }
    const std::vector<EventStream*>& streams() const { return streams_; }

    void beginEvent(uint64_t time, uint64_t pc);
    void addStringField(const std::string& name, const std::string& value);
    void addU64Field(const std::string& name, uint64_t value);
    void addValueField(const std::string& name, const KovaValue& value);
    void addBoolField(const std::string& name, bool value);
    // Finishes and detaches the record of every stream first, then delivers each whose stream is still enabled,
    // so that callbacks that emit again or change the set lose no event. Streams of skipInstId get none.
    void endEvent(uint64_t skipInstId = EventStream::kNone);

    // The two halves of endEvent, for a producer on several threads: it composes one event at a time under its
    // own lock, from beginEvent to finishEvent, and delivers the records after releasing it.
    struct Finished {
        std::shared_ptr<EventStream> keep;
        EventStream* stream = nullptr;
        std::unique_ptr<KovaRequest> record;
        bool enabledAfterFinish = false;

        Finished(std::shared_ptr<EventStream> k, EventStream* s, std::unique_ptr<KovaRequest> r, bool enabled);
        Finished(Finished&&) noexcept;
        Finished& operator=(Finished&&) noexcept;
        ~Finished();
    };
    std::vector<Finished> finishEvent(uint64_t skipInstId = EventStream::kNone);
    void deliver(std::vector<Finished> finished);

private:
    std::vector<EventStream*> streams_;
    std::vector<EventStream*> begun_;
};

}  // namespace kova::r0main
