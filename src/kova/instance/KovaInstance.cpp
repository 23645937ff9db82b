#include "kova/instance/KovaInstance.h"

#include <algorithm>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "os/Process.h"

namespace kova::r0main {

namespace {
constexpr KovaU64JsonStringConstant kEsId("esId");
constexpr KovaU64JsonStringConstant kFields("fields");
constexpr KovaU64JsonStringConstant kTime("time");
constexpr KovaU64JsonStringConstant kSInstId("sInstId");
constexpr KovaU64JsonStringConstant kSyncEc("syncEc");

constexpr const char* kSimulationTimeCallback = "ec_KovaInstance_KOVA_SIMULATION_TIME_EVENT";

constexpr const char* kGetPropertiesInfo =
    "{description:'Gets the properties of this instance.',"
    "args:{instId:{type:'NumberU64',description:'Target instance id.'}},"
    "retval:{type:'Map[String]Value',description:'Property name to value.'},errors:['E_unknown_instance_id']}";
constexpr const char* kPingInfo =
    "{description:'Answers its payload, to test the connection.',"
    "args:{instId:{type:'NumberU64',description:'Target instance id.'},"
    "payload:{type:'Value',description:'Value to send back.',optional:true}},"
    "retval:{type:'Value',description:'The payload, or null without one.'},errors:['E_unknown_instance_id']}";
constexpr const char* kPing2Info =
    "{description:'Answers a PingResult and, when recursive is not 0, first pings the caller back nCalls times.',"
    "args:{instId:{type:'NumberU64',description:'Target instance id.'},"
    "payload:{type:'Value',description:'Value to send back.',optional:true},"
    "recursive:{type:'NumberU64',description:'Levels of reverse pings.',optional:true},"
    "nCalls:{type:'NumberU64',description:'Number of reverse pings at the last level.',optional:true},"
    "seqNr:{type:'NumberU64',description:'Sequence number copied into the result.',optional:true},"
    "returnPayloadBytes:{type:'NumberU64',description:'Size of the payload to answer instead of the own payload.',"
    "optional:true}},"
    "retval:{type:'PingResult',description:'Payload, counters and the codes of failed inner calls.'},"
    "errors:['E_unknown_instance_id','E_io_error']}";
constexpr const char* kBatchCallInfo =
    "{description:'Makes each call of calls in order and answers all their responses.',"
    "args:{instId:{type:'NumberU64',description:'Target instance id.'},"
    "calls:{type:'Request[]',description:'Encoded requests or notifications.'}},"
    "retval:{type:'BatchCallResult',description:'Object whose member results holds one response per call.'},"
    "errors:['E_unknown_instance_id','E_batch_call_result_error','E_inner_call_failed']}";

// The largest payload that instance_ping2 builds, the most reverse pings it makes, and how large batch results
// may grow before the remaining calls are refused.
constexpr uint64_t kMaxPingPayloadBytes = 64ULL << 20;
constexpr uint64_t kMaxPingCalls = 1ULL << 20;
constexpr size_t kMaxBatchResultWords = (64ULL << 20) / 8;

bool pingPayloadMatches(const KovaValue& own, const KovaValue& inner) {
    if (own.type != inner.type) {
        return false;
    }
    switch (own.type) {
    case Null:
        return true;
    case Boolean:
    case NumberU64:
    case NumberS64:
        return own.number == inner.number;
    case NumberDouble: {
        const double a = own.getNumberDouble();
        const double b = inner.getNumberDouble();
        return !(a < b) && !(b < a);
    }
    default:
        return own.data == inner.data && own.words == inner.words;
    }
}

uint64_t pingPayloadSize(const KovaValue& value) {
    switch (value.type) {
    case Boolean:
        return 1;
    case NumberU64:
    case NumberS64:
    case NumberDouble:
        return 8;
    case String:
    case ByteArray:
        return value.data.size();
    case U64Array:
        return value.words.size() * 8;
    default:
        return 0;
    }
}
}  // namespace

KovaInstance::KovaInstance(KovaConnectionInterface* connection, const std::string& name, uint64_t flags)
    : logger_(name),
      decoder_(logger_, this),
      sender_(nullptr, nullptr, &logger_),
      throwingCaller_(&sender_, true),
      nonThrowingCaller_(&sender_, false),
      defaultCaller_(&throwingCaller_) {
    logger_.setInstanceNameCallback([this](uint64_t instId) { return knownInstanceName(instId); });
    info_.instName = name;
    logger_.setName(name);
    decoder_.forwardResponsesTo(&sender_.pendingRequests());
    registerFunction(this, "instance_getProperties", &KovaInstance::getProperties, kGetPropertiesInfo);
    registerFunction(this, "instance_ping", &KovaInstance::ping, kPingInfo);
    registerFunction(this, "instance_ping2", &KovaInstance::ping2, kPing2Info);
    registerFunction(this, "batch_call", &KovaInstance::batchCall, kBatchCallInfo);
    registerCppInterface("KovaInstance", this,
                         "Returns a host pointer to this KovaInstance object. Only instances built on this class "
                         "support it; prefer ordinary Kova calls.");
    properties_["pid"] = KovaValue::fromU64(os::processId());
    properties_["kovaU64JsonVersion"] = KovaValue::fromS64(1);
    // The built-in callbacks exist before registration, whose subscription names them.
    registerEventCallback(
        [this](uint64_t esId, const KovaValueMap&, uint64_t, uint64_t, bool, std::string& error) {
            // Only the event of the instance's own stream: a stream that a client made with this callback on some
            // other event of the global instance changes nothing.
            if (esId == kNone || esId != shutdownStreamId_) {
                error = "not the event stream of this instance for KOVA_SHUTDOWN_LEAVE";
                return static_cast<int32_t>(E_invalid_context);
            }
            registered_ = false;
            sender_.setIdHighPart(KovaRequestSender::kNoInstanceId);
            return 0;
        },
        std::string(kShutdownLeaveCallback),
        "Internal function to mark instance as unregistered when the system shuts down.");
    registerEventCallback([](uint64_t, const KovaValueMap&, uint64_t, uint64_t, bool, std::string&) { return 0; },
                          kSimulationTimeCallback, "Keep track of run state.");
    registerEventCallback(
        [this](uint64_t esId, const KovaValueMap& fields, uint64_t time, uint64_t sInstId, bool syncEc,
               std::string& error) { return registryChanged(esId, fields, time, sInstId, syncEc, error); },
        std::string(kRegistryChangedCallback), "calls attached functions when instance registry has changed");
    decoder_.registerEventCallbackFunction(
        std::string(kUnregisteredCallback), [this](KovaReceivedRequest& r) { disconnectAfterUnregistration(r); },
        "Internal function through which the registry tells an instance that another client unregistered it.");
    connect(connection);
    if (remote_ != nullptr && !name.empty()) {
        try {
            registerInstance(name, flags);
        } catch (...) {
            // No destructor runs for an instance whose construction fails.
            connect(nullptr);
            throw;
        }
    }
}

KovaInstance::~KovaInstance() {
    *alive_ = false;
    try {
        if (registered_) {
            for (uint64_t* esId : {&shutdownStreamId_, &registryStreamId_}) {
                if (*esId != kNone) {
                    nonThrowingCaller_.eventStream_destroy(0, *esId);
                }
            }
            answerRequestsInFlight();
            registered_ = false;
            nonThrowingCaller_.instanceRegistry_unregisterInstance(info_.instId);
        } else {
            answerRequestsInFlight();
        }
        if (connection_ != nullptr && channelId_ != kNone) {
            connection_->unregisterKovaInterfaceChannel(channelId_);
        }
    } catch (const std::exception& e) {
        kovaLogError(logger_, std::string("Failed to unregister instance: ") + e.what());
    }
    connect(nullptr);
    builder_.reset();
}

KovaInstance::InFlightScope::InFlightScope(KovaInstance& instance, KovaReceivedRequest& request)
    : instance_(instance), request_(request), alive_(instance.alive_) {
    instance_.requestsInFlight_.push_back(&request_);
}

KovaInstance::InFlightScope::~InFlightScope() {
    if (!*alive_) {
        return;
    }
    auto& list = instance_.requestsInFlight_;
    list.erase(std::remove(list.begin(), list.end(), &request_), list.end());
}

void KovaInstance::answerRequestsInFlight() {
    // Newest first, as the callbacks nest.
    std::vector<KovaReceivedRequest*> requests;
    requests.swap(requestsInFlight_);
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        KovaReceivedRequest& request = **it;
        if (!request.isNotification() && !decoder_.answered(request)) {
            decoder_.answerNull(request);
        }
    }
}

