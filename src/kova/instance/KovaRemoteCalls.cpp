// The remote-call stubs whose arguments or results are records of this library; the others are defined with the
// request sender.
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/instance/KovaFunctionInfo.h"
#include "kova/instance/event/KovaEventRecords.h"

namespace kova::r0main {
namespace {

constexpr KovaU64JsonStringConstant kEventStreamCreate("eventStream_create");
constexpr KovaU64JsonStringConstant kEventGetEventSource("event_getEventSource");
constexpr KovaU64JsonStringConstant kEventGetEventSources("event_getEventSources");
constexpr const char* kInstanceGetFunctionInfo = "instance_getFunctionInfo";
constexpr KovaU64JsonStringConstant kEvSrcId("evSrcId");
constexpr KovaU64JsonStringConstant kEcInstId("ecInstId");
constexpr KovaU64JsonStringConstant kFields("fields");
constexpr KovaU64JsonStringConstant kEcFunc("ecFunc");
constexpr KovaU64JsonStringConstant kCounter("counter");
constexpr KovaU64JsonStringConstant kStartVal("startVal");
constexpr KovaU64JsonStringConstant kCounterMode("counterMode");
constexpr KovaU64JsonStringConstant kDisable("disable");
constexpr KovaU64JsonStringConstant kSyncEc("syncEc");
constexpr KovaU64JsonStringConstant kOptions("options");
constexpr KovaU64JsonStringConstant kMinEsId("minEsId");
constexpr KovaU64JsonStringConstant kIsProxy("isProxy");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kPrefix("prefix");

}  // namespace

int32_t KovaRemoteCaller::eventStream_create(uint64_t target, uint64_t& esId, uint64_t evSrcId, uint64_t ecInstId,
                                             const std::vector<std::string>* fields, const std::string& ecFunc,
                                             bool counter, uint64_t startVal, const EventCounterMode* counterMode,
                                             bool disable, bool /*stop*/, bool syncEc, const KovaValueMap* options,
                                             uint64_t minEsId, bool isProxy) {
    KovaRequest request;
    KovaU64JsonObjectWriter& params = request.begin(kEventStreamCreate, target).params();
    params.member(kEvSrcId).putU64(evSrcId);
    params.member(kEcInstId).putU64(ecInstId);
    if (fields != nullptr) {
        writeStringArrayMember(params, kFields, *fields);
    }
    if (!ecFunc.empty()) {
        params.member(kEcFunc).putString(ecFunc);
    }
    if (counter) {
        params.member(kCounter).putBool(true);
    }
    if (startVal != 0) {
        params.member(kStartVal).putU64(startVal);
    }
    if (counterMode != nullptr) {
        writeCounterMode(params.member(kCounterMode), *counterMode);
    }
    if (disable) {
        params.member(kDisable).putBool(true);
    }
    if (syncEc) {
        params.member(kSyncEc).putBool(true);
    }
    if (options != nullptr) {
        KovaU64JsonObjectWriter object = params.member(kOptions).beginObject();
        for (const auto& [name, value] : *options) {
            object.member(name).putValue(value);
        }
    }
    if (minEsId != 0) {
        params.member(kMinEsId).putU64(minEsId);
    }
    if (isProxy) {
        params.member(kIsProxy).putBool(true);
    }
    const int32_t code = call(request);
    if (code == E_ok) {
        esId = request.resultReader().readU64();
    }
    return code;
}

int32_t KovaRemoteCaller::event_getEventSource(uint64_t target, EventSourceInfo& source, const std::string& name) {
    KovaRequest request;
    request.begin(kEventGetEventSource, target).params().member(kName).putString(name);
    const int32_t code = call(request);
    if (code == E_ok) {
        KovaU64JsonReader result = request.resultReader();
        KovaU64JsonObjectReader object = result.openObject();
        readEventSourceInfo(object, source);
    }
    return code;
}

int32_t KovaRemoteCaller::event_getEventSources(uint64_t target, std::vector<EventSourceInfo>& list) {
    KovaRequest request;
    request.begin(kEventGetEventSources, target);
    const int32_t code = call(request);
    if (code == E_ok) {
        list.clear();
        KovaU64JsonReader result = request.resultReader();
        KovaU64JsonArrayReader array = result.openArray();
        for (uint64_t i = 0; i < array.count(); ++i) {
            if (array.reader().atEnd()) {
                throw KovaErrorU64JsonEncodingError("Malformatted array.");
            }
            KovaU64JsonObjectReader element = array.reader().openObject();
            EventSourceInfo source;
            readEventSourceInfo(element, source);
            list.push_back(std::move(source));
        }
    }
    return code;
}

int32_t KovaRemoteCaller::instance_getFunctionInfo(uint64_t target, std::map<std::string, FunctionInfo>& functions,
                                                   const std::string& prefix) {
    KovaRequest request;
    request.begin(kInstanceGetFunctionInfo, target);
    if (!prefix.empty()) {
        request.params().member(kPrefix).putString(prefix);
    }
    if (!sender_->sendRequest(request, false)) {
        return request.errorCode();
    }
    KovaU64JsonReader result = request.resultReader();
    readFunctionInfoMap(result, functions);
    return E_ok;
}

}  // namespace kova::r0main
