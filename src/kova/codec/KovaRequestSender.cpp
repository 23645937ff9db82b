#include "kova/codec/KovaRequestSender.h"

#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"

namespace kova::r0main {
namespace {

constexpr const char* kNoInstIdYet =
    "Calling instance has no instId yet. instanceRegistry_registerInstance() must be called before calling Kova "
    "functions.";

thread_local int callDepth = 0;

void answerLocally(KovaRequest& request, int32_t code, const char* text) {
    KovaReceivedRequest local(request.finishMessage(), request.buffer().size());
    const uint64_t* answer = local.setErrorResponse(code, text, "");
    request.setResponse(answer, local.response().size());
}

std::string annotatedText(const KovaU64JsonReader& reader) {
    std::string text;
    appendU64JsonAsJson(text, Annotated, reader.cursor(), reader.remaining());
    return text;
}

}  // namespace

const char* const kTooManyNestedKovaCalls = "Too many nested Kova calls";

KovaCallDepth::Scope::Scope() {
    ++callDepth;
}

KovaCallDepth::Scope::~Scope() {
    --callDepth;
}

int KovaCallDepth::current() {
    return callDepth;
}

KovaPendingRequestSet::~KovaPendingRequestSet() {
    std::lock_guard lock(mutex_);
    for (auto& [id, request] : pending_) {
        request->registeredIn_.store(nullptr);
    }
    pending_.clear();
}

void KovaPendingRequestSet::kovaHandleMessage(const uint64_t* message) {
    if (u64json::topByte(message[0]) != u64json::kResponseKind) {
        throw KovaInternalError("KovaPendingRequestSet::kovaHandleMessage() must only be called with responses.");
    }
    const uint64_t id = getRequestIdFromMessage(message);
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) {
        if (logger_ != nullptr) {
            logger_->warning(
                "KovaPendingRequestSet: Received response with request id 0x%016llx but no such request is waiting "
                "for a response (numPendingRequests=%lld).\n",
                static_cast<unsigned long long>(id), static_cast<long long>(pending_.size()));
        }
        return;
    }
    KovaRequest* request = it->second;
    pending_.erase(it);
    request->registeredIn_.store(nullptr);
    request->setResponse(message);
    responseArrived_.notify_all();
}

void KovaPendingRequestSet::add(KovaRequest& request) {
    std::lock_guard lock(mutex_);
    pending_.emplace(request.requestId(), &request);
    request.registeredIn_.store(this);
}

void KovaPendingRequestSet::remove(KovaRequest& request) {
    std::lock_guard lock(mutex_);
    const auto it = pending_.find(request.requestId());
    if (it != pending_.end() && it->second == &request) {
        pending_.erase(it);
        request.registeredIn_.store(nullptr);
    }
}

bool KovaPendingRequestSet::hasResponse(const KovaRequest& request) const {
    std::lock_guard lock(mutex_);
    return request.hasResponse();
}

void KovaPendingRequestSet::waitForResponse(const KovaRequest& request) const {
    std::unique_lock lock(mutex_);
    responseArrived_.wait(lock, [&] { return request.hasResponse(); });
}

size_t KovaPendingRequestSet::size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

KovaErrorExceptionRequest::KovaErrorExceptionRequest(const KovaRequest& request, std::string callerName,
                                                     std::string targetName)
    : KovaErrorExceptionString(request.errorCode(), request.errorMessage(), {}),
      requestWords_(request.buffer().words()),
      callerName_(std::move(callerName)),
      targetName_(std::move(targetName)) {
    if (request.errorCode() != E_ok && request.hasErrorData()) {
        setData(annotatedText(request.errorDataReader()));
    }
}

std::string KovaErrorExceptionRequest::getCall() const {
    try {
        if (requestWords_.empty()) {
            return "(no message)";
        }
        KovaReceivedRequest decoded(requestWords_.data(), requestWords_.size());
        const KovaU64JsonObjectReader& params = decoded.params();
        std::string text;
        appendU64JsonAsJson(text, Annotated, params.objectBegin(),
                            static_cast<size_t>(params.objectEnd() - params.objectBegin()));
        if (text.size() >= 2) {
            text = text.substr(1, text.size() - 2);
        }
        return (decoded.isNotification() ? "Notification:" : "") + callerName_ + "->" + targetName_ + "." +
               std::string(decoded.method()) + "(" + text + ")";
    } catch (...) {
        return "(no message)";
    }
}

KovaRequestSender::KovaRequestSender(KovaConnectionInterface* connection, KovaInterface* remote, KovaLogger* logger)
    : connection_(connection), remote_(remote), pending_(logger), logger_(logger) {}

