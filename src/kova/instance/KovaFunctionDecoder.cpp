/*
 * Dispatches messages for one instance: a request goes to the handler registered under its method
 * name, a response to the response handler. Handlers may answer through answer() and its variants;
 * a request they leave open gets a null result, and a KovaErrorException becomes an error
 * response. A stack of active calls on each thread records which requests were answered, so that a
 * second answer is not sent. Built-in functions, event callbacks and proxies share one function
 * table, and a proxy forwards its calls to another instance. Replies normally leave through
 * send(), which does nothing while remote_ is null.
 */
#include "kova/instance/KovaFunctionDecoder.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonToJson.h"
#include "kova/instance/KovaFunctionInfo.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main {

namespace {

constexpr KovaU64JsonStringConstant kFunctions("functions");
constexpr KovaU64JsonStringConstant kName("name");
constexpr KovaU64JsonStringConstant kArgs("args");
constexpr KovaU64JsonStringConstant kPrefix("prefix");
constexpr KovaU64JsonStringConstant kTargetInstId("targetInstId");

// The requests being handled on this thread, innermost last, with whether each was answered.
struct ActiveCall {
    // The address serves as identity, so the request must outlive its entry; handleRequest ensures
    // this by creating the scope after the request.
    const KovaReceivedRequest* request;
    bool answered;
};
// Being local to the thread it needs no lock, but a request that is answered on another thread is
// not found there.
thread_local std::vector<ActiveCall> activeCalls;

// Keeps one entry on the stack for as long as a request is handled, and removes it on exceptions
// too. Scopes nest strictly, so the last entry belongs to the innermost scope. A copy would remove
// an entry twice, hence the deleted operations.
class ActiveCallScope {
public:
    explicit ActiveCallScope(const KovaReceivedRequest& request) { activeCalls.push_back({&request, false}); }
    ~ActiveCallScope() { activeCalls.pop_back(); }
    ActiveCallScope(const ActiveCallScope&) = delete;
    ActiveCallScope& operator=(const ActiveCallScope&) = delete;
    // Reads the last entry, so it is right only while this scope is the innermost. handleRequest
    // asks after the handler has ended, when nested scopes are gone.
    bool answered() const { return activeCalls.back().answered; }

private:
    KovaCallDepth::Scope depth_;
};

// Searches from the innermost call outwards and returns null for a request that isn't being
// handled on this thread. The pointer is good only until the next push, as the vector may move its
// entries.
ActiveCall* findActive(const KovaReceivedRequest& request) {
    for (auto it = activeCalls.rbegin(); it != activeCalls.rend(); ++it) {
        if (it->request == &request) {
            return &*it;
        }
    }
    return nullptr;
}

// Descriptions are parsed once per process: every component registers the same texts.
std::shared_ptr<const KovaValue> parseDescription(std::string_view text, const std::string& name,
                                                  const KovaLogger& logger) {
    // Guards cache.
    static std::mutex mutex;
    // The transparent comparison lets find() take the string_view directly, without building a
    // string for each lookup.
    static std::map<std::string, std::shared_ptr<const KovaValue>, std::less<>> cache;
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(text);
        if (it != cache.end()) {
            return it->second;
        }
    }
    // Parsing happens outside the lock. Two threads may thus parse the same text at once;
    // emplace() below keeps the first result, and both return that one.
    auto value = std::make_shared<KovaValue>();
    try {
        KovaU64JsonWriter writer;
        jsonToU64Json(text, writer);
        value->setU64JsonDataForObjectOrArray(writer.data(), writer.size());
    } catch (const KovaErrorException& e) {
        logger.error("Error while parsing FunctionInfo JSON for function '%s':\n%s\n", name.c_str(),
                     e.getMessage().c_str());
        // A text that can't be parsed still gives a usable pointer, so the function is registered
        // all the same. The result isn't cached, so each further registration with this text logs
        // the error again.
        return value;
    }
    std::lock_guard lock(mutex);
    return cache.emplace(std::string(text), std::move(value)).first->second;
}