void KovaInstance::connect(KovaConnectionInterface* connection) {
    connection_ = connection;
    remote_ = connection != nullptr ? connection->getKovaInterface() : nullptr;
    sender_.setConnection(connection_);
    sender_.setRemoteInterface(remote_);
    decoder_.setRemoteInterface(remote_);
    if (remote_ == nullptr) {
        sender_.setIdHighPart(KovaRequestSender::kNoInstanceId);
        registered_ = false;
    }
}

void KovaInstance::setConnectionInterface(KovaConnectionInterface* connection) {
    connect(connection);
}

int32_t KovaInstance::registerInstance(const std::string& name, uint64_t flags) {
    const bool throwOnFailure = (flags & kThrowOnFailure) != 0;
    defaultCaller_ = throwOnFailure ? &throwingCaller_ : &nonThrowingCaller_;
    logger_.setName(name);
    if (connection_ == nullptr) {
        if (!throwOnFailure) {
            return E_not_connected;
        }
        throw KovaErrorExceptionString(E_not_connected,
                                       "Failed to register instance '" + name + "' (no connection interface).", {});
    }
    channelId_ = connection_->registerKovaInterfaceChannel(&decoder_, "local");
    sender_.setIdHighPart(0);
    int32_t code = 0;
    try {
        code = nonThrowingCaller_.instanceRegistry_registerInstance(info_, name, channelId_, (flags & kUniquify) != 0);
    } catch (const KovaErrorException& e) {
        code = e.getErrorCode();
    }
    if (code != 0) {
        sender_.setIdHighPart(KovaRequestSender::kNoInstanceId);
        registered_ = false;
        connection_->unregisterKovaInterfaceChannel(channelId_);
        channelId_ = kNone;
        if (throwOnFailure) {
            throw KovaErrorExceptionString(code, "Failed to register instance '" + name + "'.", {});
        }
        return code;
    }
    sender_.setIdHighPart(info_.instId << 32);
    registered_ = true;
    properties_["instName"] = KovaValue(info_.instName);
    properties_["instId"] = KovaValue::fromU64(info_.instId);
    logger_.setName(info_.instName);
    try {
        subscribeShutdownLeave();
    } catch (const KovaErrorException&) {
        kovaLogWarning(
            logger_,
            "Failed to create event stream for global event KOVA_SHUTDOWN_LEAVE. This may lead to problems if this "
            "instance is still registered when the Kova system shuts down.");
    }
    return 0;
}