std::string KovaRequestSender::getLastError() const {
    std::lock_guard lock(lastErrorMutex_);
    return lastError_;
}

bool KovaRequestSender::sendRequest(KovaRequest& request, bool throwOnError) {
    KovaInterface* remote = remote_.load();
    if (!request.expectsResponse()) {
        const uint64_t* message = request.finishMessage();
        // A caller without an id (never registered, unregistered, or past the shutdown) starts nothing.
        if ((idHighPart_.load() >> 32) == (kNoInstanceId >> 32)) {
            return false;
        }
        if (remote == nullptr) {
            throw KovaErrorExceptionCString(E_not_connected, "The request sender has no connection.");
        }
        if (!KovaCallDepth::maySend()) {
            if (logger_ != nullptr) {
                logger_->error("Dropped a notification: %s\n", kTooManyNestedKovaCalls);
            }
            return false;
        }
        remote->kovaHandleMessage(message);
        return false;
    }
    if (!request.hasResponse()) {
        const uint64_t high = idHighPart_.load();
        request.setRequestId(high | counter_.fetch_add(1));
        if ((high >> 32) == (kNoInstanceId >> 32)) {
            answerLocally(request, E_not_connected, kNoInstIdYet);
        } else if (!KovaCallDepth::maySend()) {
            answerLocally(request, E_internal_error, kTooManyNestedKovaCalls);
        } else {
            if (remote == nullptr) {
                throw KovaErrorExceptionCString(E_not_connected, "The request sender has no connection.");
            }
            pending_.add(request);
            try {
                remote->kovaHandleMessage(request.finishMessage());
                if (request.doNotWait()) {
                    return false;
                }
                if (KovaCallDepth::mayWait()) {
                    waitFor(request);
                } else {
                    // Its answer, when it comes, finds no request and is dropped with the warning.
                    pending_.remove(request);
                    if (!pending_.hasResponse(request)) {
                        answerLocally(request, E_internal_error, kTooManyNestedKovaCalls);
                    }
                }
            } catch (...) {
                pending_.remove(request);
                throw;
            }
        }
    }
    if (request.errorCode() == E_ok) {
        return true;
    }
    const KovaU64JsonWriter& message = request.buffer();
    const uint64_t target = message.size() > 2 && u64json::topNibble(message[0]) == 0xE ? message[2] : 0;
    const std::string caller = logger_ != nullptr ? logger_->getName() : std::string();
    const std::string targetName = logger_ != nullptr ? logger_->instanceName(target) : std::string();
    KovaErrorExceptionRequest error(request, caller, targetName);
    if (throwOnError) {
        throw error;
    }
    std::lock_guard lock(lastErrorMutex_);
    lastError_ = error.toString();
    return false;
}

void KovaRequestSender::waitFor(KovaRequest& request) {
    while (!pending_.hasResponse(request)) {
        KovaConnectionInterface* connection = connection_.load();
        const int32_t result = connection != nullptr ? connection->processAsyncMessages(true)
                                                     : E_current_thread_does_not_have_a_message_queue;
        if (result == E_ok) {
            continue;
        }
        if (result == E_current_thread_does_not_have_a_message_queue) {
            pending_.waitForResponse(request);
            continue;
        }
        throw KovaErrorException(result);
    }
}

