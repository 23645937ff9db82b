// A Kova plug-in that answers from a thread of its own and holds its first answer until the test lets it go, so
// that the engine's load of it lasts as long as the test wants. When the engine's first request reaches it, it
// prints "held plug-in: holding" and waits until it reads a line from the file (a named pipe) that
// HELD_PLUGIN_RELEASE names. With HELD_PLUGIN_ASK set, it then asks the engine, in its own instance's name, for the
// instantiation parameters, prints "held plug-in: listed <name>,<name>,..." when the answer comes, and only then
// answers that first request. From then on it answers at once. It has one instantiation parameter, "mode" (a
// string, default "default"), and prints "held plug-in: instantiated with mode=<value>" when it is instantiated.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/Export.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRecords.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/instance/KovaPluginInterface.h"

namespace {

namespace kv = kova::r0main;

constexpr const char* kInstanceName = "plugin.held";
constexpr uint64_t kRegistrationId = 1;
constexpr uint64_t kQuestionSequence = 2;

void say(const std::string& line) {
    std::printf("held plug-in: %s\n", line.c_str());
    std::fflush(stdout);
}

// Blocks until the test writes a line into the pipe; returns at once when no pipe is named.
void waitForRelease() {
    const char* path = std::getenv("HELD_PLUGIN_RELEASE");
    if (path == nullptr) {
        return;
    }
    std::ifstream pipe(path);
    std::string line;
    std::getline(pipe, line);
}

void answerInstantiate(kv::KovaReceivedRequest& request) {
    kv::KovaValue values;
    request.getArg(kv::KovaU64JsonStringConstant("paramValues"), values);
    std::string mode = "default";
    kv::KovaU64JsonReader reader(values);
    kv::KovaU64JsonArrayReader array = reader.openArray();
    for (uint64_t i = 0; i < array.count(); ++i) {
        kv::KovaU64JsonObjectReader object = array.reader().openObject();
        const std::string name = object.readStringMember(kv::KovaU64JsonStringConstant("name"));
        const kv::KovaValue value = object.readValueMember(kv::KovaU64JsonStringConstant("value"));
        if (name == "mode" && value.type == kv::String) {
            mode = value.getString();
        }
    }
    say("instantiated with mode=" + mode);
    kv::KovaU64JsonObjectWriter result = request.beginResult().beginObject();
    result.member(kv::KovaU64JsonStringConstant("success")).putBool(true);
    result.member(kv::KovaU64JsonStringConstant("errors")).beginArray();
}

// Fills the request's response; the plug-in knows only what the engine asks of a Kova plug-in.
void answer(kv::KovaReceivedRequest& request) {
    const std::string method(request.method());
    if (method == "instance_checkFunctionSupport") {
        request.beginResult().putBool(true);
    } else if (method == "plugin_getInstantiationParameterInfo") {
        kv::ResourceInfo mode;
        mode.rscId = 0;
        mode.name = "mode";
        mode.cname = "mode";
        mode.description = "How the plug-in runs.";
        mode.type = "string";
        mode.isParameter = true;
        mode.parameterInfo.defaultString = "default";
        kv::KovaU64JsonObjectWriter list = request.beginResult().beginArray();
        kv::writeResourceInfo(list.element(), mode);
    } else if (method == "plugin_instantiate") {
        answerInstantiate(request);
    } else {
        request.setErrorResponse(kv::E_function_not_supported_by_instance, "not supported by the held plug-in", {});
    }
}

// The names in an answer of simulation_getInstantiationParameterInfo, separated by commas.
std::string listedNames(const std::vector<uint64_t>& response) {
    kv::KovaRequest answer;
    answer.setResponse(response.data(), response.size());
    if (answer.errorCode() != 0) {
        return "error " + std::to_string(answer.errorCode());
    }
    kv::KovaU64JsonReader reader = answer.resultReader();
    kv::KovaU64JsonArrayReader array = reader.openArray();
    std::string names;
    for (uint64_t i = 0; i < array.count(); ++i) {
        kv::ResourceInfo info;
        kv::readResourceInfo(array.reader(), info);
        names += (i == 0 ? "" : ",") + info.name;
    }
    return names;
}

class HeldPlugin {
public:
    ~HeldPlugin() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        ready_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    void init(const KovaPluginCallbacks& host) {
        host_ = host;
        KovaPluginChannel channel{0, &HeldPlugin::receive, this};
        uint64_t channelId = 0;
        if (host_.registerChannel(host_.context, &channel, &channelId) != 0) {
            return;
        }
        worker_ = std::thread([this] { serve(); });
        kv::KovaRequest request;
        kv::KovaRequestWriter& writer = request.begin("instanceRegistry_registerInstance", 0);
        writer.params().member(kv::KovaU64JsonStringConstant("instName")).putString(kInstanceName);
        writer.params().member(kv::KovaU64JsonStringConstant("channelId")).putU64(channelId);
        writer.setRequestId(kRegistrationId);
        host_.handleMessage(host_.context, request.finishMessage());
    }

private:
    static int32_t receive(void* context, const uint64_t* message) {
        auto* self = static_cast<HeldPlugin*>(context);
        const size_t words = static_cast<size_t>(message[0] & 0xFFFFFFFFFFFFULL);
        {
            std::lock_guard lock(self->mutex_);
            self->inbox_.emplace_back(message, message + words);
        }
        self->ready_.notify_one();
        return 0;
    }