void KovaInstance::adoptRegistration(uint64_t instId, uint64_t channelId) {
    info_.instId = instId;
    channelId_ = channelId;
    registered_ = true;
    sender_.setIdHighPart(instId << 32);
    properties_["instName"] = KovaValue(info_.instName);
    properties_["instId"] = KovaValue::fromU64(instId);
}

uint64_t KovaInstance::createEventStream(uint64_t sourceInstId, const std::string& sourceName,
                                         const std::string& ecFunc) {
    EventSourceInfo source;
    throwingCaller_.event_getEventSource(sourceInstId, source, sourceName);
    uint64_t esId = kNone;
    throwingCaller_.eventStream_create(sourceInstId, esId, source.evSrcId, info_.instId, nullptr, ecFunc, false, 0,
                                       nullptr, false, false, false, nullptr, 0, false);
    return esId;
}

void KovaInstance::disconnectAfterUnregistration(KovaReceivedRequest& request) {
    // Another client unregistered this instance: its id is gone, so nothing it sends could be answered.
    registered_ = false;
    sender_.setIdHighPart(KovaRequestSender::kNoInstanceId);
    shutdownStreamId_ = registryStreamId_ = kNone;
    if (!request.isNotification()) {
        decoder_.answerNull(request);
    }
}

void KovaInstance::registerEventCallback(KovaEventCallback callback, const std::string& name,
                                         const std::string& description) {
    eventCallbacks_[name] = std::move(callback);
    decoder_.registerEventCallbackFunction(
        name, [this](KovaReceivedRequest& r) { dispatchDelegateCallback(r); }, description);
}

