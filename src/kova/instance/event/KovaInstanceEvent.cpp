#include "kova/instance/event/KovaInstanceEvent.h"

#include <algorithm>
#include <optional>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kEsId("esId");
constexpr KovaU64JsonStringConstant kEvSrcId("evSrcId");
constexpr KovaU64JsonStringConstant kEcInstId("ecInstId");
constexpr KovaU64JsonStringConstant kFields("fields");
constexpr KovaU64JsonStringConstant kEcFunc("ecFunc");
constexpr KovaU64JsonStringConstant kSyncEc("syncEc");
constexpr KovaU64JsonStringConstant kCounter("counter");
constexpr KovaU64JsonStringConstant kDisable("disable");
constexpr KovaU64JsonStringConstant kOptions("options");
constexpr KovaU64JsonStringConstant kIsProxy("isProxy");
constexpr KovaU64JsonStringConstant kStartVal("startVal");
constexpr KovaU64JsonStringConstant kCounterMode("counterMode");
constexpr KovaU64JsonStringConstant kMinEsId("minEsId");
constexpr KovaU64JsonStringConstant kRanges("ranges");
constexpr KovaU64JsonStringConstant kAspect("aspect");
constexpr KovaU64JsonStringConstant kAction("action");

// A client may ask for stream ids up to here even when the table is smaller.
constexpr uint64_t kMaxMinEsId = 1ULL << 20;

struct ArgDescription {
    const char* name;
    const char* type;
    const char* text;
    bool optional = false;
};

// Functions whose instId a client must give; for the others it is optional.
bool requiresInstId(const std::string& function) {
    static const char* const names[] = {"event_getEventSources",          "event_getEventSource",
                                        "event_registerProxyEventSource", "event_unregisterProxyEventSource",
                                        "eventStream_getCounter",         "eventStream_setTraceRanges"};
    return std::find(std::begin(names), std::end(names), function) != std::end(names);
}

// A function description with its members, and those of every argument, in name order.
std::string describe(const char* function, const char* text, std::vector<ArgDescription> args, const char* retType,
                     const char* errors) {
    args.push_back({"instId", "NumberU64", "Target instance id.", !requiresInstId(function)});
    std::sort(args.begin(), args.end(),
              [](const ArgDescription& a, const ArgDescription& b) { return std::string_view(a.name) < b.name; });
    std::string out = "{args:{";
    for (const ArgDescription& arg : args) {
        out += std::string(arg.name) + ":{description:'" + arg.text + "'," + (arg.optional ? "optional:true," : "") +
               "type:'" + arg.type + "'},";
    }
    return out + "},description:'" + text + "',errors:[" + errors + "],retval:{description:'',type:'" + retType + "'}}";
}

const ArgDescription kEsIdArg{"esId", "NumberU64", "Event stream id."};
constexpr const char* kStreamErrors = "'E_unknown_instance_id','E_unknown_event_stream_id'";

std::vector<std::string> allFieldNames(const EventSourceInfo& info) {
    std::vector<std::string> names;
    for (const EventFieldInfo& field : info.fields) {
        names.push_back(field.name);
    }
    return names;
}
}  // namespace

KovaInstanceEvent::KovaInstanceEvent(KovaInstance* instance) {
    if (instance != nullptr) {
        attachTo(*instance);
    }
}

KovaInstanceEvent::~KovaInstanceEvent() {
    *alive_ = false;
    // Buffers left now are freed without remote calls: their sources may be gone already.
    buffers_.clear();
    routes_.clear();
    std::vector<std::shared_ptr<EventStream>> streams;
    streams.swap(streams_);
    for (auto& stream : streams) {
        if (stream && stream->enabled()) {
            stream->disable();
        }
    }
}

