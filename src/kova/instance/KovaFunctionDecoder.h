#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/KovaValue.h"

namespace kova::r0main {

class KovaInstance;
class KovaLogger;
class KovaReceivedRequest;

// One log line of text that is already formatted.
void kovaLogError(const KovaLogger& logger, const std::string& text);
void kovaLogWarning(const KovaLogger& logger, const std::string& text);
void kovaLogInfo(const KovaLogger& logger, const std::string& text);
// The message as one-line JSON text, for log lines; never throws.
std::string messageToLogText(const uint64_t* message);

// The message entry of one instance: dispatches requests and notifications by method name to their handlers and
// passes responses on to the pending-request set. One thread at a time; handlers run on the delivering thread.
//
// Every request is answered exactly once: by its handler (through answer()), by the error response of the Kova
// exception it throws, or by E_internal_error for any other exception, which then passes on to the deliverer.
class KovaFunctionDecoder : public KovaInterface {
public:
    using Handler = std::function<void(KovaReceivedRequest&)>;

    class FunctionMapEntry {
    public:
        FunctionMapEntry(Handler handler, std::shared_ptr<const KovaValue> info)
            : handler_(std::move(handler)), info_(std::move(info)) {}
        void call(KovaReceivedRequest& request) const { handler_(request); }
        // The function's description object; Null when its text did not parse.
        const KovaValue& info() const { return *info_; }

    private:
        Handler handler_;
        std::shared_ptr<const KovaValue> info_;
    };

    KovaFunctionDecoder(KovaLogger& logger, KovaInstance* instance);
    ~KovaFunctionDecoder() override;

    void kovaHandleMessage(const uint64_t* message) override;

    // Registers a handler with a description in JSON text (parsed once per process and shared) or as encoded
    // words. A name already registered throws KovaInternalError and changes nothing.
    void registerFunction(const std::string& name, Handler handler, std::string_view jsonDescription);
    void registerFunctionEncoded(const std::string& name, Handler handler, KovaValue description);
    template <class T>
    void registerFunction(T* object, const std::string& name, void (T::*member)(KovaReceivedRequest&),
                          std::string_view jsonDescription) {
        registerFunction(
            name, [object, member](KovaReceivedRequest& request) { (object->*member)(request); }, jsonDescription);
    }
    // An "ec_" function: the standard event-callback arguments are added to the description text.
    void registerEventCallbackFunction(const std::string& name, Handler handler, std::string_view description);
    void eraseFunction(const std::string& name);
    // name when no function has it, else name followed by the smallest free decimal number.
    std::string makeUniqueName(const std::string& name) const;
    bool hasFunction(const std::string& name) const { return functions_.count(name) != 0; }

    void forwardResponsesTo(KovaInterface* handler) { responseHandler_ = handler; }
    void setRemoteInterface(KovaInterface* remote) { remote_ = remote; }
    KovaInterface* remoteInterface() const { return remote_; }

    // Sends the response that the request holds (finishing it when begun) and marks the request answered. A
    // second answer of the same request, and any answer without a remote interface, is dropped.
    void answer(KovaReceivedRequest& request);
    void answerError(KovaReceivedRequest& request, int32_t code, std::string_view message,
                     std::string_view dataJson = {});
    void answerNull(KovaReceivedRequest& request);
    // Sends the request's response to target instead of the remote interface; for callers without an id yet.
    void answerTo(KovaReceivedRequest& request, KovaInterface& target);
    // Records the request as answered without sending anything.
    void markAnswered(const KovaReceivedRequest& request);
    // Arguments that the unsupported-argument check accepts for one function although its description omits them.
    void allowUndeclaredArguments(const std::string& function, std::vector<std::string> names) {
        undeclared_[function] = std::move(names);
    }
    // Whether the request being handled on this thread was answered already.
    bool answered(const KovaReceivedRequest& request) const;
    // Whether the request being handled on this thread runs inside the handler of another request that has not
    // been answered yet (a batch, a handler that calls further instances): that handler may be waiting on this
    // very thread for the answer. A proxy that passed its request on has answered it in this sense.
    static bool insideUnansweredRequest();

    // Sends a whole message through the remote interface; dropped without one.
    void send(const uint64_t* message);

    // The description of the standard event-callback function, with text inserted as its description.
    static std::string eventCallbackDescription(std::string_view text);

private:
    void handleRequest(const uint64_t* message);
    void checkUnsupportedArguments(const FunctionMapEntry& entry, KovaReceivedRequest& request);
    void checkFunctionSupport(KovaReceivedRequest& request);
    void getFunctionInfo(KovaReceivedRequest& request);
    void instance_registerProxyFunction(KovaReceivedRequest& request);
    void unregisterProxyFunction(KovaReceivedRequest& request);
    void callProxiedFunction(KovaReceivedRequest& request);
    void insert(const std::string& name, std::shared_ptr<FunctionMapEntry> entry);

    std::map<std::string, std::shared_ptr<FunctionMapEntry>, std::less<>> functions_;
    std::map<std::string, uint64_t, std::less<>> proxies_;
    std::map<std::string, std::vector<std::string>, std::less<>> undeclared_;
    KovaInterface* responseHandler_ = nullptr;
    KovaInterface* remote_ = nullptr;
    KovaLogger& logger_;
    bool checkUnsupported_;
    KovaInstance* instance_;
    // Cleared by the destructor, so that a handler that destroyed the instance is not followed by more work.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kova::r0main