void KovaInstance::dispatchDelegateCallback(KovaReceivedRequest& request) {
    auto it = eventCallbacks_.find(request.method());
    if (it == eventCallbacks_.end()) {
        throw KovaErrorExceptionCString(E_function_not_supported_by_instance,
                                        "instance does not support this function");
    }
    uint64_t esId = 0;
    uint64_t time = 0;
    uint64_t sInstId = 0;
    bool syncEc = false;
    KovaValueMap fields;
    request.getArg(kEsId, esId);
    request.getArg(kFields, fields);
    request.getArg(kTime, time);
    request.getArg(kSInstId, sInstId);
    request.getOptionalArg(kSyncEc, syncEc);
    // A copy: the callback may replace or remove its own entry.
    KovaEventCallback callback = it->second;
    std::shared_ptr<bool> alive = alive_;
    std::string error;
    int32_t code = 0;
    {
        InFlightScope inFlight(*this, request);
        try {
            code = callback(esId, fields, time, sInstId, syncEc, error);
        } catch (const KovaErrorException&) {
            throw;
        } catch (const std::exception& e) {
            if (*alive) {
                kovaLogError(logger_, "Exception caught in event callback " + std::string(request.method()) + ": " +
                                          e.what() + "\nCall was: " + messageToLogText(request.message()));
            }
            throw;
        }
    }
    if (!*alive) {
        return;
    }
    if (request.isNotification()) {
        if (code != 0) {
            kovaLogError(logger_,
                         std::string(request.method()) + " returned " + kovaErrorCodeToString(code) + ": " + error);
        }
        return;
    }
    if (code != 0) {
        decoder_.answerError(request, code, error);
    } else {
        decoder_.answerNull(request);
    }
}

void KovaInstance::addRegistryChangedCallback(KovaEventCallback callback) {
    registryChangedCallbacks_.push_back(std::move(callback));
    // An instance without an id cannot subscribe: the call fails with E_not_connected, and a later callback tries
    // again.
    if (registryStreamId_ == kNone) {
        registryStreamId_ =
            createEventStream(0, "KOVA_INSTANCE_REGISTRY_CHANGED", std::string(kRegistryChangedCallback));
    }
}

void KovaInstance::subscribeShutdownLeave() {
    if (shutdownStreamId_ == kNone) {
        shutdownStreamId_ = createEventStream(0, "KOVA_SHUTDOWN_LEAVE", std::string(kShutdownLeaveCallback));
    }
}

int32_t KovaInstance::registryChanged(uint64_t esId, const KovaValueMap& fields, uint64_t time, uint64_t sInstId,
                                      bool syncEc, std::string& errorMessage) {
    // Only the events of the instance's own subscription: a stream that a client made with this callback, on the
    // registry or on any other source, changes nothing.
    if (esId == kNone || esId != registryStreamId_) {
        errorMessage = "not the event stream of this instance for KOVA_INSTANCE_REGISTRY_CHANGED";
        return E_invalid_context;
    }
    int32_t result = 0;
    // A copy: a callback may add callbacks.
    const std::vector<KovaEventCallback> callbacks = registryChangedCallbacks_;
    for (const KovaEventCallback& callback : callbacks) {
        try {
            const int32_t code = callback(esId, fields, time, sInstId, syncEc, errorMessage);
            if (result == 0) {
                result = code;
            }
        } catch (const KovaErrorException& e) {
            result = e.getErrorCode();
        }
    }
    if (result != 0) {
        kovaLogWarning(logger_,
                       "Bad status from one or more callback functions for KOVA_INSTANCE_REGISTRY_CHANGED event");
    }
    return result;
}

void KovaInstance::registerCppInterfacePointer(const std::string& name, const void* object, const std::type_info& type,
                                               size_t size, const std::string& description) {
    if (object == nullptr) {
        return;
    }
    std::string text;
    for (char c : description) {
        if (c == '\'' || c == '\\') {
            text += '\\';
        }
        text += c;
    }
    // A suffix registered before fails here, in the function registration, and keeps its stored record.
    decoder_.registerFunction(
        this, "instance_getCppInterface" + name, &KovaInstance::getCppInterface,
        "{description:'" + text +
            "\\nIf this function is present it always returns a non-null pointer. Caller and callee must use the "
            "same layout of the interface class and must run in the same process; the meta-information in "
            "CppInterfacePointer serves a minimal compatibility check of both.',"
            "args:{instId:{type:'NumberU64',description:'Opaque number uniquely identifying the target instance.'}},"
            "retval:{type:'CppInterfacePointer',description:'Pointer to the requested interface of this instance, "
            "with its meta-information.'},errors:['E_unknown_instance_id']}");
    CppInterfacePointer& entry = cppInterfaces_[name];
    entry.pointer = reinterpret_cast<uint64_t>(object);
    entry.typeidName = type.name();
    entry.typeidHashCode = type.hash_code();
    entry.sizeOf = size;
    entry.pid = os::processId();
}