    void serve() {
        bool first = true;
        // Requests put off until the answer to the plug-in's own question has come.
        std::vector<std::vector<uint64_t>> waiting;
        for (;;) {
            std::vector<uint64_t> message;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return ending_ || !inbox_.empty(); });
                if (ending_) {
                    return;
                }
                message = std::move(inbox_.front());
                inbox_.pop_front();
            }
            const unsigned kind = kv::u64json::topByte(message[0]);
            if (kind == kv::u64json::kResponseKind) {
                take(message, waiting);
                continue;
            }
            if (kind != kv::u64json::kRequestKind) {
                continue;
            }
            if (first) {
                first = false;
                say("holding");
                waitForRelease();
                if (ask()) {
                    waiting.push_back(std::move(message));
                    continue;
                }
            }
            if (!waiting.empty()) {
                waiting.push_back(std::move(message));
                continue;
            }
            respond(message);
        }
    }

    // Notes the instance id from the registration's answer; the answer to the question lets the put-off requests
    // be answered.
    void take(const std::vector<uint64_t>& response, std::vector<std::vector<uint64_t>>& waiting) {
        if (response[1] == kRegistrationId) {
            kv::KovaRequest registration;
            registration.setResponse(response.data(), response.size());
            if (registration.errorCode() == 0) {
                kv::InstanceInfo info;
                kv::KovaU64JsonReader reader = registration.resultReader();
                kv::readInstanceInfo(reader, info);
                instId_ = info.instId;
            }
        } else if (instId_ != 0 && response[1] == questionId()) {
            say("listed " + listedNames(response));
            for (const std::vector<uint64_t>& request : waiting) {
                respond(request);
            }
            waiting.clear();
        }
    }

    // Asks for the instantiation parameters when HELD_PLUGIN_ASK says so; false when it does not ask.
    bool ask() {
        if (std::getenv("HELD_PLUGIN_ASK") == nullptr) {
            return false;
        }
        if (instId_ == 0) {
            say("failed: not registered before the engine's first request");
            return false;
        }
        kv::KovaRequest question;
        question.begin("simulation_getInstantiationParameterInfo", 0).setRequestId(questionId());
        host_.handleMessage(host_.context, question.finishMessage());
        return true;
    }

    uint64_t questionId() const { return (instId_ << 32) | kQuestionSequence; }

    void respond(const std::vector<uint64_t>& message) {
        try {
            kv::KovaReceivedRequest request(message.data());
            answer(request);
            host_.handleMessage(host_.context, request.finishResponse());
        } catch (const std::exception& error) {
            say(std::string("failed: ") + error.what());
        }
    }

    KovaPluginCallbacks host_{};
    std::mutex mutex_;  // guards inbox_ and ending_
    std::condition_variable ready_;
    std::deque<std::vector<uint64_t>> inbox_;
    bool ending_ = false;
    uint64_t instId_ = 0;  // the plug-in's instance, once registered; used by the worker only
    std::thread worker_;
};

HeldPlugin plugin;

}  // namespace

extern "C" DOV_API void kovaInitPlugin(const KovaPluginCallbacks* callbacks) {
    plugin.init(*callbacks);
}
