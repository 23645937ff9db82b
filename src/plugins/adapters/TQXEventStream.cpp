#include "plugins/adapters/TQXEventStream.h"

#include <cstring>

#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "interfaces/trace/TraceSource.h"
#include "interfaces/trace/TraceTypes.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/U64Json.h"

namespace hx {

namespace {

using namespace kova::r0main;

// One resolved field of the stream's event class.
struct Field {
    std::string name;
    uint32_t kind;
    uint16_t size;
    uint64_t offset;
};

class TQXEventStream final : public KovaTqxEventStream {
public:
    TQXEventStream(TQX::v1::EventClass* eventClass, v1_scheduler::SchedulerInterfaceForComponents* scheduler)
        : eventClass_(eventClass), scheduler_(scheduler) {
        // Names, kinds and offsets are resolved once; events only copy bytes.
        const uint32_t count = eventClass_->ClassFieldCount();
        fields_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            TQX::v1::EventFieldType* type = eventClass_->ClassFieldAt(i);
            if (type == nullptr) {
                continue;
            }
            const char* name = type->FieldName();
            fields_.push_back({name != nullptr ? name : "", static_cast<uint32_t>(type->FieldKind()), type->FieldSize(),
                               eventClass_->ClassFieldOffset(i)});
        }
    }

    int32_t enable() override {
        if (eventClass_->AddCallback(&TQXEventStream::onTraceEvent, this) != TQX::v1::TraceStatus::Ok) {
            return E_error_enabling_event_stream;
        }
        setEnabled(true);
        return E_ok;
    }

    int32_t disable() override {
        if (eventClass_->RemoveCallback(&TQXEventStream::onTraceEvent, this) != TQX::v1::TraceStatus::Ok) {
            return E_error_disabling_event_stream;
        }
        setEnabled(false);
        return E_ok;
    }

    int32_t setOptions(const KovaValueMap& options, bool /*atCreation*/, std::string& errorText) override {
        for (const auto& [name, value] : options) {
            if (name != "useByteArray") {
                errorText = "Unknown option '" + name + "'";
                return E_unsupported_option_name;
            }
            useByteArray_ = value.toBool(false);
        }
        return E_ok;
    }

    ~TQXEventStream() override {
        // The library disables a stream before destroying it; this covers one that is dropped while enabled.
        if (enabled()) {
            eventClass_->RemoveCallback(&TQXEventStream::onTraceEvent, this);
        }
    }

    static void onTraceEvent(void* userData, TQX::v1::EventClass* /*eventClass*/, const uint8_t* record) {
        auto* stream = static_cast<TQXEventStream*>(userData);
        const uint64_t time = stream->scheduler_ != nullptr ? stream->scheduler_->getCurrentTicks(nullptr) : 0;
        stream->beginEvent(time, kNone);
        stream->writeFields(record);
        // Delivery may destroy the stream: nothing touches it afterwards.
        stream->endEvent(true);
    }

private:
    static uint64_t littleEndian(const uint8_t* data, size_t size) {
        uint64_t value = 0;
        for (size_t i = 0; i < size && i < 8; ++i) {
            value |= uint64_t{data[i]} << (8 * i);
        }
        return value;
    }

    void putBytes(KovaU64JsonObjectWriter& out, const std::string& name, const uint8_t* data, size_t size) {
        if (useByteArray_) {
            out.member(name).putByteArray(data, size);
            return;
        }
        std::vector<uint64_t> words((size + 7) / 8, 0);
        if (size != 0) {
            std::memcpy(words.data(), data, size);
        }
        out.member(name).putU64Array(words);
    }

    void writeFields(const uint8_t* record) {
        KovaU64JsonObjectWriter& out = fields();
        for (const Field& field : fields_) {
            const uint8_t* data = record + field.offset;
            switch (field.kind) {
            case 0:
            case 1:
            case 3:
                writeInteger(out, field, data);
                break;
            case 2: {
                const bool value = data[0] != 0;
                out.member(field.name).putBool(value);
                noteFieldValue(field.name, value ? 1 : 0);
                break;
            }
            case 4:
                if (field.size == 4) {
                    float value;
                    std::memcpy(&value, data, 4);
                    out.member(field.name).putDouble(static_cast<double>(value));
                } else if (field.size == 8) {
                    double value;
                    std::memcpy(&value, data, 8);
                    out.member(field.name).putDouble(value);
                } else {
                    writeInteger(out, Field{field.name, 0, field.size, field.offset}, data);
                }
                break;
            case 5: {
                size_t stored = field.size;
                if (stored == 0) {
                    uint16_t length;
                    std::memcpy(&length, data - 2, 2);
                    stored = length;
                }
                const size_t length = strnlen(reinterpret_cast<const char*>(data), stored);
                out.member(field.name).putString(std::string_view(reinterpret_cast<const char*>(data), length));
                break;
            }
            default:
                break;
            }
        }
    }

    void writeInteger(KovaU64JsonObjectWriter& out, const Field& field, const uint8_t* data) {
        if (field.size == 0) {
            uint16_t length;
            std::memcpy(&length, data - 2, 2);
            if (!useByteArray_) {
                out.member(field.name + "__size").putU64(length);
                noteFieldValue(field.name + "__size", length);
            }
            putBytes(out, field.name, data, length);
            return;
        }
        if (field.size > 8) {
            putBytes(out, field.name, data, field.size);
            return;
        }
        uint64_t value = littleEndian(data, field.size);
        if (field.kind == 1) {
            if (field.size < 8) {
                const uint64_t sign = uint64_t{1} << (field.size * 8 - 1);
                value = (value ^ sign) - sign;
            }
            out.member(field.name).putS64(static_cast<int64_t>(value));
        } else {
            out.member(field.name).putU64(value);
        }
        noteFieldValue(field.name, value);
    }

    TQX::v1::EventClass* eventClass_;
    bool useByteArray_ = true;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    std::vector<Field> fields_;
};

}  // namespace

int32_t createTqxEventStream(std::unique_ptr<EventStream>& stream, TQX::v1::ComponentTraceInterface* trace,
                             v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& sourceName,
                             const std::vector<std::string>& fields) {
    TQX::v1::TraceSource* source = trace != nullptr ? trace->SourceByName(sourceName.c_str()) : nullptr;
    if (source == nullptr) {
        return E_internal_error;
    }
    uint32_t mask = 0;
    for (const std::string& name : fields) {
        TQX::v1::EventFieldType* type = source->FieldByName(name.c_str());
        if (type == nullptr) {
            return E_unknown_event_field;
        }
        // A source has 32 mask bits; a field beyond them cannot be selected and adds nothing.
        const uint32_t index = type->FieldIndex();
        if (index < 32) {
            mask |= uint32_t{1} << index;
        }
    }
    TQX::v1::EventClass* eventClass = source->EventClassForMask(mask);
    if (eventClass == nullptr) {
        return E_error_creating_event_stream;
    }
    stream = std::make_unique<TQXEventStream>(eventClass, scheduler);
    return E_ok;
}

}  // namespace hx