void KovaInstanceEvent::attachTo(KovaInstance& instance) {
    instance_ = &instance;
    struct Row {
        const char* name;
        void (KovaInstanceEvent::*handler)(KovaReceivedRequest&);
        std::string description;
    };
    const Row rows[] = {
        {"event_getEventSources", &KovaInstanceEvent::getEventSources,
         describe("event_getEventSources", "Gets the descriptions of all event sources of this instance.", {},
                  "EventSourceInfo[]", "'E_unknown_instance_id'")},
        {"event_getEventSource", &KovaInstanceEvent::getEventSource,
         describe("event_getEventSource", "Gets the description of one event source by name.",
                  {{"name", "String", "Name of the event source."}}, "EventSourceInfo",
                  "'E_unknown_instance_id','E_unknown_event_source'")},
        {"event_registerProxyEventSource", &KovaInstanceEvent::event_registerProxyEventSource,
         describe("event_registerProxyEventSource",
                  "Registers a proxy event source that stands for the source of the same name in a target instance.",
                  {{"name", "String", "Name of the event source."},
                   {"targetInstId", "NumberU64", "Instance that implements the source; the caller by default.", true}},
                  "Null", "'E_unknown_instance_id','E_unknown_event_source','E_event_source_already_registered'")},
        {"event_unregisterProxyEventSource", &KovaInstanceEvent::event_unregisterProxyEventSource,
         describe("event_unregisterProxyEventSource",
                  "Unregisters a proxy event source and destroys the streams made through it.",
                  {{"name", "String", "Name of the event source."}}, "Null",
                  "'E_unknown_instance_id','E_unknown_event_source'")},
        {"eventStream_create", &KovaInstanceEvent::create,
         describe("eventStream_create",
                  "Creates an event stream that sends the events of a source to a callback function.",
                  {{"evSrcId", "NumberU64", "Event source id."},
                   {"ecInstId", "NumberU64", "Instance that receives the events."},
                   {"fields", "String[]", "Fields to send; all when missing.", true},
                   {"ecFunc", "String", "Callback function; ec_ and the source name by default.", true},
                   {"syncEc", "Boolean", "Send each event as a request and wait.", true},
                   {"counter", "Boolean", "Count the events.", true},
                   {"counterMode", "EventCounterMode", "Counter behaviour.", true},
                   {"startVal", "NumberU64", "Counter start value.", true},
                   {"disable", "Boolean", "Create the stream disabled.", true},
                   {"options", "Map[String]Value", "Stream options.", true},
                   {"stop", "Boolean", "Stop the simulation at each event.", true},
                   {"isProxy", "Boolean", "Events carry the caller as source instance.", true},
                   {"minEsId", "NumberU64", "Smallest stream id to use.", true}},
                  "NumberU64",
                  "'E_unknown_instance_id','E_unknown_event_source_id','E_unknown_event_field',"
                  "'E_unknown_callback_instance_id','E_unsupported_option_name','E_unsupported_option_value',"
                  "'E_unsupported_option_combination','E_syncEc_mode_not_supported','E_counter_mode_not_supported',"
                  "'E_error_creating_event_stream','E_error_enabling_event_stream'")},
        {"eventStream_destroy", &KovaInstanceEvent::destroy,
         describe("eventStream_destroy", "Destroys an event stream.", {kEsIdArg}, "Null",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_error_destroying_event_stream'")},
        {"eventStream_destroyAll", &KovaInstanceEvent::destroyAll,
         describe("eventStream_destroyAll", "Destroys all event streams of this instance.", {}, "Null",
                  "'E_unknown_instance_id'")},
        {"eventStream_enable", &KovaInstanceEvent::enable,
         describe("eventStream_enable", "Enables an event stream.", {kEsIdArg}, "Null", kStreamErrors)},
        {"eventStream_disable", &KovaInstanceEvent::disable,
         describe("eventStream_disable", "Disables an event stream.", {kEsIdArg}, "Null", kStreamErrors)},
        {"eventStream_getCounter", &KovaInstanceEvent::getCounter,
         describe("eventStream_getCounter", "Gets the counter of a counting stream.", {kEsIdArg}, "NumberU64",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_not_a_counter'")},
        {"eventStream_setTraceRanges", &KovaInstanceEvent::setTraceRanges,
         describe("eventStream_setTraceRanges",
                  "Lets only events pass whose aspect lies in one of the (start, end, mask) ranges.",
                  {{"esId", "NumberU64", "Event stream id."},
                   {"aspect", "String", "Field name, or :pc."},
                   {"ranges", "NumberU64[]", "Triples of start, end and mask."}},
                  "Null",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source',"
                  "'E_unknown_event_field'")},
        {"eventStream_getState", &KovaInstanceEvent::getState,
         describe("eventStream_getState", "Gets the state of an event stream.", {kEsIdArg}, "EventState",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source'")},
        {"eventStream_flush", &KovaInstanceEvent::flush,
         describe("eventStream_flush", "Flushes an event stream.", {kEsIdArg}, "Null",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source'")},
        {"eventStream_setOptions", &KovaInstanceEvent::setOptions,
         describe("eventStream_setOptions", "Sets options of an event stream.",
                  {{"esId", "NumberU64", "Event stream id."}, {"options", "Map[String]Value", "Options to set."}},
                  "Null",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source',"
                  "'E_unsupported_option_name','E_unsupported_option_value','E_unsupported_option_combination'")},
        {"eventStream_action", &KovaInstanceEvent::action,
         describe("eventStream_action", "Executes an action on an event stream.",
                  {{"esId", "NumberU64", "Event stream id."}, {"action", "BreakpointAction", "The action."}}, "Null",
                  "'E_unknown_instance_id','E_unknown_event_stream_id','E_not_supported_for_event_source'")},
        {"eventBuffer_create", &KovaInstanceEvent::bufferCreate,
         describe("eventBuffer_create",
                  "Creates an event buffer that collects the events of the given streams and hands them over in "
                  "bulk to ebcFunc.",
                  {{"eventStreamInfos", "EventStreamInfo[]", "The streams to create for the buffer."},
                   {"mode", "String", "send (default), overwrite or drop.", true},
                   {"bufferSize", "NumberU64", "Size in bytes; 1 MiB by default.", true},
                   {"ebcFunc", "String", "Callback function; ebc_default by default.", true},
                   {"ebcInstId", "NumberU64", "Callback instance; the caller by default.", true},
                   {"syncEbc", "Boolean", "Wait for the callback to answer.", true}},
                  "EventBufferInfo",
                  "'E_unknown_instance_id','E_unknown_event_source_id','E_unknown_event_field',"
                  "'E_unknown_callback_instance_id','E_unsupported_option_name','E_unsupported_option_value',"
                  "'E_unsupported_option_combination','E_syncEc_mode_not_supported','E_unknown_mode',"
                  "'E_error_creating_event_stream','E_error_enabling_event_stream'")},
        {"eventBuffer_flush", &KovaInstanceEvent::bufferFlush,
         describe("eventBuffer_flush", "Sends the content of an event buffer to its callback and empties it.",
                  {{"evBufId", "NumberU64", "Event buffer id."}, {"mode", "String", "Not used.", true}}, "Null",
                  "'E_unknown_instance_id','E_unknown_event_buffer_id','E_unknown_mode'")},
        {"eventBuffer_destroy", &KovaInstanceEvent::bufferDestroy,
         describe("eventBuffer_destroy", "Destroys an event buffer and its streams.",
                  {{"evBufId", "NumberU64", "Event buffer id."}}, "Null",
                  "'E_unknown_instance_id','E_unknown_event_buffer_id','E_unknown_event_stream_id',"
                  "'E_error_destroying_event_stream'")},
    };
    for (const Row& row : rows) {
        instance.registerFunction(this, row.name, row.handler, row.description);
    }
    instance.decoder().registerEventCallbackFunction(
        "ec_eventBuffer", [this](KovaReceivedRequest& r) { ecEventBuffer(r); }, "Event buffer ingress port.");
}

EventSourceEntry& KovaInstanceEvent::addEventSource(const std::string& name, bool hidden) {
    EventSourceEntry& entry = sources_.emplace_back();
    entry.info.name = name;
    entry.info.hidden = hidden;
    entry.info.evSrcId = sources_.size() - 1;
    entry.createStream = defaultCreate_;
    names_[name] = entry.info.evSrcId;
    return entry;
}

void KovaInstanceEvent::deleteEventSource(const std::string& name) {
    auto it = names_.find(name);
    if (it == names_.end()) {
        throw KovaInternalError("deleteEventSource(" + name + "): Unknown event source");
    }
    const uint64_t id = it->second;
    for (uint64_t esId = 0; esId < streams_.size(); ++esId) {
        if (streams_[esId] && streams_[esId]->evSrcId() == id) {
            destroyEventStream(esId);
        }
    }
    names_.erase(name);
    sources_[id].proxy = false;
    sources_[id].valid = false;
}

void KovaInstanceEvent::renameEventSource(const std::string& oldName, const std::string& newName) {
    auto it = names_.find(oldName);
    if (it == names_.end()) {
        throw KovaInternalError("renameEventSource(" + oldName + ", " + newName + "): Unknown event source");
    }
    if (oldName == newName) {
        return;
    }
    const uint64_t id = it->second;
    if (hasEventSource(newName)) {
        deleteEventSource(newName);
    }
    sources_[id].info.name = newName;
    names_.erase(oldName);
    names_[newName] = id;
}

EventSourceInfo& KovaInstanceEvent::enhanceEventSource(const std::string& name) {
    auto it = names_.find(name);
    if (it == names_.end()) {
        throw KovaInternalError("enhanceEventSource(" + name + "): Unknown event source");
    }
    return sources_[it->second].info;
}

const EventSourceInfo* KovaInstanceEvent::getEventSourceInfo(uint64_t evSrcId) const {
    if (evSrcId >= sources_.size() || !sources_[evSrcId].valid) {
        return nullptr;
    }
    return &sources_[evSrcId].info;
}

EventStream* KovaInstanceEvent::findStream(uint64_t esId) const {
    return esId < streams_.size() ? streams_[esId].get() : nullptr;
}

size_t KovaInstanceEvent::streamCount() const {
    return static_cast<size_t>(std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !!s; }));
}

bool KovaInstanceEvent::destroyEventStream(uint64_t esId) {
    if (esId >= streams_.size() || !streams_[esId]) {
        return false;
    }
    // Taken out of the table first: disabling may run nothing, but the last reference may be an event in flight.
    std::shared_ptr<EventStream> stream = std::move(streams_[esId]);
    freeStreamIds_.push_back(esId);
    if (stream->enabled()) {
        stream->disable();
    }
    return true;
}

void KovaInstanceEvent::destroyAllEventStreams() {
    for (uint64_t esId = 0; esId < streams_.size(); ++esId) {
        destroyEventStream(esId);
    }
}

void KovaInstanceEvent::forgetStaleProxyStreamId(uint64_t esId) {
    // A proxy source's list may still name a stream that eventStream_destroyAll or a departed client removed; once
    // the id is given out again, it must not name the new stream.
    for (EventSourceEntry& entry : sources_) {
        entry.esIds.erase(std::remove(entry.esIds.begin(), entry.esIds.end(), esId), entry.esIds.end());
    }
}

uint64_t KovaInstanceEvent::allocateStreamId(uint64_t minEsId) {
    auto it = std::find_if(freeStreamIds_.begin(), freeStreamIds_.end(), [&](uint64_t id) { return id >= minEsId; });
    if (it != freeStreamIds_.end()) {
        const uint64_t id = *it;
        freeStreamIds_.erase(it);
        forgetStaleProxyStreamId(id);
        return id;
    }
    const uint64_t oldSize = streams_.size();
    const uint64_t id = std::max<uint64_t>(oldSize, minEsId);
    streams_.resize(id + 1);
    for (uint64_t skipped = oldSize; skipped < id; ++skipped) {
        freeStreamIds_.push_back(skipped);
    }
    return id;
}

void KovaInstanceEvent::watchInstanceRegistry() {
    if (watchingRegistry_ || instance_ == nullptr) {
        return;
    }
    watchingRegistry_ = true;
    std::shared_ptr<bool> alive = alive_;
    try {
        instance_->addRegistryChangedCallback(
            [this, alive](uint64_t, const KovaValueMap& fields, uint64_t, uint64_t, bool, std::string&) {
                return *alive ? onInstanceRegistryChanged(fields) : 0;
            });
    } catch (const KovaErrorException& e) {
        kovaLogError(instance_->logger(),
                     std::string("Failed to create KOVA_INSTANCE_REGISTRY_CHANGED event stream. "
                                 "GlobalInstance returned ") +
                         e.what() +
                         ". This instance will not be able to automatically destroy event streams for "
                         "instances that are unregistered.");
    }
}

int32_t KovaInstanceEvent::onInstanceRegistryChanged(const KovaValueMap& fields) {
    auto event = fields.find("EVENT");
    auto instId = fields.find("INST_ID");
    if (event == fields.end() || instId == fields.end() || event->second.type != String ||
        event->second.data != "removed") {
        return 0;
    }
    const uint64_t gone = instId->second.toU64(0);
    for (uint64_t esId = 0; esId < streams_.size(); ++esId) {
        if (streams_[esId] && streams_[esId]->ecInstId() == gone) {
            destroyEventStream(esId);
        }
    }
    // The departed instance's streams feed no buffer any more, and its buffers go.
    for (auto it = routes_.begin(); it != routes_.end();) {
        it = it->first.sInstId == gone ? routes_.erase(it) : std::next(it);
    }
    for (auto& buffer : buffers_) {
        if (buffer) {
            auto& streams = buffer->streams;
            streams.erase(std::remove_if(streams.begin(), streams.end(),
                                         [&](const EventBuffer::Stream& s) { return s.sInstId == gone; }),
                          streams.end());
        }
    }
    for (uint64_t id = 0; id < buffers_.size(); ++id) {
        if (buffers_[id] && buffers_[id]->ebcInstId == gone) {
            destroyEventBuffer(id);
        }
    }
    return 0;
}

std::string KovaInstanceEvent::sourceName(const EventStream& stream) const {
    const EventSourceInfo* info = getEventSourceInfo(stream.evSrcId());
    return info != nullptr ? info->name : std::string();
}

EventStream& KovaInstanceEvent::streamArgument(KovaReceivedRequest& request) {
    uint64_t esId = 0;
    request.getArg(kEsId, esId);
    EventStream* stream = findStream(esId);
    if (stream == nullptr) {
        throw KovaErrorExceptionCString(E_unknown_event_stream_id, "Unknown event stream id");
    }
    return *stream;
}

void KovaInstanceEvent::getEventSources(KovaReceivedRequest& request) {
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter array = out.beginArray();
        for (const EventSourceEntry& entry : sources_) {
            if (entry.valid && !entry.info.hidden) {
                writeEventSourceInfo(array.element(), entry.info);
            }
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::getEventSource(KovaReceivedRequest& request) {
    std::string name;
    request.getArg(kName, name);
    auto it = names_.find(name);
    if (it == names_.end()) {
        throw KovaErrorExceptionString(E_unknown_event_source,
                                       "event_getEventSource(" + name + "): Unknown event source", {});
    }
    writeEventSourceInfo(request.beginResult(), sources_[it->second].info);
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::create(KovaReceivedRequest& request) {
    uint64_t evSrcId = 0;
    uint64_t ecInstId = 0;
    request.getArg(kEvSrcId, evSrcId);
    request.getArg(kEcInstId, ecInstId);
    if (getEventSourceInfo(evSrcId) == nullptr) {
        throw KovaErrorExceptionCString(E_unknown_event_source_id, "Unknown event source id");
    }
    if (ecInstId == EventStream::kNone) {
        throw KovaErrorExceptionCString(E_unknown_instance_id, "Invalid instance id (2**64-1).");
    }
    if (sources_[evSrcId].proxy) {
        proxyEventStreamCreate(request);
        return;
    }
    // Copies: the delegate and the callbacks below may add sources.
    const EventSourceInfo info = sources_[evSrcId].info;
    const EventStreamCreateDelegate createStream = sources_[evSrcId].createStream;
    std::vector<std::string> fields;
    KovaValue fieldsValue;
    if (request.getOptionalArg(kFields, fieldsValue)) {
        fields = toStringList(fieldsValue, "fields");
    } else {
        fields = allFieldNames(info);
    }
    uint64_t minEsId = 0;
    request.getOptionalArg(kMinEsId, minEsId);
    if (minEsId > kMaxMinEsId && minEsId > streams_.size()) {
        throw KovaErrorExceptionCString(E_unsupported_argument_value, "minEsId out of range");
    }
    watchInstanceRegistry();
    std::string ecFunc;
    request.getOptionalArg(kEcFunc, ecFunc);
    if (ecFunc.empty()) {
        ecFunc = "ec_" + info.name;
    } else if (ecFunc.compare(0, 3, "ec_") != 0) {
        throw KovaErrorExceptionString(
            E_unsupported_argument_value,
            "ecFunc must always start with 'ec_' (event source name=" + info.name + ", ecFunc=" + ecFunc + ")", {});
    }
    bool syncEc = false;
    bool counter = false;
    bool disabled = false;
    bool isProxy = false;
    request.getOptionalArg(kSyncEc, syncEc);
    request.getOptionalArg(kCounter, counter);
    request.getOptionalArg(kDisable, disabled);
    KovaValueMap options;
    const bool hasOptions = request.readOptionalValueMapArgument(kOptions, options);
    request.getOptionalArg(kIsProxy, isProxy);
    uint64_t startVal = 0;
    EventCounterMode mode;
    if (counter) {
        request.getOptionalArg(kStartVal, startVal);
        KovaValue modeValue;
        if (request.getOptionalArg(kCounterMode, modeValue)) {
            if (modeValue.type != Object) {
                throw KovaErrorTypeMismatch("Expected object.", "counterMode", E_argument_type_mismatch);
            }
            KovaU64JsonReader reader(modeValue);
            KovaU64JsonObjectReader object = reader.openObject();
            readEventCounterMode(object, mode);
        }
    }
    std::unique_ptr<EventStream> made;
    const int32_t code = createStream ? createStream(made, info, fields) : static_cast<int32_t>(E_not_implemented);
    if (code != 0 || !made) {
        throw KovaErrorExceptionString(code != 0 ? code : static_cast<int32_t>(E_error_creating_event_stream),
                                       "Failed to create the event stream (event source " + info.name + ")", {});
    }
    if (getEventSourceInfo(evSrcId) == nullptr) {
        throw KovaErrorExceptionCString(E_error_creating_event_stream, "Event source was deleted during creation");
    }
    const uint64_t esId = allocateStreamId(minEsId);
    std::shared_ptr<EventStream> stream(std::move(made));
    streams_[esId] = stream;
    stream->setup(instance_, this, evSrcId, ecInstId, ecFunc, esId, syncEc);
    if (counter) {
        stream->setCounterMode(startVal, mode);
    }
    if (isProxy) {
        stream->setSourceInstanceOverride(request.callerInstanceId());
    }
    auto fail = [&](int32_t failure, const std::string& text) {
        if (esId < streams_.size() && streams_[esId] == stream) {
            streams_[esId].reset();
            freeStreamIds_.push_back(esId);
        }
        if (stream->enabled()) {
            stream->disable();
        }
        throw KovaErrorExceptionString(failure, text, {});
    };
    if (hasOptions) {
        std::string text;
        const int32_t rc = stream->setOptions(options, true, text);
        if (rc != 0) {
            fail(rc, "Error setting options for event '" + info.name + "': " + text);
        }
    }
    if (!disabled) {
        const int32_t rc = stream->enable();
        if (rc != 0) {
            fail(rc, "Failed to enable event stream for event '" + info.name + "'");
        }
    }
    request.beginResult().putU64(esId);
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::destroy(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        // The target's stream goes first; its error has been answered and keeps the local stream.
        const uint64_t esId = stream.esId();
        if (proxyEventStreamDestroy(request, stream) == E_ok) {
            destroyEventStream(esId);
            instance_->decoder().answerNull(request);
        }
        return;
    }
    if (stream.enabled()) {
        const int32_t rc = stream.disable();
        if (rc != 0) {
            throw KovaErrorExceptionString(
                rc, "Failed to disable event stream (event source " + sourceName(stream) + ")", {});
        }
    }
    destroyEventStream(stream.esId());
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::destroyAll(KovaReceivedRequest& request) {
    destroyAllEventStreams();
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::enable(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamEnable(request, stream);
        return;
    }
    if (!stream.enabled()) {
        const int32_t rc = stream.enable();
        if (rc != 0) {
            throw KovaErrorExceptionString(
                rc, "Failed to enable event stream (event stream " + sourceName(stream) + ")", {});
        }
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::disable(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamDisable(request, stream);
        return;
    }
    if (stream.enabled()) {
        const int32_t rc = stream.disable();
        if (rc != 0) {
            throw KovaErrorExceptionString(rc, "Failed to disable event stream (" + sourceName(stream) + ")", {});
        }
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::getCounter(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamGetCounter(request, stream);
        return;
    }
    if (!stream.isCounter()) {
        throw KovaErrorExceptionString(E_not_a_counter, "Not a counter (event source " + sourceName(stream) + ")", {});
    }
    request.beginResult().putU64(stream.counter());
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::setTraceRanges(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamSetTraceRanges(request, stream);
        return;
    }
    KovaValue rangesValue;
    std::string aspect;
    request.getArg(kRanges, rangesValue);
    request.getArg(kAspect, aspect);
    const std::vector<uint64_t> ranges = toU64List(rangesValue, "ranges");
    const int32_t rc = stream.setTraceRanges(aspect, ranges);
    if (rc != 0) {
        throw KovaErrorExceptionString(
            rc, "Failed to set ranges for the given aspect (event source " + sourceName(stream) + ")", {});
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::getState(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamGetState(request, stream);
        return;
    }
    KovaValueMap state;
    const int32_t rc = stream.getState(state);
    if (rc != 0) {
        throw KovaErrorExceptionString(rc, "Failed to get the current state (event source " + sourceName(stream) + ")",
                                       {});
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        for (const auto& [name, value] : state) {
            object.member(name).putValue(value);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::flush(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamFlush(request, stream);
        return;
    }
    const int32_t rc = stream.flush(request.requestId());
    if (rc != 0) {
        throw KovaErrorExceptionString(rc, "Failed to flush event stream (event source " + sourceName(stream) + ")",
                                       {});
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::setOptions(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamSetOptions(request, stream);
        return;
    }
    KovaValueMap options;
    request.getArg(kOptions, options);
    std::string text = "Error setting options (event source " + sourceName(stream) + ")";
    const int32_t rc = stream.setOptions(options, false, text);
    if (rc != 0) {
        throw KovaErrorExceptionString(rc, text, {});
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::action(KovaReceivedRequest& request) {
    EventStream& stream = streamArgument(request);
    if (stream.isProxyStream()) {
        proxyEventStreamAction(request, stream);
        return;
    }
    const int32_t rc = stream.action(readBreakpointAction(request));
    if (rc != 0) {
        throw KovaErrorExceptionString(rc, "Error executing action (event source " + sourceName(stream) + ")", {});
    }
    instance_->decoder().answerNull(request);
}

BreakpointAction KovaInstanceEvent::readBreakpointAction(KovaReceivedRequest& request) {
    KovaValue actionValue;
    request.getArg(kAction, actionValue);
    if (actionValue.type != Object) {
        throw KovaErrorTypeMismatch("Expected object.", "action", E_argument_type_mismatch);
    }
    BreakpointAction action;
    KovaU64JsonReader reader(actionValue);
    KovaU64JsonObjectReader object = reader.openObject();
    action.action = object.readStringMember(kAction);
    object.readOptionalU64Member(kEsId, action.esId);
    return action;
}

KovaInstanceEvent::ProxyTarget KovaInstanceEvent::getProxyTarget(const EventStream& stream) const {
    const EventSourceInfo* info = getEventSourceInfo(stream.evSrcId());
    if (!stream.isProxyStream() || info == nullptr) {
        throw KovaInternalError("Internal Error: Not a proxy event source. Call IsProxyForOtherInstance() function "
                                "before calling this.");
    }
    const auto it = names_.find(info->name);
    if (it == names_.end()) {
        throw KovaInternalError(
            "Internal Error: Event stream has unknown event source name in this Kova instance. Kova instance = " +
            instance_->getInstanceName() + " Event name = " + info->name);
    }
    const EventSourceEntry& entry = sources_[it->second];
    if (!entry.proxy) {
        throw KovaInternalError("Internal Error: Not a proxy event source. Call IsProxyForOtherInstance() function "
                                "before calling this.");
    }
    return ProxyTarget{entry.targetInstId, entry.targetEvSrcId};
}

// Each forwarding operation copies the stream's esId and target before its call, since the call may run other
// handlers that destroy the stream; an error answer of the target leaves as KovaErrorExceptionRequest.

void KovaInstanceEvent::proxyEventStreamEnable(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    instance_->throwingCaller().eventStream_enable(getProxyTarget(stream).instId, stream.esId());
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::proxyEventStreamDisable(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    instance_->throwingCaller().eventStream_disable(getProxyTarget(stream).instId, stream.esId());
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::proxyEventStreamFlush(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    instance_->throwingCaller().eventStream_flush(getProxyTarget(stream).instId, stream.esId());
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::proxyEventStreamGetCounter(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    uint64_t counter = 0;
    instance_->throwingCaller().eventStream_getCounter(getProxyTarget(stream).instId, stream.esId(), counter);
    request.beginResult().putU64(counter);
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::proxyEventStreamGetState(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    KovaValueMap state;
    instance_->throwingCaller().eventStream_getState(getProxyTarget(stream).instId, stream.esId(), state);
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        for (const auto& [name, value] : state) {
            object.member(name).putValue(value);
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::proxyEventStreamSetOptions(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    KovaValueMap options;
    request.getArg(kOptions, options);
    instance_->throwingCaller().eventStream_setOptions(getProxyTarget(stream).instId, stream.esId(), options);
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::proxyEventStreamSetTraceRanges(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    KovaValue rangesValue;
    std::string aspect;
    request.getArg(kRanges, rangesValue);
    const std::vector<uint64_t> ranges = toU64List(rangesValue, "ranges");
    request.getArg(kAspect, aspect);
    instance_->throwingCaller().eventStream_setTraceRanges(getProxyTarget(stream).instId, stream.esId(), ranges,
                                                           aspect);
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::proxyEventStreamAction(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return;
    }
    const BreakpointAction action = readBreakpointAction(request);
    instance_->throwingCaller().eventStream_action(getProxyTarget(stream).instId, stream.esId(), action.action,
                                                   action.esId);
    instance_->decoder().answerNull(request);
}

int32_t KovaInstanceEvent::proxyEventStreamDestroy(KovaReceivedRequest& request, const EventStream& stream) {
    if (!stream.isProxyStream()) {
        return E_ok;
    }
    const uint64_t esId = stream.esId();
    try {
        instance_->throwingCaller().eventStream_destroy(getProxyTarget(stream).instId, esId);
    } catch (const KovaErrorException& e) {
        instance_->decoder().answerError(request, e.getErrorCode(), e.what());
        return e.getErrorCode();
    }
    for (EventSourceEntry& entry : sources_) {
        entry.esIds.erase(std::remove(entry.esIds.begin(), entry.esIds.end(), esId), entry.esIds.end());
    }
    return E_ok;
}

void KovaInstanceEvent::placeStream(uint64_t esId, std::shared_ptr<EventStream> stream) {
    if (esId >= streams_.size()) {
        const uint64_t oldSize = streams_.size();
        streams_.resize(esId + 1);
        for (uint64_t skipped = oldSize; skipped < esId; ++skipped) {
            freeStreamIds_.push_back(skipped);
        }
    } else {
        freeStreamIds_.erase(std::remove(freeStreamIds_.begin(), freeStreamIds_.end(), esId), freeStreamIds_.end());
    }
    forgetStaleProxyStreamId(esId);
    streams_[esId] = std::move(stream);
}

void KovaInstanceEvent::proxyEventStreamCreate(KovaReceivedRequest& request) {
    uint64_t evSrcId = 0;
    request.getArg(kEvSrcId, evSrcId);
    if (getEventSourceInfo(evSrcId) == nullptr) {
        throw KovaErrorExceptionCString(E_unknown_event_source_id, "Unknown event source id");
    }
    if (!sources_[evSrcId].proxy) {
        throw KovaErrorExceptionCString(E_unknown_event_source_id, "Not a proxy event");
    }
    const uint64_t targetInstId = sources_[evSrcId].targetInstId;
    const uint64_t targetEvSrcId = sources_[evSrcId].targetEvSrcId;
    uint64_t ecInstId = 0;
    request.getArg(kEcInstId, ecInstId);
    std::vector<std::string> fields;
    KovaValue fieldsValue;
    const bool hasFields = request.getOptionalArg(kFields, fieldsValue);
    if (hasFields) {
        fields = toStringList(fieldsValue, "fields");
    }
    std::string ecFunc;
    request.getOptionalArg(kEcFunc, ecFunc);
    bool syncEc = false;
    bool counter = false;
    bool disabled = false;
    request.getOptionalArg(kSyncEc, syncEc);
    request.getOptionalArg(kCounter, counter);
    request.getOptionalArg(kDisable, disabled);
    uint64_t startVal = 0;
    request.getOptionalArg(kStartVal, startVal);
    EventCounterMode counterMode;
    KovaValue modeValue;
    const bool hasCounterMode = request.getOptionalArg(kCounterMode, modeValue);
    if (hasCounterMode) {
        if (modeValue.type != Object) {
            throw KovaErrorTypeMismatch("Expected object.", "counterMode", E_argument_type_mismatch);
        }
        KovaU64JsonReader reader(modeValue);
        KovaU64JsonObjectReader object = reader.openObject();
        readEventCounterMode(object, counterMode);
    }
    KovaValueMap options;
    const bool hasOptions = request.readOptionalValueMapArgument(kOptions, options);
    uint64_t minEsId = 0;
    request.getOptionalArg(kMinEsId, minEsId);
    if (minEsId > kMaxMinEsId && minEsId > streams_.size()) {
        throw KovaErrorExceptionCString(E_unsupported_argument_value, "minEsId out of range");
    }
    watchInstanceRegistry();
    KovaRemoteCaller& target = instance_->throwingCaller();
    uint64_t m = std::max<uint64_t>(minEsId, streams_.size());
    uint64_t esId = EventStream::kNone;
    for (uint64_t tries = 0;; ++tries) {
        uint64_t e = EventStream::kNone;
        target.eventStream_create(targetInstId, e, targetEvSrcId, ecInstId, hasFields ? &fields : nullptr, ecFunc,
                                  counter, startVal, hasCounterMode ? &counterMode : nullptr, disabled, false, syncEc,
                                  hasOptions ? &options : nullptr, m, true);
        if (e > kMaxMinEsId && e > streams_.size() && e > m) {
            target.eventStream_destroy(targetInstId, e);
            throw KovaErrorExceptionCString(E_error_creating_event_stream, "Target answered an unusable esId");
        }
        if (e >= streams_.size() || !streams_[e]) {
            esId = e;
            break;
        }
        target.eventStream_destroy(targetInstId, e);
        if (tries == 10) {
            throw KovaErrorExceptionCString(E_internal_error,
                                            "Error: eventStream_create() failed to find a common esId in 10 tries.");
        }
        m = std::max<uint64_t>(m + tries, streams_.size());
    }
    // The calls above may have changed the table; the source is looked up again.
    if (getEventSourceInfo(evSrcId) == nullptr || !sources_[evSrcId].proxy) {
        target.eventStream_destroy(targetInstId, esId);
        throw KovaErrorExceptionCString(E_error_creating_event_stream, "Event source was deleted during creation");
    }
    auto stream = std::make_shared<KovaEventStream>(nullptr);
    stream->setProxyStream(true);
    stream->setup(instance_, this, evSrcId, ecInstId, ecFunc, esId, syncEc);
    placeStream(esId, std::move(stream));
    sources_[evSrcId].esIds.push_back(esId);
    request.beginResult().putU64(esId);
    instance_->decoder().answer(request);
}

void KovaInstanceEvent::event_registerProxyEventSource(KovaReceivedRequest& request) {
    std::string name;
    request.getArg(kName, name);
    uint64_t target = request.callerInstanceId();
    request.getOptionalArg(KovaU64JsonStringConstant("targetInstId"), target);
    const std::string taken =
        "Event already registered with instance Id = " + std::to_string(instance_->getInstanceId());
    if (hasEventSource(name)) {
        throw KovaErrorExceptionString(E_event_source_already_registered, taken, {});
    }
    EventSourceInfo info;
    instance_->throwingCaller().event_getEventSource(target, info, name);
    const uint64_t targetEvSrcId = info.evSrcId;
    // The lookup may have let another registration of the name in.
    if (hasEventSource(name)) {
        throw KovaErrorExceptionString(E_event_source_already_registered, taken, {});
    }
    EventSourceEntry& entry = addEventSource(name);
    const uint64_t ownId = entry.info.evSrcId;
    info.evSrcId = ownId;
    info.hidden = false;
    entry.info = std::move(info);
    entry.info.name = name;
    entry.proxy = true;
    entry.targetInstId = target;
    entry.targetEvSrcId = targetEvSrcId;
    instance_->decoder().answerNull(request);
}

void KovaInstanceEvent::event_unregisterProxyEventSource(KovaReceivedRequest& request) {
    std::string name;
    request.getArg(kName, name);
    const std::string own = std::to_string(instance_->getInstanceId());
    auto it = names_.find(name);
    if (it == names_.end()) {
        throw KovaErrorExceptionString(E_unknown_event_source, "Event is unknown to instance ID = " + own, {});
    }
    if (!sources_[it->second].proxy) {
        throw KovaErrorExceptionString(E_unknown_event_source, "Event is not registered with instance ID = " + own, {});
    }
    const std::vector<uint64_t> esIds = sources_[it->second].esIds;
    std::optional<KovaErrorExceptionString> failure;
    for (uint64_t esId : esIds) {
        try {
            instance_->throwingCaller().eventStream_destroy(instance_->getInstanceId(), esId);
        } catch (const KovaErrorException& e) {
            failure.emplace(e.getErrorCode(), e.what(), std::string());
        }
    }
    if (hasEventSource(name)) {
        deleteEventSource(name);
    }
    if (failure) {
        throw *failure;
    }
    instance_->decoder().answerNull(request);
}

}  // namespace kova::r0main
