/*
 * Subscribing walks all components, picks the trace sources with the exit-code name and checks
 * their fields before adding a callback. Each emitted event then reaches onEvent with a Context
 * naming this object and the component index, and record decodes the raw bytes into an entry
 * appended to m_list. The trace system holds plain pointers to the contexts, which m_subscriptions
 * owns, so callbacks must be removed before their contexts are freed. Unsubscribing leaves the
 * collected list in place for later reading.
 */
#include "Framework/Engine/ExitCodeTrace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "interfaces/host/ReportHandler.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"

namespace dov {

namespace {

constexpr const char* kId = "SimulationEngine";
constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";
constexpr const char* kExitCodeSource = "ArchMsg.Error.exit_code";
// Every mask bit is set, so the event class is requested with all fields rather than a selection.
constexpr uint32_t kAllFields = 0xFFFFFFFF;

// A signed integer field of 1, 2, 4 or 8 bytes.
bool isSignedInteger(TQX::v1::EventFieldType& field) {
    // The accepted sizes must match the cases in readSigned, whose default branch reads 8 bytes
    // for anything else. An unsigned field is refused whatever its size.
    const uint16_t size = field.FieldSize();
    return field.FieldKind() == TQX::v1::EventFieldKind::SignedInt &&
           (size == 1 || size == 2 || size == 4 || size == 8);
}

// The bytes are copied with memcpy because a field need not be aligned within the record.
// Returning through the signed type extends the sign: the single byte 0xFF becomes -1, not 255.
int64_t readSigned(const uint8_t* at, uint16_t size) {
    switch (size) {
    case 1: {
        int8_t value;
        std::memcpy(&value, at, 1);
        return value;
    }
    case 2: {
        int16_t value;
        std::memcpy(&value, at, 2);
        return value;
    }
    case 4: {
        int32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    default: {
        int64_t value;
        std::memcpy(&value, at, 8);
        return value;
    }
    }
}

// A string field. Its value offset points at the text, which ends with a zero byte; a variable-size slot holds the
// 16-bit length of the stored value (zero included) just before it. The text is cut at the first zero byte, at that
// length and at the end of the record.
std::string readString(const uint8_t* record, uint64_t recordSize, uint64_t offset, bool variable) {
    // A record size of 0 is taken as unknown, so no end is checked then and the text is limited to
    // 65535 bytes instead.
    if (recordSize != 0 && offset >= recordSize) {
        return {};
    }
    uint64_t available = recordSize != 0 ? recordSize - offset : UINT16_MAX;
    // The offset test keeps the two length bytes from being read ahead of the record. For a record
    // of 64 bytes, text at offset 40 and a stored length of 6, the limit falls from 24 to 6.
    if (variable && offset >= 2) {
        uint16_t length;
        std::memcpy(&length, record + offset - 2, 2);
        available = std::min<uint64_t>(available, length);
    }
    const char* text = reinterpret_cast<const char*>(record + offset);
    return std::string(text, strnlen(text, static_cast<size_t>(available)));
}

}  // namespace

ExitCodeTrace::ExitCodeTrace(dov_report_handler_if& reports) : m_reports(reports) {}

ExitCodeTrace::~ExitCodeTrace() {
    unsubscribe();
}

// The format must take exactly two strings, first the source and then the component path.
void ExitCodeTrace::trace(const char* format, const char* source, const char* component) const {
    if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
        m_reports.report_info_verbose(dov_trace_verbosity, kId, kSourceFile, 0, format, source, component);
    }
}

// Two outcomes are kept apart: a source whose fields do not fit is skipped with a verbose message,
// while a failing trace interface is reported as an error and ends the walk. Subscriptions made
// before such an error stay active until unsubscribe.
void ExitCodeTrace::subscribe(TQX::v1::SystemTraceInterface& systemTrace) {
    m_trace = &systemTrace;
    const uint32_t components = systemTrace.ComponentCount();
    for (uint32_t c = 0; c < components; ++c) {
        const char* path = systemTrace.ComponentPathAt(c);
        // The path goes to %s in the messages below, so null is replaced by an empty text.
        path = path != nullptr ? path : "";
        auto* component = nubix::obtain<TQX::v1::ComponentTraceInterface>(systemTrace.ComponentTraceAt(c));
        if (component == nullptr) {
            m_reports.report_error(kId, kSourceFile, 0,
                                   "registerExitCodeTrace(): cannot get ComponentTraceInterface of component %s", path);
            return;
        }
        const uint32_t sources = component->SourceCount();
        for (uint32_t s = 0; s < sources; ++s) {
            TQX::v1::TraceSource* source = component->SourceAt(s);
            // Null sources and null names are sorted out before strcmp, which needs two valid
            // strings.
            if (source == nullptr || source->SourceName() == nullptr ||
                std::strcmp(source->SourceName(), kExitCodeSource) != 0) {
                continue;
            }
            TQX::v1::EventClass* eventClass = source->EventClassForMask(kAllFields);
            if (eventClass == nullptr) {
                m_reports.report_error(
                    kId, kSourceFile, 0,
                    "registerExitCodeTrace(): failed to create event class for trace source %s of component %s",
                    kExitCodeSource, path);
                return;
            }
            // EXITCODE and KIND are required and their types are checked once here. REASON is
            // optional and is looked up only when an event arrives.
            TQX::v1::EventFieldType* exitCode = source->FieldByName("EXITCODE");
            if (exitCode == nullptr) {
                trace("registerExitCodeTrace(): trace source %s of component %s field EXITCODE not present -> "
                      "skipping\n",
                      kExitCodeSource, path);
                continue;
            }
            if (!isSignedInteger(*exitCode)) {
                trace("registerExitCodeTrace(): trace source %s of component %s - EXITCODE is not an integer type "
                      "-> skipping\n",
                      kExitCodeSource, path);
                continue;
            }
            TQX::v1::EventFieldType* kind = source->FieldByName("KIND");
            if (kind == nullptr) {
                trace("registerExitCodeTrace(): trace source %s of component %s field KIND not present -> skipping\n",
                      kExitCodeSource, path);
                continue;
            }
            if (kind->FieldKind() != TQX::v1::EventFieldKind::String) {
                trace("registerExitCodeTrace(): trace source %s of component %s - KIND is not a string type -> "
                      "skipping\n",
                      kExitCodeSource, path);
                continue;
            }
            // The context lives on the heap because its address is given to the trace system and
            // must stay the same when m_subscriptions grows and moves its elements.
            auto context = std::make_unique<Context>(Context{this, c});
            // If adding fails, the context is freed on return and no subscription is stored, so
            // unsubscribe will not try to remove a callback that was not added.
            if (eventClass->AddCallback(&ExitCodeTrace::onEvent, context.get()) != TQX::v1::TraceStatus::Ok) {
                m_reports.report_error(kId, kSourceFile, 0,
                                       "registerExitCodeTrace(): failed to register event class callback for trace "
                                       "source %s of component %s",
                                       kExitCodeSource, path);
                return;
            }
            if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
                m_reports.report_info_verbose(dov_trace_verbosity, kId, kSourceFile, 0,
                                              "registerExitCodeTrace(): registering exit code for component %s\n",
                                              path);
            }
            m_subscriptions.emplace_back(eventClass, std::move(context));
        }
    }
}