bool isRequestHeader(uint64_t word) {
    // Clearing the lowest bit of the kind accepts two kinds with one comparison: kRequestKind and
    // the one that differs from it in that bit alone.
    return (u64json::topByte(word) & 0xFE) == u64json::kRequestKind;
}

// The descriptions use a relaxed JSON with bare names and single quotes, which jsonToU64Json
// reads. They are more than documentation: checkUnsupportedArguments and checkFunctionSupport look
// arguments up in "args", so a new argument has to be listed there as well.
constexpr const char* kCheckFunctionSupportInfo =
    "{description:'Checks whether the instance supports the given functions and, where listed, their arguments.',"
    "args:{instId:{type:'NumberU64',description:'Target instance id.'},"
    "functions:{type:'FunctionSupportRequest[]',description:'Functions (name, optional args) to check.'}},"
    "retval:{type:'Boolean',description:'True when every function and argument is supported.'},"
    "errors:['E_unknown_instance_id']}";
constexpr const char* kGetFunctionInfoInfo =
    "{description:'Gets the descriptions of the functions of this instance whose names start with prefix.',"
    "args:{instId:{type:'NumberU64',description:'Target instance id.'},"
    "prefix:{type:'String',description:'Name prefix; all functions when missing or empty.',optional:true}},"
    "retval:{type:'Map[String]FunctionInfo',description:'Function name to description.'},"
    "errors:['E_unknown_instance_id']}";
constexpr const char* kRegisterProxyFunctionInfo =
    "{description:'Register a proxy function which transparently forwards all calls to a target instance. This can "
    "be used to expose a function on a proxy instance while it is implemented in the target instance. The main use "
    "case is to add global functions to the global instance and implement them in another instance.\\nThis "
    "function is an internal infrastructure function. Clients never need to call it.\\nCalling this function for "
    "an already registered function (proxy or normal function) returns E_function_already_registered. The target "
    "instance must already be registered in the global instance and the function must already be registered in "
    "the target instance before calling this function.',"
    "args:{instId:{type:'NumberU64',description:'Opaque number uniquely identifying the proxy instance.'},"
    "name:{type:'String',description:'Name of the proxy function. If this function is not supported by the target "
    "instance, E_unknown_function_name is returned.'},"
    "targetInstId:{type:'NumberU64',description:'Calls to the proxy function are transparently forwarded to this "
    "instance. If this is not a valid instance id, E_unknown_instance_id is returned. If this is missing, the "
    "instance id in the request id is used as the target instance.',optional:true}},"
    "retval:{type:'Null',description:'Function has no return value.'},"
    "errors:['E_unknown_instance_id','E_unknown_function_name','E_function_already_registered']}";
constexpr const char* kUnregisterProxyFunctionInfo =
    "{description:'Unregister proxy function. This is the counterpart of instance_registerProxyFunction(). This "
    "function is an internal infrastructure function. Clients never need to call it.',"
    "args:{instId:{type:'NumberU64',description:'Opaque number uniquely identifying the proxy instance.'},"
    "name:{type:'String',description:'Name of the proxy function. If this function was not registered as a proxy "
    "function, E_unknown_function_name is returned.'}},"
    "retval:{type:'Null',description:'Function has no return value.'},"
    "errors:['E_unknown_instance_id','E_unknown_function_name']}";

}  // namespace

namespace {
// Removes one line feed at the end, because the log functions below add their own; "a\n" and "a"
// thus log alike. Further line feeds are kept.
std::string withoutLineFeed(const std::string& text) {
    return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}
}  // namespace

void kovaLogError(const KovaLogger& logger, const std::string& text) {
    // The text is passed as an argument and not as the format, so percent signs in it are printed
    // as they are.
    logger.error("%s\n", withoutLineFeed(text).c_str());
}

