#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "interfaces/trace/TraceSource.h"
#include "trace/BypassTraceConsumer.h"

namespace kova::r0main {
class KovaInstance;
class KovaInstanceBuilder;
}  // namespace kova::r0main

namespace hx {

class ComponentTrace;
class EventSourceBase;

// A value for a field of bytes: the bytes are copied into the record, cut to the field's size.
struct ByteArray {
    const void* data = nullptr;
    uint64_t length = 0;
};

// The Kova type name of a field kind: "uint", "int", "bool", "float", "string", or "(invalid TQX field type)".
const char* kovaTypeName(uint32_t kind);

// One field of a framework source. Enumeration constants are declared by model code, before the first event.
class DOV_API HXEventFieldType : public TQX::v1::EventFieldType {
public:
    // The largest value of a variable field whose maximum size is not given.
    static constexpr uint16_t kDefaultVariableMaxSize = 1024;

    // A fixed field's maximum size is at least its size; a variable field without one gets kDefaultVariableMaxSize.
    HXEventFieldType(std::string name, std::string description, uint32_t kind, uint16_t size, uint16_t maxSize);

    TQX::v1::TraceSource* FieldSource() override;
    uint32_t FieldIndex() override { return index_; }
    const char* FieldName() override { return name_.c_str(); }
    const char* FieldDescription() override { return description_.c_str(); }
    TQX::v1::EventFieldKind FieldKind() override { return static_cast<TQX::v1::EventFieldKind>(kind_); }
    uint16_t FieldSize() override { return size_; }
    uint16_t FieldMaxSize() override { return maxSize_; }
    uint32_t EnumCount() override { return static_cast<uint32_t>(enums_.size()); }
    TQX::v1::EnumConstant EnumAt(uint32_t index) override;
    const char* EnumSymbol(uint32_t value) override;

    // Declares a constant; a value declared again takes the new symbol.
    void addEnumConstant(uint32_t value, std::string symbol);

    uint32_t kind() const { return kind_; }
    uint16_t size() const { return size_; }
    uint16_t maxSize() const { return maxSize_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    // The bytes the field occupies in a record: its size, or its length word and maximum size.
    uint64_t slotSize() const { return size_ != 0 ? size_ : 2u + maxSize_; }

private:
    friend class EventSourceBase;

    struct Constant {
        uint32_t value;
        std::string symbol;
    };

    EventSourceBase* source_ = nullptr;
    uint32_t index_ = 0;
    std::string name_;
    std::string description_;
    uint32_t kind_;
    uint16_t size_;
    uint16_t maxSize_;
    std::vector<Constant> enums_;  // sorted by value
};

// The class of one field mask of a framework source.
class DOV_API HXEventClass : public TQX::v1::EventClass {
public:
    static constexpr uint32_t kMaxFields = 32;

    HXEventClass(EventSourceBase& source, uint32_t mask);

    uint16_t ClassId() override { return id_; }
    TQX::v1::TraceSource* ClassSource() override;
    uint32_t ClassFieldMask() override { return mask_; }
    uint64_t RecordSize() override { return recordSize_; }
    uint32_t ClassFieldCount() override { return count_; }
    TQX::v1::EventFieldType* ClassFieldAt(uint32_t position) override;
    int32_t ClassFieldPosition(const char* name) override;
    uint64_t ClassFieldOffset(uint32_t position) override;
    TQX::v1::TraceStatus AddCallback(TQX::v1::EventCallback callback, void* userData) override;
    TQX::v1::TraceStatus RemoveCallback(TQX::v1::EventCallback callback, void* userData) override;
    TQX::v1::TraceStatus SourceRequest(TQX::v1::EventCallback callback, void* userData) override;

    bool hasCallbacks() const { return callbacks_.size() > removed_; }
    // Whether the class records field index, and where its value goes.
    bool selects(uint32_t index) const { return index < fieldLimit_ && ((mask_ >> index) & 1u) != 0; }
    uint64_t offsetOf(uint32_t index) const { return offsetByIndex_[index]; }
    // The size of a selected field, 0 for one of variable size.
    uint16_t sizeOf(uint32_t index) const { return sizeByIndex_[index]; }

private:
    friend class EventSourceBase;

    struct Entry {
        TQX::v1::EventCallback callback;
        void* userData;
    };

    void dispatch(const uint8_t* record);
    // Drops every callback; during a dispatch the entries are only nulled.
    void clear();
    void compact();