void ExitCodeTrace::unsubscribe() {
    while (!m_subscriptions.empty()) {
        auto& [eventClass, context] = m_subscriptions.back();
        // The callback is removed with the same function and context pointer that were used to add
        // it, and before pop_back frees that context. Once the list is empty a further call just
        // clears m_trace, so the destructor may run after an explicit unsubscribe.
        eventClass->RemoveCallback(&ExitCodeTrace::onEvent, context.get());
        m_subscriptions.pop_back();
    }
    m_trace = nullptr;
}

// A static function is needed because the trace system takes a plain function pointer; the context
// leads back to the object.
void ExitCodeTrace::onEvent(void* userData, TQX::v1::EventClass* eventClass, const uint8_t* record) {
    const auto* context = static_cast<const Context*>(userData);
    if (context != nullptr && eventClass != nullptr && record != nullptr) {
        context->self->record(*context, *eventClass, record);
    }
}

void ExitCodeTrace::record(const Context& context, TQX::v1::EventClass& eventClass, const uint8_t* record) {
    const uint64_t recordSize = eventClass.RecordSize();
    // Yields the field's offset in this event class, or -1 if the class lacks it. The output
    // pointer may be used only after a result of 0 or more.
    auto fieldOffset = [&](const char* name, TQX::v1::EventFieldType*& field) -> int64_t {
        const int32_t position = eventClass.ClassFieldPosition(name);
        if (position < 0) {
            return -1;
        }
        field = eventClass.ClassFieldAt(static_cast<uint32_t>(position));
        return field != nullptr ? static_cast<int64_t>(eventClass.ClassFieldOffset(static_cast<uint32_t>(position)))
                                : -1;
    };
    TQX::v1::EventFieldType* exitField = nullptr;
    TQX::v1::EventFieldType* kindField = nullptr;
    TQX::v1::EventFieldType* reasonField = nullptr;
    const int64_t exitOffset = fieldOffset("EXITCODE", exitField);
    const int64_t kindOffset = fieldOffset("KIND", kindField);
    // The order matters: exitField is dereferenced only once both offsets are known to be valid.
    // With a record of 32 bytes, a 4-byte value at offset 28 ends at 32 and is accepted, while an
    // 8-byte one would end at 36 and the event is dropped.
    if (exitOffset < 0 || kindOffset < 0 || !isSignedInteger(*exitField) ||
        (recordSize != 0 && static_cast<uint64_t>(exitOffset) + exitField->FieldSize() > recordSize)) {
        return;
    }
    dov_exitcode_entry entry;
    // An 8-byte value is narrowed to its low 32 bits, so 4294967297 is stored as 1.
    entry.exit_code = static_cast<int32_t>(readSigned(record + exitOffset, exitField->FieldSize()));
    // A field size of 0 marks a variable-size slot, which makes readString look for the length in
    // front of the text.
    entry.kind = readString(record, recordSize, static_cast<uint64_t>(kindOffset), kindField->FieldSize() == 0);
    // When REASON is missing or is not a string, the entry is still recorded and its reason keeps
    // the default value.
    const int64_t reasonOffset = fieldOffset("REASON", reasonField);
    if (reasonOffset >= 0 && reasonField->FieldKind() == TQX::v1::EventFieldKind::String) {
        entry.reason =
            readString(record, recordSize, static_cast<uint64_t>(reasonOffset), reasonField->FieldSize() == 0);
    }
    // Only the component index was stored at subscription, so the path is looked up for each
    // event. It needs the borrowed trace interface, which is why m_trace stays set until
    // unsubscribe.
    if (m_trace != nullptr) {
        const char* path = m_trace->ComponentPathAt(context.component);
        entry.component = path != nullptr ? path : "";
    }
    // Entries are kept in order of arrival and repeats are not merged: two exits of the same
    // component give two entries.
    m_list.push_back(std::move(entry));
}

}  // namespace dov