void kovaLogWarning(const KovaLogger& logger, const std::string& text) {
    logger.warning("%s\n", withoutLineFeed(text).c_str());
}

void kovaLogInfo(const KovaLogger& logger, const std::string& text) {
    logger.info("%s\n", withoutLineFeed(text).c_str());
}

// Used while errors are being logged, so a message that can't be converted yields a placeholder
// text with the reason instead of another exception.
std::string messageToLogText(const uint64_t* message) {
    try {
        return u64JsonMessageToString(message, Compact);
    } catch (const std::exception& e) {
        return std::string("(unprintable message: ") + e.what() + ")";
    }
}

// The environment variable is read once here, so later changes don't affect this decoder. The
// built-in functions are registered like any others, which makes them appear in
// instance_getFunctionInfo and keeps their names from being registered again.
KovaFunctionDecoder::KovaFunctionDecoder(KovaLogger& logger, KovaInstance* instance)
    : logger_(logger), checkUnsupported_(getEnvU64("KOVA_CHECK_UNSUPPORTED_ARGUMENTS", 0) != 0), instance_(instance) {
    registerFunction(this, "instance_checkFunctionSupport", &KovaFunctionDecoder::checkFunctionSupport,
                     kCheckFunctionSupportInfo);
    registerFunction(this, "instance_getFunctionInfo", &KovaFunctionDecoder::getFunctionInfo, kGetFunctionInfoInfo);
    registerFunction(this, "instance_registerProxyFunction", &KovaFunctionDecoder::instance_registerProxyFunction,
                     kRegisterProxyFunctionInfo);
    registerFunction(this, "instance_unregisterProxyFunction", &KovaFunctionDecoder::unregisterProxyFunction,
                     kUnregisterProxyFunctionInfo);
}

// A handler may destroy the decoder that is running it. handleRequest holds its own reference to
// this flag and checks it before it touches a member again.
KovaFunctionDecoder::~KovaFunctionDecoder() {
    *alive_ = false;
}

// The single place where functions enter the table. A taken name throws, and the function
// registered first stays in place.
void KovaFunctionDecoder::insert(const std::string& name, std::shared_ptr<FunctionMapEntry> entry) {
    if (!functions_.emplace(name, std::move(entry)).second) {
        throw KovaInternalError("KovaFunctionDecoder::registerFunction(" + name + "): function is already registered");
    }
}

void KovaFunctionDecoder::registerFunction(const std::string& name, Handler handler, std::string_view jsonDescription) {
    // Checked before the description is parsed, so that a duplicate name costs no parsing and logs
    // no parse error; insert() checks it again.
    if (functions_.count(name) != 0) {
        throw KovaInternalError("KovaFunctionDecoder::registerFunction(" + name + "): function is already registered");
    }
    insert(name,
           std::make_shared<FunctionMapEntry>(std::move(handler), parseDescription(jsonDescription, name, logger_)));
}

// Takes a description that is encoded already, as for proxies, and so goes past the cache of
// parsed texts.
void KovaFunctionDecoder::registerFunctionEncoded(const std::string& name, Handler handler, KovaValue description) {
    insert(name,
           std::make_shared<FunctionMapEntry>(std::move(handler), std::make_shared<KovaValue>(std::move(description))));
}

