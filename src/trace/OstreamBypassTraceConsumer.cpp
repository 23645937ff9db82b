/*
 * Turns trace events into lines of text on a stream and keeps the process-wide consumer that does
 * so for standard error. A source is first attached with a null handle; when it announces itself
 * it gets a record with its prepared prefixes, and the record's address is the handle for later
 * calls. Each field value then writes its prefix and value, and endEvent closes the line and gives
 * the stream its old formatting back. The process-wide consumer depends on a mode read once from
 * the environment, and an exit handler silences its sources before deleting it.
 */
#include "trace/OstreamBypassTraceConsumer.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <vector>

#include "support/util/Environment.h"
#include "trace/BypassSettings.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace kr {

namespace {

constexpr const char* kUnknownComponent = "<UNKNOWN COMPONENT>";
constexpr uint32_t kFormatPlain = 0;
constexpr uint32_t kFormatSymbolic = 1;
constexpr uint32_t kEnumMaskBits = 64;

// A variable's value converted as strtol with base 0 does; false when it is unset.
bool readNumber(const char* name, long& value) {
    std::string text;
    if (!hx::getEnVarIfSet(name, text)) {
        return false;
    }
    // "0x10" gives 16 and "010" gives 8. Text without a leading number gives 0 and still counts as
    // set.
    value = std::strtol(text.c_str(), nullptr, 0);
    return true;
}

void removeAll(std::string& text, const std::string& part) {
    // The search resumes at the cut, not after it, so a match that directly follows the removed
    // one is found too. The part must not be empty, as an empty one would be found forever.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}

// The component part falls back in steps: the instance name, as in "top.cpu.exec", then the type
// name, as in "<UNKNOWN Cpu>.exec", then "<UNKNOWN COMPONENT>.exec".
std::string displayName(hx::EventSourceBase& source) {
    std::string name;
    if (hx::ComponentTrace* container = source.container()) {
        if (!container->instanceName().empty()) {
            name = container->instanceName();
        } else if (const char* owner = container->ComponentTypeName()) {
            name = std::string("<UNKNOWN ") + owner + ">";
        } else {
            name = kUnknownComponent;
        }
    } else {
        name = kUnknownComponent;
    }
    name += '.';
    const char* sourceName = source.SourceName();
    name += sourceName != nullptr && *sourceName != '\0' ? sourceName : "<UNNAMED TRACE>";
    return name;
}

// What the consumer knows of one announced source. Its address is handed to the source as an
// opaque handle, so the record must stay in place until the source gets another handle or is
// detached.
struct BypassSourceRecord {
    hx::EventSourceBase* source = nullptr;
    // Stays true until the announcement has counted the fields; prefixOf gives no prefix while it
    // is set.
    bool noFields = true;
    std::string displayName;
    // One prefix for each field, by field index, or a single one for a source without fields.
    std::vector<std::string> prefixes;
    // Bit i is set when field i has enumeration symbols: fields 0 and 2 give 5. Fields from index
    // 64 on have no bit and print as numbers.
    uint64_t enumMask = 0;
};

class impl_t final : public OstreamBypassTraceConsumer {
public:
    impl_t(std::ostream* stream, const BypassConsumerSettings& settings)
        : stream_(stream),
          detachOnDestroy_(settings.detachOnDestroy),
          format_(settings.format),
          linePrefix_(settings.linePrefix) {
        long show = 0;
        showHidden_ = readNumber("KORRIN_SHOW_HIDDEN_TRACE_SOURCES", show) && show != 0;
    }

    ~impl_t() override {
        // Without the flag the sources still attached keep their pointers to this consumer, so the
        // owner has to detach them first, as deleteProcessConsumer does.
        if (detachOnDestroy_) {
            detachAll();
        }
    }

    // Every source still attached goes silent and leaves.
    void detachAll() {
        // Taking the last element anew on each pass, instead of iterating, allows for the source
        // calling detachSource from within setBypassConsumer, which changes sources_. Each pass
        // removes the source one way or the other, so the loop ends.
        while (!sources_.empty()) {
            hx::EventSourceBase* source = sources_.back();
            source->setBypassConsumer(nullptr, nullptr, 0);
            // A source that was never announced holds no record and does not call back.
            if (!sources_.empty() && sources_.back() == source) {
                forget(source);
            }
        }
    }

    void fieldValue(void* h, uint32_t i, const void* value) override {
        if (const std::string* prefix = prefixOf(h, i)) {
            *stream_ << *prefix << value;
        }
    }
    void fieldValue(void* h, uint32_t i, const char* value) override {
        if (const std::string* prefix = prefixOf(h, i)) {
            *stream_ << *prefix << (value != nullptr ? value : "");
        }
    }
    void fieldValue(void* h, uint32_t i, const uint8_t* bytes, uint64_t length) override;
    void fieldValue(void* h, uint32_t i, unsigned long long v) override { integer(h, i, v); }
    void fieldValue(void* h, uint32_t i, long long v) override { integer(h, i, static_cast<uint64_t>(v)); }
    void fieldValue(void* h, uint32_t i, unsigned int v) override { integer(h, i, v); }
    // Signed types are widened with their sign, so -1 prints as 0xffffffffffffffff whatever its
    // width.
    void fieldValue(void* h, uint32_t i, int v) override { integer(h, i, static_cast<uint64_t>(int64_t{v})); }
    void fieldValue(void* h, uint32_t i, unsigned long v) override { integer(h, i, v); }
    void fieldValue(void* h, uint32_t i, long v) override { integer(h, i, static_cast<uint64_t>(int64_t{v})); }
    void fieldValue(void* h, uint32_t i, unsigned short v) override { integer(h, i, v); }
    void fieldValue(void* h, uint32_t i, short v) override { integer(h, i, static_cast<uint64_t>(int64_t{v})); }
    void fieldValue(void* h, uint32_t i, unsigned char v) override { integer(h, i, v); }
    void fieldValue(void* h, uint32_t i, signed char v) override { integer(h, i, static_cast<uint64_t>(int64_t{v})); }
    void fieldValue(void* h, uint32_t i, char v) override {
        // Going through signed char gives the same digits on platforms where plain char is signed
        // and where it is unsigned.
        integer(h, i, static_cast<uint64_t>(int64_t{static_cast<signed char>(v)}));
    }
    void fieldValue(void* h, uint32_t i, bool value) override {
        if (const std::string* prefix = prefixOf(h, i)) {
            *stream_ << *prefix << (value ? "Y" : "N");
        }
    }
    void fieldValue(void* h, uint32_t i, wchar_t v) override {
        integer(h, i, static_cast<uint64_t>(static_cast<int64_t>(v)));
    }

    void endEvent(void* handle) override {
        auto* record = static_cast<BypassSourceRecord*>(handle);
        if (record == nullptr) {
            return;
        }
        // A source without fields gets no text from the fieldValue calls, so its one prefix, the
        // display name, is written here.
        if (record->noFields && !record->prefixes.empty()) {
            *stream_ << record->prefixes.front();
        }
        restoreState();
        *stream_ << '\n';
        // Flushing after each event gets the line out even if the process later stops abruptly.
        stream_->flush();
    }

    void announceSource(hx::EventSourceBase* source) override;

    void detachSource(hx::EventSourceBase* source, void* handle) override {
        (void)handle;
        forget(source);
    }

    void addSource(hx::EventSourceBase* source) override {
        if (source == nullptr) {
            return;
        }
        // An announced source starts over with a new record.
        records_.erase(source);
        // The null handle marks the source as not yet announced: field values and endEvent write
        // nothing for it until announceSource supplies a record.
        source->setBypassConsumer(this, nullptr, 0);
        if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
            sources_.push_back(source);
        }
    }

    void addHiddenSource(hx::EventSourceBase* source) override {
        if (showHidden_) {
            addSource(source);
        }
    }

private:
    void forget(hx::EventSourceBase* source) {
        // The last element fills the gap, so removal does not keep the order of sources_. An
        // unknown source is ignored.
        auto found = std::find(sources_.begin(), sources_.end(), source);
        if (found != sources_.end()) {
            *found = sources_.back();
            sources_.pop_back();
        }
        records_.erase(source);
    }

    // The prefix of field index of the handle's source; null for a field added after the announcement.
    const std::string* prefixOf(void* handle, uint32_t index) const {
        auto* record = static_cast<BypassSourceRecord*>(handle);
        if (record == nullptr || record->noFields || index >= record->prefixes.size()) {
            return nullptr;
        }
        return &record->prefixes[index];
    }

    void saveState() {
        // Only the first integer of an event saves the state. A later one would find the
        // hexadecimal setting left by the first and save that instead.
        if (!stateSaved_) {
            savedFlags_ = stream_->flags();
            savedWidth_ = stream_->width();
            savedFill_ = stream_->fill();
            stateSaved_ = true;
        }
    }

    void restoreState() {
        if (stateSaved_) {
            stream_->fill(savedFill_);
            stream_->width(savedWidth_);
            stream_->flags(savedFlags_);
            stateSaved_ = false;
        }
    }

    void integer(void* handle, uint32_t index, uint64_t value) {
        const std::string* prefix = prefixOf(handle, index);
        // For a format other than these two an integer field is left out entirely, its name
        // included. The prefix test comes before saveState, which needs a stream.
        if (prefix == nullptr || (format_ != kFormatPlain && format_ != kFormatSymbolic)) {
            return;
        }
        saveState();
        *stream_ << *prefix;
        auto* record = static_cast<BypassSourceRecord*>(handle);
        // The bound on the index also keeps the shift below the 64 bits of the mask. With a mask
        // of 5, index 2 gives 5 >> 2 = 1 and is looked up, index 1 gives 2 and is not.
        if (format_ == kFormatSymbolic && index < kEnumMaskBits && ((record->enumMask >> index) & 1u) != 0) {
            if (auto* field = record->source->FieldAt(index)) {
                // The lookup sees just the low 32 bits. A value without a symbol prints as a
                // question mark and its number, such as ?0x7.
                if (const char* symbol = field->EnumSymbol(static_cast<uint32_t>(value))) {
                    *stream_ << symbol;
                    return;
                }
            }
            *stream_ << '?';
        }
        *stream_ << "0x" << std::hex << value;
    }

    // Holds each source once, announced or merely added, because forget removes a single entry.
    // records_ has entries for the announced ones alone.
    std::vector<hx::EventSourceBase*> sources_;
    std::map<hx::EventSourceBase*, std::unique_ptr<BypassSourceRecord>> records_;
    std::ostream* stream_;
    bool detachOnDestroy_;
    bool stateSaved_ = false;
    std::ios_base::fmtflags savedFlags_{};
    std::streamsize savedWidth_ = 0;
    char savedFill_ = ' ';
    uint32_t format_;
    std::string linePrefix_;
    bool showHidden_ = false;
};

// Writes its own heading instead of the stored prefix, because the length stands between the name
// and the colon: two bytes 0a and ff in a first field "data" give "top.src: data[2]: 0a:ff". The
// length is set to decimal explicitly, as an earlier integer of the event may have left the stream
// in hexadecimal. Null bytes print the heading alone.
void impl_t::fieldValue(void* handle, uint32_t index, const uint8_t* bytes, uint64_t length) {
    auto* record = static_cast<BypassSourceRecord*>(handle);
    if (prefixOf(handle, index) == nullptr) {
        return;
    }
    const std::ios_base::fmtflags flags = stream_->flags();
    const std::streamsize width = stream_->width();
    const char fill = stream_->fill();
    if (index == 0) {
        *stream_ << linePrefix_ << record->displayName << ':';
    }
    auto* field = record->source->FieldAt(index);
    *stream_ << ' ' << (field != nullptr ? field->FieldName() : "") << '[' << std::dec << length << "]: ";
    *stream_ << std::hex << std::setfill('0');
    for (uint64_t k = 0; k < length && bytes != nullptr; ++k) {
        if (k > 0) {
            *stream_ << ':';
        }
        // The width applies to one insertion and is set again for each byte. The cast below makes
        // the byte print as a number, not as a character.
        stream_->width(2);
        *stream_ << static_cast<unsigned>(bytes[k]);
    }
    stream_->fill(fill);
    stream_->width(width);
    stream_->flags(flags);
}

void impl_t::announceSource(hx::EventSourceBase* source) {
    auto owned = std::make_unique<BypassSourceRecord>();
    BypassSourceRecord* record = owned.get();
    record->source = source;
    // For a source announced before, this frees the old record and with it the old handle; both
    // paths below hand over the new one.
    records_[source] = std::move(owned);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
        sources_.push_back(source);
    }
    // The record keeps noFields true here, so prefixOf answers null and the field writers never
    // reach the null stream.
    if (stream_ == nullptr) {
        source->setBypassConsumer(this, record, hx::EventSourceBase::kBypassOff);
        return;
    }
    source->setBypassConsumer(this, record, hx::EventSourceBase::kBypassForwarding);
    const uint32_t count = source->FieldCount();
    record->noFields = count == 0;
    record->displayName = displayName(*source);
    if (format_ == kFormatSymbolic) {
        // In symbolic format "<UNKNOWN COMPONENT>.clock" becomes "clock"; a name built from the
        // component's type stays whole.
        removeAll(record->displayName, std::string(kUnknownComponent) + ".");
    }
    if (count == 0) {
        record->prefixes.push_back(linePrefix_ + record->displayName + ": ");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto* field = source->FieldAt(i);
        const std::string name = field->FieldName();
        // The first prefix opens the line and the others begin with a space. For "top.cpu" with
        // fields pc and op, the prefixes "top.cpu: pc: " and " op: " lead to "top.cpu: pc: 0x10
        // op: 0x3".
        record->prefixes.push_back(i == 0 ? linePrefix_ + record->displayName + ": " + name + ": " : " " + name + ": ");
        if (format_ == kFormatSymbolic && i < kEnumMaskBits && field->EnumCount() != 0) {
            record->enumMask |= uint64_t{1} << i;
        }
    }
}