const CppInterfacePointer* KovaInstance::findCppInterface(const std::string& name) const {
    auto it = cppInterfaces_.find(name);
    return it == cppInterfaces_.end() ? nullptr : &it->second;
}

KovaInstanceBuilder& KovaInstance::getBuilder() {
    if (!builder_) {
        builder_ = std::make_unique<KovaInstanceBuilder>(*this);
    }
    return *builder_;
}

void KovaInstance::getProperties(KovaReceivedRequest& request) {
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        for (const auto& [name, value] : properties_) {
            object.member(name).putValue(value);
        }
    }
    decoder_.answer(request);
}

void KovaInstance::ping(KovaReceivedRequest& request) {
    KovaValue payload;
    request.getOptionalArg(KovaU64JsonStringConstant("payload"), payload);
    request.beginResult().putValue(payload);
    decoder_.answer(request);
}

void KovaInstance::ping2(KovaReceivedRequest& request) {
    KovaValue payload;
    uint64_t recursive = 0;
    uint64_t nCalls = 0;
    uint64_t seqNr = 0;
    uint64_t returnBytes = 0;
    const bool hasPayload = request.getOptionalArg(KovaU64JsonStringConstant("payload"), payload);
    const bool hasRecursive = request.getOptionalArg(KovaU64JsonStringConstant("recursive"), recursive);
    const bool hasNCalls = request.getOptionalArg(KovaU64JsonStringConstant("nCalls"), nCalls);
    const bool hasSeqNr = request.getOptionalArg(KovaU64JsonStringConstant("seqNr"), seqNr);
    const bool hasReturnBytes = request.getOptionalArg(KovaU64JsonStringConstant("returnPayloadBytes"), returnBytes);
    if (hasReturnBytes && returnBytes > kMaxPingPayloadBytes) {
        throw KovaErrorExceptionCString(E_data_size_error, "returnPayloadBytes too large");
    }
    if (hasNCalls && nCalls > kMaxPingCalls) {
        throw KovaErrorExceptionCString(E_data_size_error, "nCalls too large");
    }
    const bool innerCalls = hasRecursive && recursive != 0;
    const uint64_t calls = !innerCalls ? 0 : (recursive == 1 && hasNCalls ? nCalls : 1);
    uint64_t numCallsOk = 0;
    std::vector<uint64_t> errors;
    for (uint64_t i = 0; i < calls; ++i) {
        int32_t code = 0;
        try {
            PingResult inner;
            code = nonThrowingCaller_.instance_ping2(request.callerInstanceId(), inner, hasPayload ? &payload : nullptr,
                                                     recursive >= 2 ? recursive - 1 : kNone,
                                                     recursive >= 2 && hasNCalls ? nCalls : kNone, hasSeqNr ? i : kNone,
                                                     hasReturnBytes ? returnBytes : kNone);
            if (code == 0) {
                if (inner.numCallsOk != kNone) {
                    numCallsOk += inner.numCallsOk;
                }
                const bool ok = hasReturnBytes ? pingPayloadSize(inner.payload) == returnBytes / 8 * 8
                                               : pingPayloadMatches(payload, inner.payload);
                if (!ok) {
                    code = E_io_error;
                }
            }
        } catch (const KovaErrorException&) {
            // An answer whose result does not decode is no valid echo.
            code = E_io_error;
        }
        if (code != 0) {
            errors.push_back(static_cast<uint64_t>(static_cast<int64_t>(code)));
            if (code == E_unknown_instance_id || code == E_not_connected) {
                break;
            }
        } else {
            ++numCallsOk;
        }
    }
    if (hasReturnBytes) {
        std::vector<uint64_t> words(returnBytes / 8);
        for (uint64_t i = 0; i < words.size(); ++i) {
            words[i] = i;
        }
        payload = KovaValue(std::move(words));
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        if (payload.type != Null) {
            object.member(KovaU64JsonStringConstant("payload")).putValue(payload);
        }
        if (hasSeqNr) {
            object.member(KovaU64JsonStringConstant("seqNr")).putU64(seqNr);
        }
        if (hasRecursive) {
            object.member(KovaU64JsonStringConstant("recursive")).putU64(recursive);
        }
        if (innerCalls) {
            object.member(KovaU64JsonStringConstant("numCallsOk")).putU64(numCallsOk);
        }
        if (!errors.empty()) {
            object.member(KovaU64JsonStringConstant("errors")).putU64Array(errors);
        }
    }
    decoder_.answer(request);
}