namespace {

constexpr KovaU64JsonStringConstant kTcpServerGetPort("tcpServer_getPort");
constexpr KovaU64JsonStringConstant kTcpServerStart("tcpServer_start");
constexpr KovaU64JsonStringConstant kTcpServerStop("tcpServer_stop");
constexpr const char* kInstanceRegistryGetList = "instanceRegistry_getList";
constexpr KovaU64JsonStringConstant kInstanceGetProperties("instance_getProperties");
constexpr KovaU64JsonStringConstant kEventStreamDestroyAll("eventStream_destroyAll");
constexpr KovaU64JsonStringConstant kMinPort("minPort");
constexpr KovaU64JsonStringConstant kMaxPort("maxPort");
constexpr KovaU64JsonStringConstant kConnectionSpec("connectionSpec");
constexpr KovaU64JsonStringConstant kPort("port");
constexpr KovaU64JsonStringConstant kPrefix("prefix");
constexpr KovaU64JsonStringConstant kGetProperties("getProperties");
constexpr KovaU64JsonStringConstant kEventStreamDestroy("eventStream_destroy");
constexpr KovaU64JsonStringConstant kEventStreamEnable("eventStream_enable");
constexpr KovaU64JsonStringConstant kEventStreamDisable("eventStream_disable");
constexpr KovaU64JsonStringConstant kEventStreamFlush("eventStream_flush");
constexpr KovaU64JsonStringConstant kEventStreamGetCounter("eventStream_getCounter");
constexpr KovaU64JsonStringConstant kEventStreamGetState("eventStream_getState");
constexpr KovaU64JsonStringConstant kEventStreamSetOptions("eventStream_setOptions");
constexpr const char* kEventStreamSetTraceRanges = "eventStream_setTraceRanges";
constexpr KovaU64JsonStringConstant kEventStreamAction("eventStream_action");
constexpr const char* kEventRegisterProxyEventSource = "event_registerProxyEventSource";
constexpr const char* kInstanceRegisterProxyFunction = "instance_registerProxyFunction";
constexpr KovaU64JsonStringConstant kEsId("esId");
constexpr KovaU64JsonStringConstant kOptions("options");
constexpr KovaU64JsonStringConstant kRanges("ranges");
constexpr KovaU64JsonStringConstant kAspect("aspect");
constexpr KovaU64JsonStringConstant kAction("action");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kTargetInstId("targetInstId");
constexpr const char* kInstanceRegistryRegisterInstance = "instanceRegistry_registerInstance";
constexpr const char* kInstanceRegistryUnregisterInstance = "instanceRegistry_unregisterInstance";
constexpr KovaU64JsonStringConstant kInstancePing2("instance_ping2");
constexpr KovaU64JsonStringConstant kSimulationTimeGet("simulationTime_get");
constexpr KovaU64JsonStringConstant kInstName("instName");
constexpr KovaU64JsonStringConstant kChannelId("channelId");
constexpr KovaU64JsonStringConstant kUniquify("uniquify");
constexpr KovaU64JsonStringConstant kAInstId("aInstId");
constexpr KovaU64JsonStringConstant kPayload("payload");
constexpr KovaU64JsonStringConstant kRecursive("recursive");
constexpr KovaU64JsonStringConstant kNCalls("nCalls");
constexpr KovaU64JsonStringConstant kSeqNr("seqNr");
constexpr KovaU64JsonStringConstant kReturnPayloadBytes("returnPayloadBytes");
constexpr KovaU64JsonStringConstant kNumCallsOk("numCallsOk");
constexpr KovaU64JsonStringConstant kErrors("errors");
constexpr KovaU64JsonStringConstant kTicks("ticks");
constexpr KovaU64JsonStringConstant kTickHz("tickHz");
constexpr KovaU64JsonStringConstant kRunning("running");
constexpr uint64_t kGlobalInstance = 0;

void putValueMap(KovaU64JsonWriter& writer, const KovaValueMap& map) {
    KovaU64JsonObjectWriter object = writer.beginObject();
    for (const auto& [name, value] : map) {
        object.member(name).putValue(value);
    }
}

// A proxy registration: "name", then "targetInstId" unless it is all ones.
template <class Method>
int32_t registerProxy(KovaRemoteCaller& caller, const Method& method, uint64_t target, const std::string& name,
                      uint64_t targetInstId) {
    KovaRequest request;
    request.begin(method, target).params().member(kName).putString(name);
    if (targetInstId != kNoId) {
        request.params().member(kTargetInstId).putU64(targetInstId);
    }
    return caller.call(request);
}

}  // namespace

int32_t KovaRemoteCaller::call(KovaRequest& request) {
    return sender_->sendRequest(request, throwOnError_) ? E_ok : request.errorCode();
}

int32_t KovaRemoteCaller::tcpServer_getPort(uint16_t& port) {
    KovaRequest request;
    request.begin(kTcpServerGetPort, kGlobalInstance);
    const int32_t code = call(request);
    if (code == E_ok) {
        port = static_cast<uint16_t>(request.resultReader().readU64());
    }
    return code;
}

int32_t KovaRemoteCaller::tcpServer_start(uint16_t& port, uint64_t minPort, uint64_t maxPort) {
    KovaRequest request;
    request.begin(kTcpServerStart, kGlobalInstance);
    request.params().member(kMinPort).putU64(minPort);
    request.params().member(kMaxPort).putU64(maxPort);
    const int32_t code = call(request);
    if (code == E_ok) {
        port = static_cast<uint16_t>(request.resultReader().readU64());
    }
    return code;
}