// The process-wide settings: the mode is decided once; the consumer lives until the exit handler.
enum : uint32_t { kModeUnread = 0, kModeOn = 1, kModeOff = 2 };
uint32_t g_mode = kModeUnread;
impl_t* g_consumer = nullptr;

void deleteProcessConsumer() {
    // Sources outlive this handler (statics of other modules, say): they are silenced first, and the bypass stays
    // off for any source that decides later.
    g_mode = kModeOff;
    // The global is cleared before the sources are detached, so getBypassConsumer answers null
    // from here on and, with the mode off, creates no successor.
    impl_t* consumer = g_consumer;
    g_consumer = nullptr;
    if (consumer != nullptr) {
        consumer->detachAll();
        delete consumer;
    }
}

}  // namespace

std::unique_ptr<OstreamBypassTraceConsumer> OstreamBypassTraceConsumer::create(std::ostream* stream,
                                                                               const BypassConsumerSettings& settings) {
    return std::make_unique<impl_t>(stream, settings);
}

}  // namespace kr

namespace hx {

bool bypassEnabled() {
    if (kr::g_mode == kr::kModeUnread) {
        long value = 0;
        // The result is kept, so later changes to the variable have no effect. A text such as
        // "yes" reads as 0 and means off.
        kr::g_mode = kr::readNumber("CV_TRACE_BYPASS", value) && value != 0 ? kr::kModeOn : kr::kModeOff;
    }
    return kr::g_mode == kr::kModeOn;
}

BypassTraceConsumer* getBypassConsumer() {
    // The mode must have been read by bypassEnabled first; while it is unread, the answer is null.
    if (kr::g_consumer == nullptr && kr::g_mode == kr::kModeOn) {
        kr::BypassConsumerSettings settings;
        long format = 0;
        if (kr::readNumber("CV_TRACE_BYPASS_FORMAT", format)) {
            settings.format = static_cast<uint32_t>(format);
        }
        kr::g_consumer = new kr::impl_t(&std::cerr, settings);
        // Reached once per process, as the handler switches the mode off for good. Registered this
        // late, it runs before the destructors of statics that were complete by now.
        std::atexit(kr::deleteProcessConsumer);
    }
    return kr::g_consumer;
}

}  // namespace hx
