#include "kova/instance/event/EventStream.h"

#include <algorithm>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kSyncEc("syncEc");
constexpr KovaU64JsonStringConstant kTime("time");
constexpr KovaU64JsonStringConstant kFields("fields");
constexpr KovaU64JsonStringConstant kEsId("esId");
constexpr KovaU64JsonStringConstant kSInstId("sInstId");
constexpr uint64_t kSimulationEngineInstId = 1;
}  // namespace

EventStream::EventStream() = default;

EventStream::~EventStream() {
    fields_.reset();
}

int32_t EventStream::getState(KovaValueMap& /*state*/) {
    return E_not_supported_for_event_source;
}

int32_t EventStream::flush(uint64_t /*requestId*/) {
    return E_not_supported_for_event_source;
}

int32_t EventStream::setOptions(const KovaValueMap& options, bool /*atCreation*/, std::string& /*errorText*/) {
    return options.empty() ? 0 : E_not_supported_for_event_source;
}

int32_t EventStream::action(const BreakpointAction& /*action*/) {
    return E_not_supported_for_event_source;
}

void EventStream::setup(KovaInstance* instance, KovaInstanceEvent* addOn, uint64_t evSrcId, uint64_t ecInstId,
                        std::string ecFunc, uint64_t esId, bool syncEc) {
    instance_ = instance;
    addOn_ = addOn;
    evSrcId_ = evSrcId;
    ecInstId_ = ecInstId;
    ecFunc_ = std::move(ecFunc);
    esId_ = esId;
    syncEc_ = syncEc;
}

void EventStream::setCounterMode(uint64_t startValue, const EventCounterMode& mode) {
    counterMode_ = true;
    startValue_ = startValue;
    counter_ = startValue;
    mode_ = mode;
}

void EventStream::beginEvent(uint64_t time, uint64_t pc) {
    fields_.reset();
    if (!record_) {
        record_ = std::make_unique<KovaRequest>();
    }
    KovaU64JsonObjectWriter& params = record_->begin(ecFunc_, ecInstId_).params();
    if (syncEc_) {
        params.member(kSyncEc).putBool(true);
        record_->setExpectResponse(true);
    } else {
        record_->setExpectResponse(false);
    }
    params.member(kTime).putU64(time);
    fields_ = std::make_unique<KovaU64JsonObjectWriter>(params.member(kFields).beginObject());
    rangeCheckPending_ = false;
    if (aspect_ == ":pc" && pc != kNone) {
        rangeCheckPending_ = true;
        rangeValue_ = pc;
    }
}

KovaU64JsonObjectWriter& EventStream::fields() {
    if (!fields_) {
        throw KovaInternalError("EventStream::fields() called outside an event");
    }
    return *fields_;
}

void EventStream::noteFieldValue(const std::string& name, uint64_t value) {
    if (!aspect_.empty() && aspect_ == name) {
        rangeCheckPending_ = true;
        rangeValue_ = value;
    }
}

bool EventStream::countEvent() {
    if (++counter_ != 0) {
        return mode_.nonOverflowTrace;
    }
    if (mode_.overflowDisableTrace) {
        disable();
    }
    if (mode_.overflowReload) {
        counter_ = startValue_;
    }
    if (mode_.overflowStopSim) {
        stopPending_ = true;
    }
    return mode_.overflowTrace;
}

std::unique_ptr<KovaRequest> EventStream::finishEvent(bool send) {
    if (!record_ || !fields_) {
        return nullptr;
    }
    fields_.reset();
    std::unique_ptr<KovaRequest> record = std::move(record_);
    if (rangeCheckPending_ && !ranges_.empty()) {
        bool pass = false;
        for (size_t i = 0; i + 2 < ranges_.size() && !pass; i += 3) {
            const uint64_t mask = ranges_[i + 2];
            const uint64_t value = rangeValue_ & mask;
            pass = (ranges_[i] & mask) <= value && value <= (ranges_[i + 1] & mask);
        }
        if (!pass) {
            return nullptr;
        }
    }
    if (counterMode_) {
        send = countEvent() && send;
    }
    if (!send && !stopPending_) {
        return nullptr;
    }
    KovaU64JsonObjectWriter& params = record->params();
    params.member(kEsId).putU64(esId_);
    params.member(kSInstId).putU64(sourceInstanceOverride_ != kNone ? sourceInstanceOverride_
                                   : instance_ != nullptr           ? instance_->getInstanceId()
                                                                    : kNone);
    if (!send) {
        record.reset();
        stopSimulation();
        return nullptr;
    }
    return record;
}

void EventStream::deliver(std::unique_ptr<KovaRequest> record) {
    // The caller holds a reference, so the stream outlives a callback that destroys it.
    if (record && instance_ != nullptr) {
        try {
            instance_->nonThrowingCaller().call(*record);
        } catch (const KovaErrorException& e) {
            // A refused callback does not reach the producer.
            kovaLogWarning(instance_->logger(), std::string("Event callback failed: ") + e.what());
        }
    }
    stopSimulation();
}

void EventStream::stopSimulation() {
    if (!stopPending_ || instance_ == nullptr) {
        return;
    }
    stopPending_ = false;
    KovaRequest stop;
    stop.begin("simulationTime_stop", kSimulationEngineInstId);
    instance_->defaultCaller().call(stop);
}

void EventStream::endEvent(bool send) {
    std::shared_ptr<EventStream> keep = weak_from_this().lock();
    deliver(finishEvent(send));
}

