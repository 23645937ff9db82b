#include "trace/EventSource.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "support/util/Environment.h"
#include "trace/BypassSettings.h"
#include "trace/ComponentTrace.h"

namespace hx {

namespace {

using TQX::v1::TraceStatus;

// Every class of the process takes the next id, wrapping at 16 bits.
uint16_t g_nextClassId = 1;

constexpr uint32_t kFieldKindString = 5;

template <class List, class Item>
bool eraseFirst(List& list, Item item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found == list.end()) {
        return false;
    }
    list.erase(found);
    return true;
}

}  // namespace

const char* kovaTypeName(uint32_t kind) {
    static constexpr const char* kNames[] = {"uint", "int", "bool", "uint", "float", "string"};
    return kind < std::size(kNames) ? kNames[kind] : "(invalid TQX field type)";
}

// ---- fields

HXEventFieldType::HXEventFieldType(std::string name, std::string description, uint32_t kind, uint16_t size,
                                   uint16_t maxSize)
    : name_(std::move(name)), description_(std::move(description)), kind_(kind), size_(size) {
    if (size != 0) {
        maxSize_ = std::max(size, maxSize);
    } else {
        maxSize_ = maxSize != 0 ? maxSize : kDefaultVariableMaxSize;
    }
}

TQX::v1::TraceSource* HXEventFieldType::FieldSource() {
    return source_;
}

TQX::v1::EnumConstant HXEventFieldType::EnumAt(uint32_t index) {
    if (index >= enums_.size()) {
        return {};
    }
    return {enums_[index].value, enums_[index].symbol.c_str()};
}

const char* HXEventFieldType::EnumSymbol(uint32_t value) {
    auto found = std::lower_bound(enums_.begin(), enums_.end(), value,
                                  [](const Constant& constant, uint32_t v) { return constant.value < v; });
    return found != enums_.end() && found->value == value ? found->symbol.c_str() : nullptr;
}

void HXEventFieldType::addEnumConstant(uint32_t value, std::string symbol) {
    auto found = std::lower_bound(enums_.begin(), enums_.end(), value,
                                  [](const Constant& constant, uint32_t v) { return constant.value < v; });
    if (found != enums_.end() && found->value == value) {
        found->symbol = std::move(symbol);
    } else {
        enums_.insert(found, Constant{value, std::move(symbol)});
    }
}

// ---- classes

HXEventClass::HXEventClass(EventSourceBase& source, uint32_t mask)
    : source_(source), mask_(mask), id_(g_nextClassId++) {
    uint64_t offset = 2;
    uint32_t position = 0;
    const auto fieldCount = static_cast<uint32_t>(source.fields_.size());
    fieldLimit_ = std::min(fieldCount, kMaxFields);
    for (uint32_t j = 0; j < fieldLimit_; ++j) {
        if (((mask >> j) & 1u) == 0) {
            continue;
        }
        HXEventFieldType& field = *source.fields_[j];
        fields_[position] = &field;
        offsets_[position] = field.size() == 0 ? offset + 2 : offset;
        offsetByIndex_[j] = offsets_[position];
        sizeByIndex_[j] = field.size();
        offset += field.slotSize();
        ++position;
    }
    count_ = position;
    recordSize_ = offset;
}

TQX::v1::TraceSource* HXEventClass::ClassSource() {
    return &source_;
}

TQX::v1::EventFieldType* HXEventClass::ClassFieldAt(uint32_t position) {
    return position < count_ ? fields_[position] : nullptr;
}

int32_t HXEventClass::ClassFieldPosition(const char* name) {
    auto* field = static_cast<HXEventFieldType*>(source_.FieldByName(name));
    if (field == nullptr || !selects(field->FieldIndex())) {
        return -1;
    }
    return std::popcount(mask_ & ((uint32_t{1} << field->FieldIndex()) - 1u));
}