void KovaInstance::batchCall(KovaReceivedRequest& request) {
    KovaValue calls;
    request.getArg(KovaU64JsonStringConstant("calls"), calls);
    if (calls.type != Array) {
        KovaErrorTypeMismatch mismatch("Expected array.", "calls", E_argument_type_mismatch);
        throw mismatch;
    }
    // The inner responses are collected first, since an inner call may reuse this instance's handlers.
    std::vector<std::vector<uint64_t>> results;
    size_t resultWords = 0;
    KovaU64JsonReader reader(calls);
    KovaU64JsonArrayReader array = reader.openArray();
    KovaU64JsonReader& elements = array.reader();
    for (uint64_t i = 0; i < array.count() && !elements.atEnd(); ++i) {
        KovaU64JsonWriter errorResponse;
        auto refuse = [&](int32_t code, std::string_view text) {
            writeErrorResponse(errorResponse, 0, code, text);
            results.push_back(errorResponse.words());
        };
        const uint64_t* element = elements.cursor();
        size_t size = 0;
        try {
            size = elements.getCheckedValueSize();
        } catch (const KovaErrorException&) {
            refuse(E_malformatted_request, "Malformatted element of calls");
            break;
        }
        elements.setCursor(element + size);
        if (resultWords > kMaxBatchResultWords) {
            refuse(E_data_size_error, "Batch results too large");
            continue;
        }
        KovaRequest inner;
        inner.begin("batch_call", 0);
        inner.buffer().clear();
        inner.buffer().putWords(element, size);
        if (!(size >= 6 && (u64json::topByte(element[0]) & 0xFE) == u64json::kRequestKind) ||
            !inner.writer().attach(inner.buffer())) {
            refuse(E_malformatted_request, "Element of calls is not a request");
            continue;
        }
        std::string method;
        try {
            KovaU64JsonReader messageReader(element, element + size);
            KovaDecodedRequest decoded(messageReader);
            method = decoded.method();
        } catch (const KovaErrorException&) {
        }
        // Registration answers its channel, never the batch.
        if (method == "instanceRegistry_registerInstance") {
            refuse(E_unsupported_argument_value, "Function cannot be called in batch_call");
            continue;
        }
        // Inner calls go out as this instance's own: through the global instance's batch they would pass for its
        // events.
        if (isBuiltInCallback(method)) {
            refuse(E_invalid_context, method + " is sent only by the global instance");
            continue;
        }
        if (method == "simulation_waitForInstantiation") {
            // Waiting here would block the thread that must announce the instantiation: only an answer that
            // comes at once is taken.
            KovaRequest wait(true);
            wait.begin("batch_call", 0);
            wait.buffer().clear();
            wait.buffer().putWords(element, size);
            wait.writer().attach(wait.buffer());
            nonThrowingCaller_.call(wait);
            // Once forgotten, no late answer can be stored into the request any more.
            sender_.pendingRequests().remove(wait);
            if (!wait.hasResponse()) {
                refuse(E_unsupported_argument_value, "simulation_waitForInstantiation would wait in batch_call");
                continue;
            }
            results.push_back(wait.responseWords());
            resultWords += wait.responseWords().size();
            continue;
        }
        nonThrowingCaller_.call(inner);
        results.push_back(inner.responseWords());
        resultWords += inner.responseWords().size();
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        KovaU64JsonObjectWriter list = object.member(KovaU64JsonStringConstant("results")).beginArray();
        for (const auto& words : results) {
            list.element().putWords(words.data(), words.size());
        }
    }
    decoder_.answer(request);
}

void KovaInstance::getCppInterface(KovaReceivedRequest& request) {
    const CppInterfacePointer* entry = findCppInterface(std::string(request.method().substr(24)));
    if (entry == nullptr) {
        decoder_.answerError(request, E_function_not_supported_by_instance, "instance does not support this function");
        return;
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        object.member(KovaU64JsonStringConstant("pointer")).putU64(entry->pointer);
        object.member(KovaU64JsonStringConstant("typeidName")).putString(entry->typeidName);
        object.member(KovaU64JsonStringConstant("typeidHashCode")).putU64(entry->typeidHashCode);
        object.member(KovaU64JsonStringConstant("sizeof")).putU64(entry->sizeOf);
        object.member(KovaU64JsonStringConstant("pid")).putU64(entry->pid);
    }
    decoder_.answer(request);
}

}  // namespace kova::r0main