int32_t EventStream::setTraceRanges(const std::string& aspect, const std::vector<uint64_t>& ranges) {
    if (ranges.size() % 3 != 0) {
        return E_not_supported_for_event_source;
    }
    if (aspect != ":pc") {
        const EventSourceInfo* info = getEventSourceInfo();
        const EventFieldInfo* field = info != nullptr ? info->findField(aspect) : nullptr;
        if (field == nullptr || (field->type != "uint" && field->type != "int" && field->type != "bool")) {
            return E_not_supported_for_event_source;
        }
    }
    ranges_ = ranges;
    aspect_ = ranges.empty() ? std::string() : aspect;
    return 0;
}

const EventSourceInfo* EventStream::getEventSourceInfo() const {
    return addOn_ != nullptr ? addOn_->getEventSourceInfo(evSrcId_) : nullptr;
}

KovaEventStream::~KovaEventStream() {
    if (enabled()) {
        KovaEventStream::disable();
    }
}

int32_t KovaEventStream::enable() {
    if (enabled()) {
        return 0;
    }
    if (set_ == nullptr || !set_->insert(this)) {
        return E_error_enabling_event_stream;
    }
    setEnabled(true);
    return 0;
}

int32_t KovaEventStream::disable() {
    if (!enabled()) {
        return 0;
    }
    if (set_ == nullptr || !set_->erase(this)) {
        return E_error_disabling_event_stream;
    }
    setEnabled(false);
    return 0;
}

bool KovaEventStreamSet::insert(EventStream* stream) {
    if (contains(stream)) {
        return false;
    }
    streams_.push_back(stream);
    return true;
}

bool KovaEventStreamSet::erase(EventStream* stream) {
    auto it = std::find(streams_.begin(), streams_.end(), stream);
    if (it == streams_.end()) {
        return false;
    }
    streams_.erase(it);
    std::replace(begun_.begin(), begun_.end(), stream, static_cast<EventStream*>(nullptr));
    return true;
}

bool KovaEventStreamSet::contains(const EventStream* stream) const {
    return std::find(streams_.begin(), streams_.end(), stream) != streams_.end();
}

void KovaEventStreamSet::beginEvent(uint64_t time, uint64_t pc) {
    begun_ = streams_;
    for (EventStream* stream : begun_) {
        stream->beginEvent(time, pc);
    }
}

void KovaEventStreamSet::addStringField(const std::string& name, const std::string& value) {
    for (EventStream* stream : begun_) {
        if (stream != nullptr) {
            stream->fields().member(name).putString(value);
        }
    }
}

void KovaEventStreamSet::addU64Field(const std::string& name, uint64_t value) {
    for (EventStream* stream : begun_) {
        if (stream != nullptr) {
            stream->fields().member(name).putU64(value);
            stream->noteFieldValue(name, value);
        }
    }
}

void KovaEventStreamSet::addBoolField(const std::string& name, bool value) {
    for (EventStream* stream : begun_) {
        if (stream != nullptr) {
            stream->fields().member(name).putBool(value);
            stream->noteFieldValue(name, value ? 1 : 0);
        }
    }
}

void KovaEventStreamSet::addValueField(const std::string& name, const KovaValue& value) {
    for (EventStream* stream : begun_) {
        if (stream != nullptr) {
            stream->fields().member(name).putValue(value);
        }
    }
}

KovaEventStreamSet::Finished::Finished(std::shared_ptr<EventStream> k, EventStream* s, std::unique_ptr<KovaRequest> r,
                                       bool enabled)
    : keep(std::move(k)), stream(s), record(std::move(r)), enabledAfterFinish(enabled) {}
KovaEventStreamSet::Finished::Finished(Finished&&) noexcept = default;
KovaEventStreamSet::Finished& KovaEventStreamSet::Finished::operator=(Finished&&) noexcept = default;
KovaEventStreamSet::Finished::~Finished() = default;

void KovaEventStreamSet::endEvent(uint64_t skipInstId) {
    if (begun_.empty()) {
        return;
    }
    deliver(finishEvent(skipInstId));
}

std::vector<KovaEventStreamSet::Finished> KovaEventStreamSet::finishEvent(uint64_t skipInstId) {
    std::vector<Finished> finished;
    if (begun_.empty()) {
        return finished;
    }
    finished.reserve(begun_.size());
    std::vector<EventStream*> begun;
    begun.swap(begun_);
    for (EventStream* stream : begun) {
        if (stream == nullptr) {
            continue;
        }
        const bool send = skipInstId == EventStream::kNone || stream->ecInstId() != skipInstId;
        std::shared_ptr<EventStream> keep = stream->weak_from_this().lock();
        std::unique_ptr<KovaRequest> record = stream->finishEvent(send);
        finished.emplace_back(std::move(keep), stream, std::move(record), contains(stream));
    }
    return finished;
}

void KovaEventStreamSet::deliver(std::vector<Finished> finished) {
    for (Finished& entry : finished) {
        const bool present = contains(entry.stream);
        if (!entry.keep && !present) {
            continue;  // gone, and nothing holds it
        }
        // A stream that an earlier callback disabled or destroyed gets nothing more.
        if (entry.enabledAfterFinish && !present) {
            entry.record.reset();
        }
        entry.stream->deliver(std::move(entry.record));
    }
}

}  // namespace kova::r0main