uint64_t HXEventClass::ClassFieldOffset(uint32_t position) {
    return position < count_ ? offsets_[position] : 0;
}

TraceStatus HXEventClass::AddCallback(TQX::v1::EventCallback callback, void* userData) {
    if (source_.registrationLocked_) {
        return TraceStatus::Refused;
    }
    callbacks_.push_back({callback, userData});
    source_.callbacksChanged_ = true;
    source_.refreshEnabled();
    return TraceStatus::Ok;
}

TraceStatus HXEventClass::RemoveCallback(TQX::v1::EventCallback callback, void* userData) {
    if (source_.registrationLocked_) {
        return TraceStatus::Refused;
    }
    auto found = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const Entry& entry) {
        return entry.callback != nullptr && entry.callback == callback && entry.userData == userData;
    });
    if (found == callbacks_.end()) {
        return TraceStatus::NotFound;
    }
    if (dispatchDepth_ > 0) {
        found->callback = nullptr;
        ++removed_;
    } else {
        callbacks_.erase(found);
    }
    source_.callbacksChanged_ = true;
    source_.refreshEnabled();
    return TraceStatus::Ok;
}

TraceStatus HXEventClass::SourceRequest(TQX::v1::EventCallback callback, void* userData) {
    return static_cast<TraceStatus>(source_.handleSourceRequest(this, callback, userData));
}

void HXEventClass::dispatch(const uint8_t* record) {
    ++dispatchDepth_;
    // Callbacks added by a callback are appended and wait for the next event; the list may grow meanwhile, so each
    // entry is copied before its call.
    const size_t present = callbacks_.size();
    for (size_t k = 0; k < present && k < callbacks_.size(); ++k) {
        const Entry entry = callbacks_[k];
        if (entry.callback != nullptr) {
            entry.callback(entry.userData, this, record);
        }
    }
    if (dispatchDepth_ == 1 && removed_ > 0) {
        compact();
    }
    --dispatchDepth_;
}

void HXEventClass::compact() {
    std::erase_if(callbacks_, [](const Entry& entry) { return entry.callback == nullptr; });
    removed_ = 0;
}

void HXEventClass::clear() {
    if (dispatchDepth_ == 0) {
        callbacks_.clear();
        removed_ = 0;
        return;
    }
    for (Entry& entry : callbacks_) {
        if (entry.callback != nullptr) {
            entry.callback = nullptr;
            ++removed_;
        }
    }
}

// ---- counters and flags

uint32_t EventCounter::value() const {
    if (parent_ == nullptr) {
        return count_;
    }
    return parent_->eventCounter().count() + (initial_ - start_);
}

ObservableFlag::~ObservableFlag() {
    ++depth_;
    for (size_t k = 0; k < observers_.size(); ++k) {
        if (FlagObserver* observer = observers_[k]) {
            observer->flagDestroyed();
        }
    }
}

void ObservableFlag::set(bool value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    ++depth_;
    for (size_t k = 0; k < observers_.size(); ++k) {
        if (FlagObserver* observer = observers_[k]) {
            observer->flagChanged(value);
        }
    }
    if (--depth_ == 0) {
        // Fill each hole with the last entry; the order of the others is not kept.
        for (size_t k = 0; k < observers_.size();) {
            if (observers_[k] != nullptr) {
                ++k;
                continue;
            }
            observers_[k] = observers_.back();
            observers_.pop_back();
        }
    }
}

void ObservableFlag::addObserver(FlagObserver* observer) {
    if (observer != nullptr) {
        observers_.push_back(observer);
    }
}

void ObservableFlag::removeObserver(FlagObserver* observer) {
    auto found = std::find(observers_.begin(), observers_.end(), observer);
    if (found == observers_.end() || observer == nullptr) {
        return;
    }
    if (depth_ > 0) {
        *found = nullptr;
    } else {
        observers_.erase(found);
    }
}

// ---- sources