    EventSourceBase& source_;
    uint32_t mask_;
    uint16_t id_;
    uint32_t count_ = 0;
    // Fields from this index on were added after the class was made, and stay out of it.
    uint32_t fieldLimit_ = 0;
    uint64_t recordSize_ = 2;
    HXEventFieldType* fields_[kMaxFields]{};
    uint64_t offsets_[kMaxFields]{};
    // The same offsets by field index, so that the record writer needs no count of mask bits.
    uint64_t offsetByIndex_[kMaxFields]{};
    uint16_t sizeByIndex_[kMaxFields]{};
    std::vector<Entry> callbacks_;
    uint32_t dispatchDepth_ = 0;
    uint64_t removed_ = 0;
};

// Counts events. Embedded in every source, and the base of counter watchers, which model code attaches to a
// source to hear when its count reaches a value.
class DOV_API EventCounter {
public:
    virtual ~EventCounter() = default;
    // A watcher's value has reached 0 at the source's count.
    virtual void counterReached(uint32_t count) { (void)count; }

    // The count when the counter has no parent source; else the parent's count shifted by initial minus start.
    uint32_t value() const;
    void setStart(uint32_t start) { start_ = start; }
    void setInitial(uint32_t initial) { initial_ = initial; }
    void setActive(bool active) { active_ = active; }
    bool active() const { return active_; }
    uint32_t count() const { return count_; }

private:
    friend class EventSourceBase;

    EventSourceBase* parent_ = nullptr;
    uint32_t count_ = 0;
    uint32_t start_ = 0;
    uint32_t initial_ = 0;
    bool active_ = true;
};

// Hears the changes of an ObservableFlag.
class FlagObserver {
public:
    virtual void flagChanged(bool value) = 0;
    virtual void flagDestroyed() = 0;

protected:
    ~FlagObserver() = default;
};

// A boolean whose observers hear every change, in list order. Observers may remove themselves while they are told.
class DOV_API ObservableFlag {
public:
    ObservableFlag() = default;
    ~ObservableFlag();
    ObservableFlag(const ObservableFlag&) = delete;
    ObservableFlag& operator=(const ObservableFlag&) = delete;

    bool get() const { return value_; }
    // Setting the value it already has does nothing.
    void set(bool value);
    void addObserver(FlagObserver* observer);
    void removeObserver(FlagObserver* observer);

private:
    bool value_ = false;
    std::vector<FlagObserver*> observers_;
    uint32_t depth_ = 0;
};

// The framework's trace source: fields, event classes, counters and watchers, the record writer and the bypass.
// Owned by whoever embeds it; consumers and the component trace container borrow it. Thread: the simulation
// thread; callbacks may emit on any source, this one included, and register or remove callbacks while they run.
class DOV_API EventSourceBase : public TQX::v1::TraceSource {
public:
    enum BypassState : uint32_t { kBypassOff = 0, kBypassForwarding = 1, kBypassUndecided = 2, kBypassAnnounce = 3 };

    EventSourceBase(std::string name = {}, std::string description = {});
    ~EventSourceBase() override;
    EventSourceBase(const EventSourceBase&) = delete;
    EventSourceBase& operator=(const EventSourceBase&) = delete;

    uint32_t SourceIndex() override;
    const char* SourceName() override { return name_.c_str(); }
    const char* SourceDescription() override { return description_.c_str(); }
    uint32_t FieldCount() override { return static_cast<uint32_t>(fields_.size()); }
    TQX::v1::EventFieldType* FieldByName(const char* name) override;
    TQX::v1::EventFieldType* FieldAt(uint32_t index) override;
    TQX::v1::EventClass* EventClassForMask(uint32_t mask) override;
    TQX::v1::TraceStatus AddCounter32(uint32_t* counter) override;
    TQX::v1::TraceStatus AddCounter64(uint64_t* counter) override;
    TQX::v1::TraceStatus RemoveCounter32(uint32_t* counter) override;
    TQX::v1::TraceStatus RemoveCounter64(uint64_t* counter) override;
    void ClearRegistrations() override;

    virtual void refreshEnabled();
    virtual uint32_t handleSourceRequest(HXEventClass* eventClass, TQX::v1::EventCallback callback, void* userData);
    virtual void onEnabledChanged(bool value) { (void)value; }
    virtual void onRegistrationsChanged(bool countersChanged, bool callbacksChanged) {
        (void)countersChanged;
        (void)callbacksChanged;
    }

    // Appends a field and returns its index; the field is described to Kova when the source is mirrored there.
    uint32_t addField(std::string name, std::string description, uint32_t kind, uint16_t size, uint16_t maxSize = 0);
    uint32_t addFieldType(std::unique_ptr<HXEventFieldType> field);
    HXEventFieldType* field(uint32_t index) { return index < fields_.size() ? fields_[index].get() : nullptr; }