int32_t KovaRemoteCaller::tcpServer_start(uint64_t& port, const std::string& connectionSpec) {
    KovaRequest request;
    request.begin(kTcpServerStart, kGlobalInstance);
    request.params().member(kConnectionSpec).putString(connectionSpec);
    const int32_t code = call(request);
    if (code == E_ok) {
        KovaU64JsonReader result = request.resultReader();
        KovaU64JsonObjectReader object = result.openObject();
        port = kNoId;
        object.readOptionalU64Member(kPort, port);
    }
    return code;
}

int32_t KovaRemoteCaller::tcpServer_stop() {
    KovaRequest request;
    request.begin(kTcpServerStop, kGlobalInstance);
    return call(request);
}

int32_t KovaRemoteCaller::getList(std::vector<InstanceInfo>& list, const std::string& prefix, bool getProperties,
                                  bool throwOnError) {
    KovaRequest request;
    request.begin(kInstanceRegistryGetList, kGlobalInstance);
    if (!prefix.empty()) {
        request.params().member(kPrefix).putString(prefix);
    }
    if (getProperties) {
        request.params().member(kGetProperties).putBool(true);
    }
    const int32_t code = sender_->sendRequest(request, throwOnError) ? E_ok : request.errorCode();
    if (code == E_ok) {
        KovaU64JsonReader result = request.resultReader();
        readInstanceInfoArray(result, list);
    }
    return code;
}

int32_t KovaRemoteCaller::instanceRegistry_getList(std::vector<InstanceInfo>& list, const std::string& prefix,
                                                   bool getProperties) {
    int32_t code = E_ok;
    try {
        code = getList(list, prefix, getProperties, throwOnError_);
    } catch (const KovaErrorExceptionRequest& error) {
        // A peer that does not know "getProperties" is asked again without it, by the throwing caller too.
        if (!getProperties || error.getErrorCode() != E_unsupported_argument_name) {
            throw;
        }
        code = E_unsupported_argument_name;
    }
    if (getProperties && code == E_unsupported_argument_name) {
        code = getList(list, prefix, false, throwOnError_);
        if (code != E_ok) {
            return code;
        }
    } else if (code != E_ok || !getProperties || list.empty() || !list.front().properties.empty()) {
        return code;
    }
    for (InstanceInfo& info : list) {
        code = instance_getProperties(info.instId, info.properties);
        if (code != E_ok) {
            return code;
        }
    }
    return E_ok;
}

int32_t KovaRemoteCaller::instance_getProperties(uint64_t instanceId, KovaValueMap& properties) {
    KovaRequest request;
    request.begin(kInstanceGetProperties, instanceId);
    const int32_t code = call(request);
    if (code == E_ok) {
        KovaU64JsonReader result = request.resultReader();
        result.readValueMap(properties);
    }
    return code;
}

