/*
 * Prints the messages of the simulation's architectural trace sources to a file or standard
 * output. RegisterSimulation stores the system trace and calls refreshSources, which collects the
 * wanted sources, detaches the others and registers writeEvent for new ones. A source's first
 * event compiles its format and repeat detector; events then pass through the detector, the shared
 * text buffer and write. A record's address is the callback's user data, so a registered record
 * must stay at its address until its callback is removed. The factory publishes the parameter
 * table and creates instances, which delete themselves in Release.
 */
#include "plugins/builtin/archmsgtrace/ArchMsgTrace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"
#include "support/util/WildcardMatch.h"

namespace {

constexpr std::string_view kSourcePrefix = "ArchMsg";
// Category and event name start at the ninth character of a source name: "ArchMsg" and one separator.
constexpr size_t kCategoryStart = 8;

// Names and descriptions may come back as null; they are treated as empty text.
std::string textOf(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

std::string fieldText(const char (&field)[nubix::VEPU_TEXT_FIELD_SIZE]) {
    // The search is bounded because text that fills the whole field need not have a terminating
    // zero; in that case all of the field is taken.
    const void* end = std::memchr(field, '\0', sizeof field);
    return std::string(field, end != nullptr ? static_cast<const char*>(end) - field : sizeof field);
}

// "ArchMsg.Warning.X" gives "Warning". Without a second dot the rest of the name is the category,
// and a name of eight characters or fewer has none.
std::string categoryOf(const std::string& sourceName) {
    if (sourceName.size() <= kCategoryStart) {
        return {};
    }
    const size_t dot = sourceName.find('.', kCategoryStart);
    return sourceName.substr(kCategoryStart, dot == std::string::npos ? std::string::npos : dot - kCategoryStart);
}

// Records that a source refused to let go of: they stay allocated for the rest of the process, inert, because the
// source still holds their address.
std::vector<std::unique_ptr<ArchMsgTrace::SourceInfo>>& abandonedRecords() {
    // Allocated with new and not deleted, so that static destruction at process exit does not free
    // records a source may still call back with.
    static auto* records = new std::vector<std::unique_ptr<ArchMsgTrace::SourceInfo>>;
    return *records;
}

}  // namespace

// Tells whether an event repeats one already printed.
class KeyCompare {
public:
    // Detectors are owned and deleted through a pointer to this base.
    virtual ~KeyCompare() = default;
    virtual bool isRepeated(const uint8_t* record) = 0;
    bool lastWasRepeated() const { return last_; }
    // The detector this one follows, if any.
    virtual const KeyCompare* boundTo() const { return nullptr; }

protected:
    // Result of the latest check, kept for supplemental sources that ask later; false until the
    // first event.
    bool last_ = false;
};

// Repeats by the value of a key field of T's width; the set of values seen only grows.
template <class T>
class KeyCompare_impl final : public KeyCompare {
public:
    // The offset is not checked here: compileFormat creates a detector only if the whole key lies
    // inside the record.
    explicit KeyCompare_impl(uint64_t offset) : offset_(offset) {}

    bool isRepeated(const uint8_t* record) override {
        T key;
        // The key may lie at an unaligned address, so it is copied rather than read through a cast
        // pointer.
        std::memcpy(&key, record + offset_, sizeof key);
        // Insertion fails exactly when the key was seen before: keys 5, 7, 5 give false, false,
        // true. The entry starts at 0 and the next line counts this event.
        last_ = !seen_.try_emplace(key, 0).second;
        ++seen_[key];
        return last_;
    }

private:
    uint64_t offset_;
    std::unordered_map<T, uint64_t> seen_;  // key value -> occurrences
};

// A supplemental source repeats exactly when its main source's last event repeated.
class KeyCompare_supplemental_event final : public KeyCompare {
public:
    explicit KeyCompare_supplemental_event(KeyCompare* main) : main_(main) {}