EventSourceBase::EventSourceBase(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

EventSourceBase::~EventSourceBase() {
    if (consumer_ != nullptr && attached_) {
        BypassTraceConsumer* consumer = consumer_;
        consumer_ = nullptr;
        attached_ = false;
        consumer->detachSource(this, consumerHandle_);
    }
    for (EventCounter* watcher : watchers_) {
        if (watcher != nullptr) {
            watcher->parent_ = nullptr;
        }
    }
    if (container_ != nullptr) {
        container_->forget(this);
    }
}

uint32_t EventSourceBase::SourceIndex() {
    return container_ != nullptr ? container_->indexOf(this) : TQX::v1::TraceSource::kNoIndex;
}

TQX::v1::EventFieldType* EventSourceBase::FieldByName(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (auto& field : fields_) {
        if (field->name_ == name) {
            return field.get();
        }
    }
    return nullptr;
}

TQX::v1::EventFieldType* EventSourceBase::FieldAt(uint32_t index) {
    return field(index);
}

TQX::v1::EventClass* EventSourceBase::EventClassForMask(uint32_t mask) {
    for (auto& eventClass : classes_) {
        if (eventClass->mask_ == mask) {
            return eventClass.get();
        }
    }
    classes_.push_back(std::make_unique<HXEventClass>(*this, mask));
    return classes_.back().get();
}

TraceStatus EventSourceBase::AddCounter32(uint32_t* counter) {
    counters32_.push_back(counter);
    countersChanged_ = true;
    refreshEnabled();
    return TraceStatus::Ok;
}

TraceStatus EventSourceBase::AddCounter64(uint64_t* counter) {
    counters64_.push_back(counter);
    countersChanged_ = true;
    refreshEnabled();
    return TraceStatus::Ok;
}

TraceStatus EventSourceBase::RemoveCounter32(uint32_t* counter) {
    if (!eraseFirst(counters32_, counter)) {
        return TraceStatus::NotFound;
    }
    countersChanged_ = true;
    refreshEnabled();
    return TraceStatus::Ok;
}

TraceStatus EventSourceBase::RemoveCounter64(uint64_t* counter) {
    if (!eraseFirst(counters64_, counter)) {
        return TraceStatus::NotFound;
    }
    countersChanged_ = true;
    refreshEnabled();
    return TraceStatus::Ok;
}

void EventSourceBase::ClearRegistrations() {
    for (auto& eventClass : classes_) {
        eventClass->clear();
    }
    for (EventCounter*& watcher : watchers_) {
        if (watcher != nullptr) {
            watcher->parent_ = nullptr;
            if (watcherDepth_ > 0) {
                watcher = nullptr;
                ++removedWatchers_;
            }
        }
    }
    if (watcherDepth_ == 0) {
        watchers_.clear();
        removedWatchers_ = 0;
    }
    counters32_.clear();
    counters64_.clear();
}

uint8_t* EventSourceBase::bufferForDepth(uint32_t depth) {
    if (buffers_.size() <= depth) {
        buffers_.resize(depth + 1);
    }
    Buffer& buffer = buffers_[depth];
    // A field added after the buffer was made grows it.
    const uint64_t needed = maxRecordSize() + 8;
    if (buffer.size < needed) {
        buffer.bytes = std::make_unique<uint8_t[]>(needed);
        buffer.size = needed;
    }
    return buffer.bytes.get();
}

void EventSourceBase::refreshEnabled() {
    if (buffers_.empty()) {
        bufferForDepth(0);
    }
    const bool before = enabled_.get();
    bool now = !counters64_.empty() || !counters32_.empty() || watchers_.size() > removedWatchers_;
    for (size_t k = 0; !now && k < classes_.size(); ++k) {
        now = classes_[k]->hasCallbacks();
    }
    // Decided in full first, so that observers never see a passing change.
    enabled_.set(now);
    onRegistrationsChanged(countersChanged_, callbacksChanged_);
    countersChanged_ = false;
    callbacksChanged_ = false;
    if (enabled_.get() != before) {
        const bool value = enabled_.get();
        for (bool* flag : mirroredFlags_) {
            *flag = value;
        }
        onEnabledChanged(value);
    }
}

uint32_t EventSourceBase::handleSourceRequest(HXEventClass* eventClass, TQX::v1::EventCallback callback,
                                              void* userData) {
    (void)eventClass;
    (void)callback;
    (void)userData;
    return static_cast<uint32_t>(TraceStatus::Refused);
}

uint32_t EventSourceBase::addField(std::string name, std::string description, uint32_t kind, uint16_t size,
                                   uint16_t maxSize) {
    return addFieldType(
        std::make_unique<HXEventFieldType>(std::move(name), std::move(description), kind, size, maxSize));
}

uint32_t EventSourceBase::addFieldType(std::unique_ptr<HXEventFieldType> field) {
    const auto index = static_cast<uint32_t>(fields_.size());
    field->source_ = this;
    field->index_ = index;
    maxRecordSize_ += field->slotSize();
    fields_.push_back(std::move(field));
    describeFieldToKova(*fields_.back());
    return index;
}

void EventSourceBase::addCounterWatcher(EventCounter* watcher) {
    if (watcher == nullptr) {
        return;
    }
    watcher->parent_ = this;
    watchers_.push_back(watcher);
    countersChanged_ = true;
    refreshEnabled();
}

void EventSourceBase::removeCounterWatcher(EventCounter* watcher) {
    auto found = std::find(watchers_.begin(), watchers_.end(), watcher);
    if (watcher == nullptr || found == watchers_.end()) {
        return;
    }
    watcher->parent_ = nullptr;
    if (watcherDepth_ > 0) {
        *found = nullptr;
        ++removedWatchers_;
    } else {
        watchers_.erase(found);
    }
    countersChanged_ = true;
    refreshEnabled();
}

void EventSourceBase::addMirroredFlag(bool* flag) {
    if (flag != nullptr) {
        *flag = enabled_.get();
        mirroredFlags_.insert(flag);
    }
}

void EventSourceBase::removeMirroredFlag(bool* flag) {
    mirroredFlags_.erase(flag);
}

void EventSourceBase::serveWatchers() {
    ++watcherDepth_;
    uint32_t v = eventCounter_.value();
    if (v == nextTrigger_) {
        for (size_t k = 0; k < watchers_.size(); ++k) {
            EventCounter* watcher = watchers_[k];
            if (watcher != nullptr && watcher->active_ && v + watcher->initial_ - watcher->start_ == 0) {
                watcher->counterReached(v);
            }
        }
        v = eventCounter_.value();
        uint32_t step = 0xFFFFFFFF;
        for (EventCounter* watcher : watchers_) {
            if (watcher == nullptr) {
                continue;
            }
            const uint32_t distance = watcher->start_ - watcher->initial_ - v;
            if (distance != 0) {
                step = std::min(step, distance);
            }
        }
        nextTrigger_ = v + step;
    }
    if (watcherDepth_ == 1 && removedWatchers_ > 0) {
        std::erase(watchers_, nullptr);
        removedWatchers_ = 0;
    }
    --watcherDepth_;
}

// ---- record writer

EventSourceBase::RecordWriter::RecordWriter(EventSourceBase& source, HXEventClass& eventClass, uint8_t* buffer)
    : source_(source), class_(eventClass), buffer_(buffer) {
    std::memcpy(buffer_, &eventClass.id_, sizeof eventClass.id_);
}

void EventSourceBase::RecordWriter::putInteger(uint64_t bits, bool negative, const void* natural, size_t naturalSize) {
    const uint32_t index = index_ - 1;
    HXEventFieldType& field = *source_.fields_[index];
    uint8_t* slot = buffer_ + class_.offsetOf(index);
    if (field.size() == 0) {
        putBytes(natural, naturalSize, false);
        return;
    }
    // Host byte order: the low bytes of the 64-bit value, extended by its sign beyond 8 bytes.
    const size_t size = field.size();
    switch (size) {
    case 1:
        *slot = static_cast<uint8_t>(bits);
        return;
    case 2: {
        const auto narrow = static_cast<uint16_t>(bits);
        std::memcpy(slot, &narrow, sizeof narrow);
        return;
    }
    case 4: {
        const auto narrow = static_cast<uint32_t>(bits);
        std::memcpy(slot, &narrow, sizeof narrow);
        return;
    }
    case 8:
        std::memcpy(slot, &bits, sizeof bits);
        return;
    default:
        std::memcpy(slot, &bits, std::min<size_t>(size, sizeof bits));
        if (size > sizeof bits) {
            std::memset(slot + sizeof bits, negative ? 0xFF : 0x00, size - sizeof bits);
        }
    }
}

void EventSourceBase::RecordWriter::putFloat(double value) {
    const uint32_t index = index_ - 1;
    HXEventFieldType& field = *source_.fields_[index];
    uint8_t* slot = buffer_ + class_.offsetOf(index);
    if (field.size() == sizeof(float)) {
        const auto narrow = static_cast<float>(value);
        std::memcpy(slot, &narrow, sizeof narrow);
    } else if (field.size() == 0) {
        putBytes(&value, sizeof value, false);
    } else {
        const size_t size = field.size();
        std::memcpy(slot, &value, std::min(size, sizeof value));
        if (size > sizeof value) {
            std::memset(slot + sizeof value, 0, size - sizeof value);
        }
    }
}

void EventSourceBase::RecordWriter::putBytes(const void* data, uint64_t length, bool text) {
    const uint32_t index = index_ - 1;
    HXEventFieldType& field = *source_.fields_[index];
    uint8_t* slot = buffer_ + class_.offsetOf(index);
    if (data == nullptr) {
        length = 0;
    }
    if (field.size() != 0) {
        const uint64_t copied = std::min<uint64_t>(length, field.size());
        if (copied > 0) {
            std::memcpy(slot, data, copied);
        }
        std::memset(slot + copied, 0, field.size() - copied);
        return;
    }
    const uint16_t maxSize = field.maxSize();
    uint16_t stored = 0;
    if (text && field.kind() == kFieldKindString) {
        // The text and its terminating zero, cut to the slot with the zero kept.
        stored = static_cast<uint16_t>(std::min<uint64_t>(length + 1, maxSize));
        if (stored > 1) {
            std::memcpy(slot, data, stored - 1u);
        }
        slot[stored - 1] = 0;
    } else {
        stored = static_cast<uint16_t>(std::min<uint64_t>(length, maxSize));
        if (stored > 0) {
            std::memcpy(slot, data, stored);
        }
    }
    std::memcpy(slot - 2, &stored, sizeof stored);
}

// ---- bypass

void EventSourceBase::checkBypass() {
    if (bypassState_ == kBypassUndecided) {
        if (!bypassEnabled()) {
            bypassState_ = kBypassOff;
            return;
        }
        consumer_ = getBypassConsumer();
        consumerHandle_ = nullptr;
        bypassState_ = consumer_ != nullptr ? kBypassAnnounce : kBypassOff;
    }
    if (bypassState_ == kBypassAnnounce && consumer_ != nullptr) {
        if (name_.empty() && fields_.empty()) {
            return;
        }
        // A source that took the process-wide consumer without being attached asks for it again, since it is
        // gone once the process has begun to exit.
        if (!attached_ && (consumer_ = getBypassConsumer()) == nullptr) {
            bypassState_ = kBypassOff;
            return;
        }
        consumer_->announceSource(this);
    }
}

void EventSourceBase::setBypassConsumer(BypassTraceConsumer* consumer, void* handle, uint32_t state) {
    if (attached_ && consumer_ != nullptr && consumer_ != consumer) {
        BypassTraceConsumer* previous = consumer_;
        attached_ = false;
        previous->detachSource(this, consumerHandle_);
    }
    consumer_ = consumer;
    consumerHandle_ = handle;
    if (consumer == nullptr) {
        attached_ = false;
        bypassState_ = kBypassOff;
        return;
    }
    attached_ = true;
    bypassState_ = handle == nullptr ? kBypassAnnounce : state;
}

// ---- names and the Kova side

namespace {

void addEnumElement(kova::r0main::EventFieldInfo& field, uint64_t value, const std::string& symbol) {
    field.enums.push_back({kova::r0main::KovaValue::fromU64(value), symbol, std::string()});
}

void addOption(kova::r0main::EventSourceInfo& info, const std::string& name, const std::string& type, bool defaultValue,
               bool optional, const std::string& description) {
    kova::r0main::ArgumentInfo option;
    option.type = type;
    option.description = description;
    option.optional = optional;
    option.defval = kova::r0main::KovaValue::fromBool(defaultValue);
    info.options[name] = std::move(option);
}

constexpr const char* kUseByteArrayText =
    "Use byte array type for data (true, default) or use uint64_t[] array for data (false).";

}  // namespace

void EventSourceBase::createKovaEventSource() {
    if (kovaBuilder_ == nullptr) {
        return;
    }
    kova::r0main::KovaInstanceEvent& events = kovaBuilder_->createInstanceEvent();
    if (events.hasEventSource(name_)) {
        std::printf("Warning: EventSourceBase::createKovaEventSource(): Overwriting existing event source '%s'\n",
                    name_.c_str());
        events.deleteEventSource(name_);
    }
    kova::r0main::EventSourceEntry& entry = events.addEventSource(name_, kovaRegistration_);
    entry.info.description = description_;
    bool needsByteArrays = false;
    for (auto& field : fields_) {
        kova::r0main::EventFieldInfo& info =
            entry.info.addField(field->name_, kovaTypeName(field->kind_), field->size_, field->description_);
        for (const auto& constant : field->enums_) {
            addEnumElement(info, constant.value, constant.symbol);
        }
        if ((field->kind_ == 0 || field->kind_ == 1) && (field->size_ == 0 || field->size_ > 8)) {
            needsByteArrays = true;
        }
    }
    if (needsByteArrays) {
        addOption(entry.info, "useByteArray", "bool", true, true, kUseByteArrayText);
    }
}

void EventSourceBase::describeFieldToKova(HXEventFieldType& field) {
    if (kovaBuilder_ == nullptr) {
        return;
    }
    kova::r0main::KovaInstanceEvent& events = kovaBuilder_->createInstanceEvent();
    if (events.hasEventSource(name_)) {
        events.enhanceEventSource(name_).addField(field.name_, kovaTypeName(field.kind_), field.size_,
                                                  field.description_);
    }
}

void EventSourceBase::setName(const std::string& name) {
    if (name == name_) {
        return;
    }
    const std::string text = name;
    if (kovaBuilder_ != nullptr) {
        kova::r0main::KovaInstanceEvent& events = kovaBuilder_->createInstanceEvent();
        if (events.hasEventSource(name_)) {
            events.renameEventSource(name_, text);
            name_ = text;
        } else {
            name_ = text;
            createKovaEventSource();
        }
    } else {
        name_ = text;
    }
    if (container_ != nullptr) {
        container_->markUnsorted();
    }
}

void EventSourceBase::setDescription(const std::string& description) {
    const std::string text = description;
    if (kovaBuilder_ != nullptr) {
        kova::r0main::KovaInstanceEvent& events = kovaBuilder_->createInstanceEvent();
        if (events.hasEventSource(name_)) {
            events.enhanceEventSource(name_).description = text;
        }
    }
    description_ = text;
}

}  // namespace hx