int32_t KovaRemoteCaller::eventStream_destroyAll(uint64_t instanceId) {
    KovaRequest request;
    request.begin(kEventStreamDestroyAll, instanceId);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_destroy(uint64_t target, uint64_t esId) {
    KovaRequest request;
    request.begin(kEventStreamDestroy, target).params().member(kEsId).putU64(esId);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_enable(uint64_t target, uint64_t esId) {
    KovaRequest request;
    request.begin(kEventStreamEnable, target).params().member(kEsId).putU64(esId);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_disable(uint64_t target, uint64_t esId) {
    KovaRequest request;
    request.begin(kEventStreamDisable, target).params().member(kEsId).putU64(esId);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_flush(uint64_t target, uint64_t esId) {
    KovaRequest request;
    request.begin(kEventStreamFlush, target).params().member(kEsId).putU64(esId);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_getCounter(uint64_t target, uint64_t esId, uint64_t& counter) {
    KovaRequest request;
    request.begin(kEventStreamGetCounter, target).params().member(kEsId).putU64(esId);
    const int32_t code = call(request);
    if (code == E_ok) {
        counter = request.resultReader().readU64();
    }
    return code;
}

int32_t KovaRemoteCaller::eventStream_getState(uint64_t target, uint64_t esId, KovaValueMap& state) {
    KovaRequest request;
    request.begin(kEventStreamGetState, target).params().member(kEsId).putU64(esId);
    const int32_t code = call(request);
    if (code == E_ok) {
        KovaU64JsonReader result = request.resultReader();
        result.readValueMap(state);
    }
    return code;
}

int32_t KovaRemoteCaller::eventStream_setOptions(uint64_t target, uint64_t esId, const KovaValueMap& options) {
    KovaRequest request;
    request.begin(kEventStreamSetOptions, target).params().member(kEsId).putU64(esId);
    putValueMap(request.params().member(kOptions), options);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_setTraceRanges(uint64_t target, uint64_t esId,
                                                     const std::vector<uint64_t>& ranges, const std::string& aspect) {
    KovaRequest request;
    request.begin(kEventStreamSetTraceRanges, target).params().member(kEsId).putU64(esId);
    request.params().member(kRanges).putU64Array(ranges);
    request.params().member(kAspect).putString(aspect);
    return call(request);
}

int32_t KovaRemoteCaller::eventStream_action(uint64_t target, uint64_t esId, const std::string& action,
                                             uint64_t actionEsId) {
    KovaRequest request;
    request.begin(kEventStreamAction, target).params().member(kEsId).putU64(esId);
    {
        KovaU64JsonObjectWriter object = request.params().member(kAction).beginObject();
        object.member(kAction).putString(action);
        if (actionEsId != kNoId) {
            object.member(kEsId).putU64(actionEsId);
        }
    }
    return call(request);
}

int32_t KovaRemoteCaller::event_registerProxyEventSource(uint64_t target, const std::string& name,
                                                         uint64_t targetInstId) {
    return registerProxy(*this, kEventRegisterProxyEventSource, target, name, targetInstId);
}

int32_t KovaRemoteCaller::instance_registerProxyFunction(uint64_t target, const std::string& name,
                                                         uint64_t targetInstId) {
    return registerProxy(*this, kInstanceRegisterProxyFunction, target, name, targetInstId);
}

int32_t KovaRemoteCaller::instanceRegistry_registerInstance(InstanceInfo& result, const std::string& instName,
                                                            uint64_t channelId, bool uniquify) {
    KovaRequest request;
    KovaU64JsonObjectWriter& params = request.begin(kInstanceRegistryRegisterInstance, kGlobalInstance).params();
    params.member(kInstName).putString(instName);
    params.member(kChannelId).putU64(channelId);
    if (uniquify) {
        params.member(kUniquify).putBool(true);
    }
    const int32_t code = call(request);
    if (code == E_ok) {
        KovaU64JsonReader reader = request.resultReader();
        readInstanceInfo(reader, result);
    }
    return code;
}

int32_t KovaRemoteCaller::instanceRegistry_unregisterInstance(uint64_t aInstId) {
    KovaRequest request;
    request.begin(kInstanceRegistryUnregisterInstance, kGlobalInstance).params().member(kAInstId).putU64(aInstId);
    return call(request);
}

int32_t KovaRemoteCaller::instance_ping2(uint64_t target, PingResult& result, const KovaValue* payload,
                                         uint64_t recursive, uint64_t nCalls, uint64_t seqNr,
                                         uint64_t returnPayloadBytes) {
    KovaRequest request;
    KovaU64JsonObjectWriter& params = request.begin(kInstancePing2, target).params();
    if (payload != nullptr && payload->type != Null) {
        params.member(kPayload).putValue(*payload);
    }
    const std::pair<const KovaU64JsonStringConstant*, uint64_t> numbers[] = {
        {&kRecursive, recursive},
        {&kNCalls, nCalls},
        {&kSeqNr, seqNr},
        {&kReturnPayloadBytes, returnPayloadBytes},
    };
    for (const auto& [name, value] : numbers) {
        if (value != kNoId) {
            params.member(*name).putU64(value);
        }
    }
    const int32_t code = call(request);
    if (code == E_ok) {
        result = PingResult();
        KovaU64JsonReader reader = request.resultReader();
        KovaU64JsonObjectReader object = reader.openObject();
        object.readOptionalValueMember(kPayload, result.payload);
        object.readOptionalU64Member(kSeqNr, result.seqNr);
        object.readOptionalU64Member(kRecursive, result.recursive);
        object.readOptionalU64Member(kNumCallsOk, result.numCallsOk);
        std::vector<uint64_t> errors;
        if (object.readOptionalU64ArrayMember(kErrors, errors)) {
            for (uint64_t error : errors) {
                result.errors.push_back(static_cast<int32_t>(static_cast<uint32_t>(error)));
            }
        }
    }
    return code;
}

int32_t KovaRemoteCaller::simulationTime_get(uint64_t target, SimulationTimeObject& result) {
    KovaRequest request;
    request.begin(kSimulationTimeGet, target);
    const int32_t code = call(request);
    if (code == E_ok) {
        KovaU64JsonReader reader = request.resultReader();
        KovaU64JsonObjectReader object = reader.openObject();
        result.ticks = object.readU64Member(kTicks);
        result.tickHz = object.readU64Member(kTickHz);
        result.running = object.readBoolMember(kRunning);
    }
    return code;
}

}  // namespace kova::r0main