    bool isRepeated(const uint8_t*) override {
        // main_ is null if the main source had no detector when this one was made; last_ then
        // stays false and the event is printed. Otherwise the answer is right only if the main
        // event was checked before its supplemental one.
        if (main_ != nullptr) {
            last_ = main_->lastWasRepeated();
        }
        return last_;
    }
    const KeyCompare* boundTo() const override { return main_; }

private:
    KeyCompare* main_;  // borrowed from the main record, which the owner's list keeps as long as this one
};

// Everything known about one subscribed source. Records are held by unique_ptr so that their
// address survives growth of the list, since the source passes that address back with each event.
class ArchMsgTrace::SourceInfo {
public:
    ArchMsgTrace* owner = nullptr;  // null once the owner is gone
    // Null until the first event arrives; resetting it makes writeEvent compile the format and
    // choose the detector again.
    std::unique_ptr<archmsg::CompiledFormat> format;
    std::string componentPath;
    // The component path without the prefix common to all sources, ending in a dot, or empty when
    // nothing is left.
    std::string shortPath;
    std::string sourceName;
    std::string eventName;
    uint32_t fieldMask = 0;
    TQX::v1::TraceSource* source = nullptr;     // borrowed
    TQX::v1::EventClass* eventClass = nullptr;  // borrowed from the source
    // Null means that events of this source are not tested for repeats.
    std::unique_ptr<KeyCompare> detector;
    archmsg::EventDescription description;

    // Identifies a source across refreshes by names and field mask, since each refresh builds new
    // records to compare with the old ones.
    bool sameAs(const SourceInfo& other) const {
        return componentPath == other.componentPath && sourceName == other.sourceName && fieldMask == other.fieldMask;
    }
};

// ---- parameters

const std::vector<nubix::VEPUParameterInfo_t>& ArchMsgTrace::parameterTable() {
    using nubix::VEPU_PARAM_BOOL;
    using nubix::VEPU_PARAM_STRING;
    // Built on first use and shared by all instances. The constructor applies the values it is
    // given and does not read the defaults in this table.
    static const std::vector<nubix::VEPUParameterInfo_t> table = {
        {kTraceFile, "trace-file", VEPU_PARAM_STRING, "ArchMsgTrace output file", 0, 0, 1, 1, ""},
        {kSuppressRepeated, "suppress_repeated", VEPU_PARAM_BOOL, "Suppress repeated messages from similar call sites",
         0, 0, 1, 1, ""},
        {kSuppressSources, "suppress_sources", VEPU_PARAM_STRING,
         "Space-separated list of components or events that should not be printed", 0, 0, 1, 1, ""},
        {kSuppressCategories, "suppress_categories", VEPU_PARAM_STRING,
         "Space-separated list of categories which should not be printed", 0, 0, 1, 1, "Why"},
        {kFilterTags, "filter_tags", VEPU_PARAM_STRING,
         "Space-separated list of tags that are matched against the tag(s) of the trace events. The trace event "
         "message is printed if any of the tags matches. If the value is empty or ALL, all the messages are "
         "printed.\nAvailable tags:\n    - ALL\n    - UNPREDICTABLE\n    - IMP_DEF",
         0, 0, 1, 1, "ALL"},
        {kExitOnFirstOutput, "exit_on_first_output", VEPU_PARAM_BOOL,
         "Exit the simulation process after the first message has been written", 0, 0, 1, 0, ""},
    };
    return table;
}

ArchMsgTrace::ArchMsgTrace(const char* name, uint32_t count, const nubix::VEPUParameterValue_t* values, bool enabled)
    : name_(textOf(name)), output_(stdout), enabled_(enabled) {
    // Parameters come before any simulation is registered; the refresh that some of them ask for
    // returns at once while there is no system trace.
    if (values != nullptr) {
        for (uint32_t k = 0; k < count; ++k) {
            applyParameter(values[k]);
        }
    }
    // The cast selects the base subobject that clients expect behind this interface name; with
    // several bases its address can differ from this.
    registry_.RegisterInterface(TQX::v0::PluginInstance::kInterfaceName, TQX::v1::PluginInstance::kInterfaceRevision,
                                static_cast<TQX::v0::PluginInstance*>(this));
}

ArchMsgTrace::~ArchMsgTrace() {
    // Models may go on emitting after the release: no source may keep a callback into this instance.
    for (std::unique_ptr<SourceInfo>& record : sources_) {
        // NotFound: the registrations were cleared already, and nothing holds the record any more.
        if (record->eventClass->RemoveCallback(writeEvent, record.get()) != TQX::v1::TraceStatus::Refused) {
            continue;
        }
        // Makes writeEvent return at once if the source still calls with this record.
        record->owner = nullptr;
        // A supplemental detector points into another record, which may be freed below.
        record->detector.reset();
        abandonedRecords().push_back(std::move(record));
    }
    sources_.clear();
    // Comes after the callbacks are removed or disarmed, so no event can write to a closed file.
    closeOutput();
}

void ArchMsgTrace::applyParameter(const nubix::VEPUParameterValue_t& value) {
    switch (value.parameterID) {
    case kTraceFile:
        // Closes the previous file first, since openOutput overwrites the handle without looking
        // at it.
        closeOutput();
        openOutput(fieldText(value.stringValue));
        break;
    case kSuppressRepeated:
        // Read when a source's format is compiled, so a source that already has its format keeps
        // the detector it has.
        suppressRepeated_ = value.intValue != 0;
        break;
    case kSuppressSources:
        // The new list replaces the old one, and the refresh applies it to sources already
        // attached.
        suppressSources_.clear();
        splitWords(fieldText(value.stringValue), suppressSources_);
        refreshSources();
        break;
    case kSuppressCategories:
        suppressCategories_.clear();
        splitWords(fieldText(value.stringValue), suppressCategories_);
        refreshSources();
        break;
    case kExitOnFirstOutput:
        exitOnFirstOutput_ = value.intValue != 0;
        break;
    case kFilterTags:
        setFilterTags(fieldText(value.stringValue));
        break;
    default:
        break;  // ids above 5 are not ours
    }
}

void ArchMsgTrace::openOutput(const std::string& path) {
    tracePath_ = path;
    // Cleared so that a new file can report its own first write error.
    writeFailed_ = false;
    // Standard output stays in place when the path is empty or the file cannot be opened, so
    // output_ is usable either way.
    output_ = stdout;
    if (path.empty()) {
        return;
    }
    // Truncates an existing file; binary mode keeps newlines as they are.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "ArchMsgTrace: Error: Cannot open trace file %s\n", path.c_str());
        return;
    }
    output_ = file;
}