// Event callbacks share one list of arguments, so only the description text differs between them.
std::string KovaFunctionDecoder::eventCallbackDescription(std::string_view text) {
    // The text is inserted into a single-quoted string, so its quotes and backslashes are escaped.
    std::string escaped;
    for (char c : text) {
        // The text "it's" becomes "it\'s"; without the backslash the quote would end the string
        // early and the description would not parse.
        if (c == '\'' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return "{description:'" + escaped +
           "',args:{  instId:{type:'NumberU64', description:'Target instance id.'},  esId:{type:'NumberU64', "
           "description:'Event stream id.'},  fields:{type:'Object', description:'Object which contains the names "
           "and values of event source fields.'},  time:{type:'NumberU64', description:'Simulation time timestamp of "
           "the event.'},  sInstId:{type:'NumberU64', description:'Source instId: Instance which generated and sent "
           "this event.'},  syncEc:{type:'Boolean', description:'Synchronous callback behaviour.', "
           "optional:true},},retval:{type:'Null'}}";
}

void KovaFunctionDecoder::registerEventCallbackFunction(const std::string& name, Handler handler,
                                                        std::string_view description) {
    registerFunction(name, std::move(handler), eventCallbackDescription(description));
}

// Returns the name itself when it is free, or else the name with the lowest free number: with "ec"
// and "ec0" taken the result is "ec1". Nothing is reserved, so the caller must register the name
// before it asks for the next one.
std::string KovaFunctionDecoder::makeUniqueName(const std::string& name) const {
    if (functions_.count(name) == 0) {
        return name;
    }
    for (uint64_t n = 0;; ++n) {
        std::string candidate = name + std::to_string(n);
        if (functions_.count(candidate) == 0) {
            return candidate;
        }
    }
}

// An unknown name is ignored. Erasing a function from within its own handler works, because
// handleRequest holds the entry.
void KovaFunctionDecoder::eraseFunction(const std::string& name) {
    functions_.erase(name);
}

void KovaFunctionDecoder::send(const uint64_t* message) {
    if (remote_ != nullptr) {
        remote_->kovaHandleMessage(message);
    }
}

// Gives false as well for a request that isn't active on this thread.
bool KovaFunctionDecoder::answered(const KovaReceivedRequest& request) const {
    const ActiveCall* call = findActive(request);
    return call != nullptr && call->answered;
}

// Tells whether a call further out on this thread still waits for its answer; the innermost call
// is left out. The size check comes first because end() - 1 is not valid on an empty vector. With
// an unanswered outer call and the current one inside it, the result is true.
bool KovaFunctionDecoder::insideUnansweredRequest() {
    return activeCalls.size() > 1 && std::any_of(activeCalls.begin(), activeCalls.end() - 1,
                                                 [](const ActiveCall& call) { return !call.answered; });
}

// Sends the response held by the request, at most once while the request is active on this thread.
// A further attempt is logged and dropped.
void KovaFunctionDecoder::answer(KovaReceivedRequest& request) {
    ActiveCall* call = findActive(request);
    if (call != nullptr) {
        if (call->answered) {
            kovaLogWarning(logger_, "Dropped a second answer to " + std::string(request.method()));
            return;
        }
        // Set before sending, so that an attempt to answer again while the response is being
        // delivered is recognised as the second one.
        call->answered = true;
    }
    const uint64_t* words = request.finishResponse();
    // A request that has no response to send is still marked as answered, but nothing goes out.
    if (words != nullptr && !request.response().empty()) {
        send(words);
    }
}

// For a handler whose answer goes out by another way: it stops handleRequest from adding a null
// result or an error response.
void KovaFunctionDecoder::markAnswered(const KovaReceivedRequest& request) {
    ActiveCall* call = findActive(request);
    if (call != nullptr) {
        call->answered = true;
    }
}

// Like answer(), but delivers to the given interface instead of remote_, and drops a second answer
// without a log entry.
void KovaFunctionDecoder::answerTo(KovaReceivedRequest& request, KovaInterface& target) {
    ActiveCall* call = findActive(request);
    if (call != nullptr) {
        if (call->answered) {
            return;
        }
        call->answered = true;
    }
    target.kovaHandleMessage(request.finishResponse());
}

void KovaFunctionDecoder::answerError(KovaReceivedRequest& request, int32_t code, std::string_view message,
                                      std::string_view dataJson) {
    request.setErrorResponse(code, message, dataJson);
    answer(request);
}

void KovaFunctionDecoder::answerNull(KovaReceivedRequest& request) {
    request.beginResult().putNull();
    answer(request);
}

// Requests and notifications are handled here, while responses go to the handler set by
// forwardResponsesTo(). A null message, or a response without such a handler, throws to the
// caller.
void KovaFunctionDecoder::kovaHandleMessage(const uint64_t* message) {
    if (message == nullptr) {
        throw KovaErrorExceptionCString(E_unsupported_argument_value, "Null message");
    }
    if (isRequestHeader(message[0])) {
        handleRequest(message);
        return;
    }
    if (responseHandler_ == nullptr) {
        throw KovaInternalError(
            "KovaFunctionDecoder::kovaHandleResponse() called but no local response handler was set "
            "(forwardResponsesTo() was not called)");
    }
    responseHandler_->kovaHandleMessage(message);
}

void KovaFunctionDecoder::handleRequest(const uint64_t* message) {
    // However deep this thread is nested, the request is handled: what it may call in turn is bounded by the
    // sender and by callProxiedFunction (KovaCallDepth).
    const bool notification = u64json::topByte(message[0]) == u64json::kNotificationKind;
    // Held in an optional so that a failing constructor can be caught here, while a good request
    // lives on after the try block.
    std::optional<KovaReceivedRequest> request;
    try {
        request.emplace(message);
    } catch (const KovaErrorException& e) {
        // The id is readable when the header's length covers it.
        const uint64_t length = message[0] & u64json::kLow48;
        // A malformed request is answered under its own id, so its caller doesn't wait in vain. A
        // notification expects no answer and is only logged.
        if (!notification && length >= 1) {
            KovaU64JsonWriter response;
            writeErrorResponse(response, message[1], E_malformatted_request, e.getMessage());
            send(response.data());
            return;
        }
        kovaLogError(logger_, "Dropped a malformed message: " + std::string(e.what()));
        return;
    }
    // Declared after the request and thus destroyed before it, so the stack never holds a pointer
    // to a request that is gone.
    ActiveCallScope scope(*request);
    const std::shared_ptr<bool> alive = alive_;
    try {
        auto it = functions_.find(request->method());
        if (it == functions_.end()) {
            // Thrown inside the try block, so an unknown function reaches the caller as an
            // ordinary error response.
            throw KovaErrorExceptionString(
                E_function_not_supported_by_instance,
                "KovaFunctionDecoder::kovaHandleRequest(): Function '" + std::string(request->method()) +
                    "' not supported by instance instId=" + std::to_string(request->targetInstanceId()),
                {});
        }
        // The entry stays alive while it runs, even when the handler erases its own function.
        std::shared_ptr<FunctionMapEntry> entry = it->second;
        // Runs before the handler, so a request with unsupported arguments is refused before it
        // has any effect.
        if (checkUnsupported_) {
            checkUnsupportedArguments(*entry, *request);
        }
        entry->call(*request);
        // The handler may have destroyed this decoder. From here on members are used only if the
        // flag is still set; the scope and the request are local and remain valid.
        if (!*alive) {
            return;
        }
        // A handler that returns without answering has succeeded with nothing to report, so the
        // caller gets null. Notifications never get an answer.
        if (!scope.answered() && !request->isNotification() && remote_ != nullptr) {
            answerNull(*request);
        }
    } catch (const KovaErrorException& e) {
        if (!*alive) {
            return;
        }
        // The caller has its answer already and can't be sent another one, so the exception is
        // only logged.
        if (scope.answered()) {
            kovaLogError(logger_, "Caught exception after the answer in KovaFunctionDecoder::kovaHandleRequest(): " +
                                      std::string(e.what()));
        } else if (request->isNotification() || remote_ == nullptr) {
            kovaLogError(logger_, std::string("Caught exception in KovaFunctionDecoder::kovaHandleRequest(): ") +
                                      e.what() + "\nCall was: " + messageToLogText(message) + "\n");
        } else {
            // Data that is no JSON text (an annotated dump, say) is left out rather than sent as a string.
            std::string data = e.getData();
            if (!data.empty()) {
                try {
                    // The parsed value isn't needed; the call only tests whether the data is JSON.
                    jsonToKovaValue(data);
                } catch (const KovaErrorException&) {
                    data.clear();
                }
            }
            request->setErrorResponse(e.getErrorCode(), e.getMessage(), data);
            answer(*request);
        }
    } catch (const std::exception& e) {
        // Other exceptions are sent to the caller as an internal error and also rethrown, so
        // whoever delivered the message sees them too.
        if (*alive && !scope.answered() && !request->isNotification()) {
            request->setErrorResponse(E_internal_error, e.what(), {});
            answer(*request);
        }
        throw;
    }
}

// Throws for the first argument that the function's description doesn't list. The argument instId
// is accepted for every function, and undeclared_ names further exceptions by method. A
// description without "args" allows no others.
void KovaFunctionDecoder::checkUnsupportedArguments(const FunctionMapEntry& entry, KovaReceivedRequest& request) {
    KovaU64JsonReader infoReader(entry.info());
    KovaU64JsonObjectReader info = infoReader.openObject();
    std::optional<KovaU64JsonObjectReader> args;
    if (info.findMember(kArgs)) {
        // findMember() leaves the reader at the value it found, so the object opened here is the
        // one under "args".
        args.emplace(info.reader().openObject());
    }
    KovaU64JsonObjectReader& object = request.params();
    // The request has a single reader for its parameters. It is set back to the start for this
    // pass, and again afterwards so that the handler finds it unread.
    object.rewind();
    std::string name;
    KovaValue value;
    while (object.nextMember(name, value)) {
        if (name == "instId" || (args && args->findMember(name))) {
            continue;
        }
        auto extra = undeclared_.find(request.method());
        if (extra != undeclared_.end() &&
            std::find(extra->second.begin(), extra->second.end(), name) != extra->second.end()) {
            continue;
        }
        // Starts from the unknown-member error, which takes the argument's name, and replaces its
        // code and message to fit an argument.
        KovaErrorUnknownMember unsupported(name);
        unsupported.setErrorCode(E_unsupported_argument_name);
        unsupported.setMessage("Unsupported argument");
        throw unsupported;
    }
    object.rewind();
}

// Answers with a single boolean for the whole list. An unknown function or argument makes it false
// and is not an error, and the search stops at the first one.
void KovaFunctionDecoder::checkFunctionSupport(KovaReceivedRequest& request) {
    KovaValue functions;
    request.getArg(kFunctions, functions);
    bool supported = true;
    KovaU64JsonReader reader(functions);
    KovaU64JsonArrayReader array = reader.openArray();
    for (uint64_t i = 0; i < array.count() && supported && !array.reader().atEnd(); ++i) {
        KovaU64JsonObjectReader element = array.reader().openObject();
        const std::string name = element.readStringMember(kName);
        auto it = functions_.find(name);
        if (it == functions_.end()) {
            supported = false;
            break;
        }
        std::vector<std::string> wanted;
        // An entry that lists no arguments asks for the function alone, and that was found above.
        if (!element.findMember(kArgs)) {
            continue;
        }
        readStringArray(element.reader(), wanted);
        KovaU64JsonReader infoReader(it->second->info());
        KovaU64JsonObjectReader info = infoReader.openObject();
        if (!info.findMember(kArgs)) {
            throw KovaErrorUnknownMember(kArgs);
        }
        KovaU64JsonObjectReader args = info.reader().openObject();
        for (const std::string& arg : wanted) {
            if (!args.findMember(arg)) {
                supported = false;
                break;
            }
        }
    }
    request.beginResult().putBool(supported);
    answer(request);
}

// Copies the stored descriptions of matching functions into one object. A missing prefix stays
// empty, and every name starts with the empty text.
void KovaFunctionDecoder::getFunctionInfo(KovaReceivedRequest& request) {
    std::string prefix;
    request.getOptionalArg(kPrefix, prefix);
    KovaU64JsonWriter& out = request.beginResult();
    {
        // The inner block ends the object writer's life before answer() finishes the response.
        KovaU64JsonObjectWriter object = out.beginObject();
        for (const auto& [name, entry] : functions_) {
            if (startsWith(name, prefix)) {
                object.member(name).putValue(entry->info());
            }
        }
    }
    answer(request);
}

// Registers under the same name a function that hands its calls to the target. The description is
// fetched from the target, so the proxy describes itself as the real function does and its
// arguments can be checked here too.
void KovaFunctionDecoder::instance_registerProxyFunction(KovaReceivedRequest& request) {
    std::string name;
    request.getArg(kName, name);
    // Without the optional argument the caller itself is the target, which lets an instance offer
    // its own function through this one.
    uint64_t target = request.callerInstanceId();
    request.getOptionalArg(kTargetInstId, target);
    if (functions_.count(name) != 0) {
        answerError(request, E_function_already_registered,
                    "function was already registered, either as a proxy or a non-proxy function");
        return;
    }
    std::map<std::string, FunctionInfo> functions;
    // The name is sent as a prefix, so asking for "foo" may also bring "foobar"; the lookup below
    // picks the exact name. A failure comes back as a code, which is passed on to the caller.
    const int32_t code = instance_->nonThrowingCaller().instance_getFunctionInfo(target, functions, name);
    if (code != 0) {
        answerError(request, code, "error getting function info for proxy function");
        return;
    }
    auto found = functions.find(name);
    if (found == functions.end()) {
        answerError(request, E_unknown_function_name, "proxy function " + name + " not known in target instance");
        return;
    }
    // The description passes through the record, which keeps description, arguments and result only.
    KovaU64JsonWriter words;
    writeFunctionInfo(words, found->second);
    KovaU64JsonReader reader(words.data(), words.data() + words.size());
    registerFunctionEncoded(
        name, [this](KovaReceivedRequest& r) { callProxiedFunction(r); }, reader.readValue());
    // Stored only once the registration has succeeded, so a name that could not be registered
    // leaves no target behind.
    proxies_[name] = target;
    answerNull(request);
}

void KovaFunctionDecoder::unregisterProxyFunction(KovaReceivedRequest& request) {
    std::string name;
    request.getArg(kName, name);
    // The erase is also the test: a normal function has no entry in proxies_, so it can't be
    // removed by this call.
    if (proxies_.erase(name) == 0) {
        answerError(request, E_unknown_function_name, "function was not previously registered as proxy function");
        return;
    }
    eraseFunction(name);
    answerNull(request);
}

// Forwards the request instead of calling the target and waiting for it. One handler serves all
// proxies and finds the target by the method name of the request.
void KovaFunctionDecoder::callProxiedFunction(KovaReceivedRequest& request) {
    auto it = proxies_.find(request.method());
    if (it == proxies_.end()) {
        throw KovaInternalError("KovaFunctionDecoder::callProxiedFunction() called for unregistered function");
    }
    // Forwarding may lead to further nested calls, including proxies that point at each other. The
    // limit ends such a chain with an error response to the caller.
    if (!KovaCallDepth::maySend()) {
        throw KovaErrorExceptionCString(E_internal_error, kTooManyNestedKovaCalls);
    }
    // The received message is left as it is; the copy is the one addressed to the target.
    KovaU64JsonWriter copy;
    copyRequestForInstance(copy, request.message(), it->second);
    // The target answers the caller; this instance sends nothing of its own.
    ActiveCall* call = findActive(request);
    if (call != nullptr) {
        // Marked by hand, as no answer() runs here. Otherwise handleRequest would add a null
        // result, and the caller would get two responses to one request.
        call->answered = true;
    }
    send(copy.data());
}

}  // namespace kova::r0main