    // Renames the source, and its Kova event source when it has one.
    void setName(const std::string& name);
    void setDescription(const std::string& description);
    const std::string& name() const { return name_; }

    // Counter watchers, mirrored flags and enabled-flag observers, as model code attaches them.
    void addCounterWatcher(EventCounter* watcher);
    void removeCounterWatcher(EventCounter* watcher);
    void setNextTrigger(uint32_t value) { nextTrigger_ = value; }
    void addMirroredFlag(bool* flag);
    void removeMirroredFlag(bool* flag);
    ObservableFlag& enabledFlag() { return enabled_; }
    EventCounter& eventCounter() { return eventCounter_; }

    // Called by bypass consumers: a null consumer silences the source, handle 0 makes it announce itself again.
    void setBypassConsumer(BypassTraceConsumer* consumer, void* handle, uint32_t state);
    uint32_t bypassState() const { return bypassState_; }

    // The component trace container that holds the source, or null; see ComponentTrace.
    ComponentTrace* container() const { return container_; }
    // Describes the source to its Kova instance's event add-on, replacing an event source of the same name.
    void createKovaEventSource();

protected:
    // Inline tests of emission: whether the event must be recorded or forwarded at all.
    bool listening() const { return enabled_.get(); }
    bool bypassSilent() const { return bypassState_ == kBypassOff; }

    // The record buffer of the current nesting depth, and the guard that owns that depth.
    class Emission {
    public:
        explicit Emission(EventSourceBase& source) : source_(source) {
            const uint32_t depth = source.emitDepth_++;
            buffer_ = depth < source.buffers_.size() && source.buffers_[depth].size >= source.maxRecordSize_ + 8
                          ? source.buffers_[depth].bytes.get()
                          : source.bufferForDepth(depth);
        }
        ~Emission() { --source_.emitDepth_; }
        Emission(const Emission&) = delete;
        Emission& operator=(const Emission&) = delete;
        uint8_t* buffer() const { return buffer_; }

    private:
        EventSourceBase& source_;
        uint8_t* buffer_;
    };

    // One record being written for one class.
    class RecordWriter {
    public:
        RecordWriter(EventSourceBase& source, HXEventClass& eventClass, uint8_t* buffer);
        template <class T>
        void put(const T& value);

    private:
        void putInteger(uint64_t bits, bool negative, const void* natural, size_t naturalSize);
        void putFloat(double value);
        void putBytes(const void* data, uint64_t length, bool text);

        EventSourceBase& source_;
        HXEventClass& class_;
        uint8_t* buffer_;
        uint32_t index_ = 0;
    };

    static void dispatchRecord(HXEventClass& eventClass, const uint8_t* record) { eventClass.dispatch(record); }
    size_t classCount() const { return classes_.size(); }
    HXEventClass& classAt(size_t index) { return *classes_[index]; }
    void countEvent() {
        for (uint64_t* counter : counters64_) {
            ++*counter;
        }
        for (uint32_t* counter : counters32_) {
            ++*counter;
        }
        if (eventCounter_.active_) {
            ++eventCounter_.count_;
        }
    }
    void runWatchers() {
        if (!watchers_.empty()) {
            serveWatchers();
        }
    }
    // Decides the bypass when it is undecided or pending; true when the event is to be forwarded.
    bool prepareBypass() {
        if (bypassState_ == kBypassUndecided || bypassState_ == kBypassAnnounce) {
            checkBypass();
        }
        return bypassState_ == kBypassForwarding && consumer_ != nullptr;
    }
    BypassTraceConsumer* consumer() const { return consumer_; }
    void* consumerHandle() const { return consumerHandle_; }

private:
    friend class ComponentTrace;
    friend class HXEventClass;

    void checkBypass();
    void serveWatchers();
    uint64_t maxRecordSize() const { return maxRecordSize_; }
    uint8_t* bufferForDepth(uint32_t depth);
    void describeFieldToKova(HXEventFieldType& field);