void ArchMsgTrace::closeOutput() {
    // Standard output belongs to the whole process, so it is flushed but not closed. Falling back
    // to it afterwards makes a second call harmless.
    if (output_ == stdout) {
        std::fflush(stdout);
    } else if (output_ != nullptr) {
        std::fclose(output_);
    }
    output_ = stdout;
}

void ArchMsgTrace::write(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), output_) == text.size();
    const bool flushed = !flushEveryMessage_ || std::fflush(output_) == 0;
    // A failure is reported once per opened file, not once per message, and not for standard
    // output; later messages are still attempted.
    if ((!written || !flushed) && !writeFailed_ && output_ != stdout) {
        writeFailed_ = true;
        std::fprintf(stderr, "ArchMsgTrace: Error: Cannot write trace file %s\n", tracePath_.c_str());
    }
}

// ---- plug-in instance

nubix::RQInterface* ArchMsgTrace::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return registry_.ObtainInterface(name, minRevision, revisionFound);
}

nubix::VEPUReturn_t ArchMsgTrace::RegisterSimulation(nubix::RQInterface* simulation) {
    if (simulation == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    auto* systemTrace = static_cast<TQX::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(TQX::v1::SystemTraceInterface::kInterfaceName, 0, nullptr));
    if (systemTrace == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // Must be set before the refresh, which does nothing without it.
    systemTrace_ = systemTrace;
    try {
        refreshSources();
    } catch (const std::bad_alloc&) {
        return nubix::VEPU_STATUS_GeneralError;
    }
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t ArchMsgTrace::Release() {
    // Requires an instance created with new, as Instantiate does; the caller must not touch it
    // after this call.
    delete this;
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t ArchMsgTrace::RegisterSimulationInPhase(nubix::RQInterface*, uint32_t) {
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t ArchMsgTrace::SetRegistrationPhases(const std::set<uint32_t>&) {
    return nubix::VEPU_STATUS_OK;
}

// ---- filters

bool ArchMsgTrace::matchWildcard(std::string_view pattern, std::string_view text) {
    return hx::wildcardMatch(pattern, text);
}

// Appends to words without clearing it, so callers that want a fresh list clear it first.
void ArchMsgTrace::splitWords(std::string_view text, std::vector<std::string>& words) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        // When no blank follows, the search returns npos, and the minimum turns that into the end
        // of the text.
        const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
}

bool ArchMsgTrace::isShown(const std::string& path, const std::string& event, const std::string& category) const {
    // Lets a pattern name either a whole component or one event of it, such as "top.cpu0.X".
    const std::string fullName = path + "." + event;
    for (const std::string& pattern : suppressSources_) {
        if (matchWildcard(pattern, path) || matchWildcard(pattern, fullName)) {
            return false;
        }
    }
    // For the component-wide check the category is empty, so a pattern that matches empty text
    // hides the whole component.
    for (const std::string& pattern : suppressCategories_) {
        if (matchWildcard(pattern, category)) {
            return false;
        }
    }
    return true;
}

void ArchMsgTrace::setFilterTags(std::string_view text) {
    // An empty set means no filtering, so empty text lets all tags pass.
    filterTags_.clear();
    std::vector<std::string> words;
    splitWords(text, words);
    for (std::string& word : words) {
        // Converts ASCII letters alone, independent of the locale.
        std::transform(word.begin(), word.end(), word.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        // ALL anywhere in the list cancels the other words: "imp_def all" leaves the set empty.
        if (word == "ALL") {
            filterTags_.clear();
            return;
        }
        filterTags_.insert(std::move(word));
    }
}

// ---- sources

std::vector<std::unique_ptr<ArchMsgTrace::SourceInfo>> ArchMsgTrace::collectSources() {
    // Builds candidates without registering anything; refreshSources decides which of them are
    // new.
    std::vector<std::unique_ptr<SourceInfo>> wanted;
    const uint32_t components = systemTrace_->ComponentCount();
    for (uint32_t index = 0; index < components; ++index) {
        auto* component = nubix::obtain<TQX::v1::ComponentTraceInterface>(systemTrace_->ComponentTraceAt(index));
        if (component == nullptr) {
            continue;
        }
        const std::string path = textOf(systemTrace_->ComponentPathAt(index));
        // Tests the path before any event is known, which skips a suppressed component without
        // visiting its sources.
        if (!isShown(path, "", "")) {
            continue;
        }
        const uint32_t sourceCount = component->SourceCount();
        for (uint32_t k = 0; k < sourceCount; ++k) {
            TQX::v1::TraceSource* source = component->SourceAt(k);
            if (source == nullptr) {
                continue;
            }
            std::string sourceName = textOf(source->SourceName());
            if (sourceName.compare(0, kSourcePrefix.size(), kSourcePrefix) != 0) {
                continue;
            }
            std::string eventName;
            const size_t dot =
                sourceName.size() > kCategoryStart ? sourceName.find('.', kCategoryStart) : std::string::npos;
            // A name without an event part, such as "ArchMsg.Warning", has passed the component
            // check but is not tested against event or category patterns.
            if (dot != std::string::npos) {
                eventName = sourceName.substr(dot + 1);
                if (!isShown(path, eventName, categoryOf(sourceName))) {
                    continue;
                }
            }
            archmsg::EventDescription description = archmsg::parseEventDescription(textOf(source->SourceDescription()));
            // One matching tag is enough; with a filter set, a source without tags is left out.
            if (!filterTags_.empty() &&
                std::none_of(filterTags_.begin(), filterTags_.end(),
                             [&](const std::string& tag) { return description.tags.count(tag) != 0; })) {
                continue;
            }
            auto record = std::make_unique<SourceInfo>();
            record->owner = this;
            record->componentPath = path;
            record->sourceName = std::move(sourceName);
            record->eventName = std::move(eventName);
            const uint32_t fields = source->FieldCount();
            // One bit per field: three fields give 7. From 32 fields on the mask is all ones,
            // because the shifted value would no longer fit in 32 bits.
            record->fieldMask = fields >= 32 ? 0xFFFFFFFFu : static_cast<uint32_t>((uint64_t{1} << fields) - 1);
            record->source = source;
            record->description = std::move(description);
            wanted.push_back(std::move(record));
        }
    }
    return wanted;
}

void ArchMsgTrace::refreshSources() {
    if (systemTrace_ == nullptr) {
        return;
    }
    std::vector<std::unique_ptr<SourceInfo>> wanted;
    // When disabled, the wanted list stays empty and the loop below tries to detach every source.
    if (enabled_) {
        wanted = collectSources();
    }
    auto contains = [](const std::vector<std::unique_ptr<SourceInfo>>& list, const SourceInfo& record) {
        return std::any_of(list.begin(), list.end(), [&](const auto& other) { return other->sameAs(record); });
    };

    // Detach what is no longer wanted; a record whose callback stays registered stays with it.
    for (auto it = sources_.begin(); it != sources_.end();) {
        SourceInfo& record = **it;
        // The callback is removed only if the record is unwanted, and the record is freed only if
        // removal succeeded; otherwise the source would still hold its address.
        if (!contains(wanted, record) &&
            record.eventClass->RemoveCallback(writeEvent, &record) == TQX::v1::TraceStatus::Ok) {
            // A supplemental record may borrow this record's detector: it finds its main record anew.
            for (auto& other : sources_) {
                // Has to run before the erase, while the detector's address is still valid to
                // compare.
                if (other->detector != nullptr && record.detector != nullptr &&
                    other->detector->boundTo() == record.detector.get()) {
                    other->format.reset();
                    other->detector.reset();
                }
            }
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }

    for (std::unique_ptr<SourceInfo>& record : wanted) {
        // A source that is already attached keeps its old record, and with it the compiled format
        // and the keys seen so far.
        if (contains(sources_, *record)) {
            continue;
        }
        record->eventClass = record->source->EventClassForMask(record->fieldMask);
        TQX::v1::EventClass* eventClass = record->eventClass;
        // The address registered here stays valid when the unique_ptr moves into sources_, because
        // the record itself does not move.
        if (eventClass != nullptr && eventClass->AddCallback(writeEvent, record.get()) == TQX::v1::TraceStatus::Ok) {
            sources_.push_back(std::move(record));
            continue;
        }
        // A source that takes no callback may still answer a single request. Its record is not
        // kept and is freed when this function returns, so this relies on the events arriving
        // during the call.
        if (eventClass == nullptr || eventClass->SourceRequest(writeEvent, record.get()) != TQX::v1::TraceStatus::Ok) {
            std::fprintf(stderr,
                         "ArchMsgTrace: Error: Can neither register a callback nor can trigger a state dump on trace "
                         "source %s.%s\n",
                         record->componentPath.c_str(), record->sourceName.c_str());
        }
    }

    // The prefix search below needs at least one record to start from.
    if (!enabled_ || sources_.empty()) {
        return;
    }
    // Starts from the first path and cuts it at the first difference from each other one.
    // "top.cpu0." and "top.cpu1." leave "top.cpu".
    std::string prefix = sources_.front()->componentPath + ".";
    if (stripCommonPrefix_) {
        for (const auto& record : sources_) {
            const std::string path = record->componentPath + ".";
            const auto mismatch = std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end());
            prefix.erase(mismatch.first, prefix.end());
        }
        // Cuts back to a whole path element, so "top.cpu" becomes "top." and the short paths are
        // "cpu0." and "cpu1.". If all sources share one component, the whole path goes and the
        // short path is empty.
        const size_t dot = prefix.rfind('.');
        prefix.erase(dot == std::string::npos ? 0 : dot + 1);
    } else {
        prefix.clear();
    }
    for (const auto& record : sources_) {
        // compileFormat copies this text into the format, so a format compiled earlier keeps the
        // path it was built with.
        record->shortPath = (record->componentPath + ".").substr(prefix.size());
    }
}

// ---- events

void ArchMsgTrace::compileFormat(SourceInfo& record) {
    // A "#" in the event name marks a source that adds detail to a main message; its lines are
    // indented instead of carrying category and path.
    const bool supplemental = record.eventName.find('#') != std::string::npos;
    std::string prefix;
    if (supplemental) {
        prefix = "    ";
    } else {
        prefix = categoryOf(record.sourceName) + ": " + record.shortPath + record.eventName + ": ";
    }
    record.format = archmsg::compileMessage(prefix, record.description, *record.eventClass, supplemental);

    record.detector.reset();
    if (supplemental) {
        // "ArchMsg.Warning.X#2" belongs to "ArchMsg.Warning.X" in the same component.
        const std::string mainName = record.sourceName.substr(0, record.sourceName.find('#'));
        for (const auto& other : sources_) {
            if (other.get() != &record && other->componentPath == record.componentPath &&
                other->sourceName == mainName) {
                // Borrows the main detector, which may be null. refreshSources resets this link
                // before it frees the record that owns the detector.
                record.detector = std::make_unique<KeyCompare_supplemental_event>(other->detector.get());
                return;
            }
        }
        return;
    }
    if (!suppressRepeated_) {
        return;
    }
    // A description without a PRIMARY KEY line uses a field named KEY, if the class has one;
    // without such a field, repeats are not detected.
    const std::string keyName = record.description.primaryKey.value_or("KEY");
    const int32_t position = record.eventClass->ClassFieldPosition(keyName.c_str());
    if (position < 0) {
        return;
    }
    TQX::v1::EventFieldType* type = record.eventClass->ClassFieldAt(static_cast<uint32_t>(position));
    const uint64_t offset = record.eventClass->ClassFieldOffset(static_cast<uint32_t>(position));
    // KeyCompare_impl reads the key without a check of its own, so a key that crosses the record's
    // end gets no detector.
    if (type == nullptr || offset + type->FieldSize() > record.eventClass->RecordSize()) {
        return;
    }
    // The detector compares keys as integers of the same width; other sizes, variable ones
    // included, leave the source without one.
    switch (type->FieldSize()) {
    case 1:
        record.detector = std::make_unique<KeyCompare_impl<uint8_t>>(offset);
        break;
    case 2:
        record.detector = std::make_unique<KeyCompare_impl<uint16_t>>(offset);
        break;
    case 4:
        record.detector = std::make_unique<KeyCompare_impl<uint32_t>>(offset);
        break;
    case 8:
        record.detector = std::make_unique<KeyCompare_impl<uint64_t>>(offset);
        break;
    default:
        break;
    }
}

void ArchMsgTrace::writeEvent(void* userData, TQX::v1::EventClass*, const uint8_t* record) {
    auto* info = static_cast<SourceInfo*>(userData);
    // A null owner marks a record whose instance is gone but whose source still calls.
    ArchMsgTrace* self = info != nullptr ? info->owner : nullptr;
    if (self == nullptr || record == nullptr) {
        return;
    }
    try {
        // Waiting for the first event means that the short paths are set and the main sources are
        // listed by the time attached sources are compiled.
        if (info->format == nullptr) {
            self->compileFormat(*info);
        }
        // Also records the key, so it must run exactly once per event.
        if (info->detector != nullptr && info->detector->isRepeated(record)) {
            return;
        }
        // One buffer serves all sources of the instance and keeps its capacity between messages.
        self->text_.clear();
        info->format->run(self->text_, record);
        self->write(self->text_.view());
    } catch (...) {
        return;  // out of memory: the message is lost, the simulation goes on
    }
    // Reached only after a message was handed to write; repeated events and failures have returned
    // above.
    if (self->exitOnFirstOutput_) {
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
    }
}

// ---- factory

ArchMsgTracePluginFactory::ArchMsgTracePluginFactory() {
    registry_.RegisterInterface(TQX::v0::PluginFactory::kInterfaceName, TQX::v1::PluginFactory::kInterfaceRevision,
                                static_cast<TQX::v0::PluginFactory*>(this));
}

nubix::RQInterface* ArchMsgTracePluginFactory::ObtainInterface(const char* name, uint32_t minRevision,
                                                               uint32_t* revisionFound) {
    return registry_.ObtainInterface(name, minRevision, revisionFound);
}

uint32_t ArchMsgTracePluginFactory::GetNumberOfParameters() {
    return static_cast<uint32_t>(ArchMsgTrace::parameterTable().size());
}

nubix::VEPUReturn_t ArchMsgTracePluginFactory::GetParameterInfos(nubix::VEPUParameterInfo_t* infos) {
    if (infos == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // The caller's array must have room for as many entries as GetNumberOfParameters reports.
    const auto& table = ArchMsgTrace::parameterTable();
    std::copy(table.begin(), table.end(), infos);
    return nubix::VEPU_STATUS_OK;
}

nubix::RQInterface* ArchMsgTracePluginFactory::Instantiate(const char* name, uint32_t count,
                                                           const nubix::VEPUParameterValue_t* values) {
    try {
        // The caller gets the only pointer to the instance and ends its life through Release.
        return static_cast<TQX::v0::PluginInstance*>(new ArchMsgTrace(name, count, values, true));
    } catch (...) {
        // The constructor may throw while it copies names and word lists; the caller sees null
        // instead of an exception.
        return nullptr;
    }
}

extern "C" DOV_API nubix::RQInterface* ArchMsgTrace_GetRQInterface() {
    // Created on the first call and shared by all later ones; it lives until the process ends, so
    // callers must not delete it.
    static ArchMsgTracePluginFactory factory;
    return static_cast<TQX::v0::PluginFactory*>(&factory);
}