    BypassTraceConsumer* consumer_ = nullptr;
    void* consumerHandle_ = nullptr;
    uint32_t bypassState_ = kBypassUndecided;
    bool attached_ = false;
    uint32_t watcherDepth_ = 0;
    uint64_t removedWatchers_ = 0;
    std::string name_;
    std::string description_;
    std::vector<std::unique_ptr<HXEventFieldType>> fields_;
    // 2 plus every field's slot: the largest record of any class.
    uint64_t maxRecordSize_ = 2;
    std::vector<std::unique_ptr<HXEventClass>> classes_;
    std::vector<uint64_t*> counters64_;
    std::vector<uint32_t*> counters32_;
    bool registrationLocked_ = false;
    bool countersChanged_ = false;
    bool callbacksChanged_ = false;
    // One record buffer per nesting depth of emission, so that an event emitted from a callback does not overwrite
    // the record that later callbacks of the outer event still read.
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t size = 0;
    };
    std::vector<Buffer> buffers_;
    uint32_t emitDepth_ = 0;
    ObservableFlag enabled_;
    std::set<bool*> mirroredFlags_;
    std::vector<EventCounter*> watchers_;
    uint32_t nextTrigger_ = 0;
    EventCounter eventCounter_;
    ComponentTrace* container_ = nullptr;
    kova::r0main::KovaInstance* kovaInstance_ = nullptr;
    kova::r0main::KovaInstanceBuilder* kovaBuilder_ = nullptr;
    bool kovaRegistration_ = false;

protected:
    void lockRegistration(bool locked) { registrationLocked_ = locked; }
};

// A source whose events carry one value per field, of the types Ts: integers, bool, float or double, const char*
// (null counts as empty), std::string, ByteArray and pointers. A field of another size takes the value cut or
// extended to its size.
template <class... Ts>
class EventSource : public EventSourceBase {
public:
    using EventSourceBase::EventSourceBase;

    void emit(Ts... values) {
        if (!listening() && bypassSilent()) {
            return;
        }
        emitEvent(values...);
    }

private:
    void emitEvent(const Ts&... values) {
        if (listening()) {
            Emission emission(*this);
            countEvent();
            for (size_t k = 0; k < classCount(); ++k) {
                HXEventClass& eventClass = classAt(k);
                if (!eventClass.hasCallbacks()) {
                    continue;
                }
                RecordWriter writer(*this, eventClass, emission.buffer());
                (writer.put(values), ...);
                dispatchRecord(eventClass, emission.buffer());
            }
            runWatchers();
        }
        if (prepareBypass()) {
            uint32_t index = 0;
            (forward(index++, values), ...);
            consumer()->endEvent(consumerHandle());
        }
    }

    template <class T>
    void forward(uint32_t index, const T& value) {
        if (index >= FieldCount()) {
            return;
        }
        BypassTraceConsumer* target = consumer();
        if constexpr (std::is_same_v<T, std::string>) {
            target->fieldValue(consumerHandle(), index, value.c_str());
        } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            target->fieldValue(consumerHandle(), index, static_cast<const char*>(value != nullptr ? value : ""));
        } else if constexpr (std::is_same_v<T, ByteArray>) {
            target->fieldValue(consumerHandle(), index, static_cast<const uint8_t*>(value.data), value.length);
        } else if constexpr (std::is_floating_point_v<T>) {
            // The consumer has no floating slot; it sees the bits of the double.
            unsigned long long bits = 0;
            const double wide = static_cast<double>(value);
            std::memcpy(&bits, &wide, sizeof bits);
            target->fieldValue(consumerHandle(), index, bits);
        } else if constexpr (std::is_pointer_v<T>) {
            target->fieldValue(consumerHandle(), index, static_cast<const void*>(value));
        } else if constexpr (std::is_enum_v<T>) {
            target->fieldValue(consumerHandle(), index, static_cast<std::underlying_type_t<T>>(value));
        } else {
            target->fieldValue(consumerHandle(), index, value);
        }
    }
};

template <class T>
void EventSourceBase::RecordWriter::put(const T& value) {
    const uint32_t index = index_++;
    if (!class_.selects(index)) {
        return;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        putBytes(value.c_str(), value.size(), true);
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        const char* text = value != nullptr ? value : "";
        putBytes(text, std::strlen(text), true);
    } else if constexpr (std::is_same_v<T, ByteArray>) {
        putBytes(value.data, value.length, false);
    } else if constexpr (std::is_floating_point_v<T>) {
        putFloat(static_cast<double>(value));
    } else if constexpr (std::is_pointer_v<T>) {
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
        putInteger(bits, false, &value, sizeof value);
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "unsupported field value type");
        if (class_.sizeOf(index) == sizeof(T)) {
            std::memcpy(buffer_ + class_.offsetOf(index), &value, sizeof value);
            return;
        }
        using Integer =
            typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
        if constexpr (std::is_signed_v<Integer>) {
            const auto wide = static_cast<int64_t>(value);
            putInteger(static_cast<uint64_t>(wide), wide < 0, &value, sizeof value);
        } else {
            putInteger(static_cast<uint64_t>(value), false, &value, sizeof value);
        }
    }
}

}  // namespace hx
