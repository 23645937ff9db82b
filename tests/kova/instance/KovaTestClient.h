/*
 * Gives tests a short way to call instances and to record events. call turns a method name and an
 * argument writer into a request and reports a failed call through the code of its Answer;
 * objectMember and memberNames take results apart. EventClient owns an instance with a recording
 * callback. Its subscribe finds an event source by name and creates a stream that leads back to
 * that callback, and eventTexts turns the recorded events into strings that are easy to compare.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main::test {

// The answer to one call, decoded.
struct Answer {
    // Holds E_no_response_yet until call stores the outcome, where 0 means success. result is
    // filled in only in that case, while message and words are copied after a failure too.
    int32_t code = E_no_response_yet;
    std::string message;
    KovaValue result;
    std::vector<uint64_t> words;
};

// The value of an object's member, Null when the object has none of that name.
inline KovaValue objectMember(const KovaValue& object, const char* name) {
    KovaU64JsonReader reader(object);
    KovaU64JsonObjectReader members = reader.openObject();
    if (!members.findMember(std::string_view(name))) {
        return KovaValue();
    }
    return members.reader().readValue();
}

// The member names of an object value, in their order.
inline std::vector<std::string> memberNames(const KovaValue& object) {
    std::vector<std::string> names;
    KovaU64JsonReader reader(object);
    KovaU64JsonObjectReader members = reader.openObject();
    std::string name;
    KovaValue value;
    while (members.nextMember(name, value)) {
        names.push_back(name);
    }
    return names;
}

using Params = std::function<void(KovaU64JsonObjectWriter&)>;

// params may be left out for a method without arguments; otherwise it writes them into the request
// before it is sent. The caller's non-throwing interface is used so that tests can compare error
// codes directly.
inline Answer call(KovaInstance& caller, uint64_t target, const std::string& method, const Params& params = {}) {
    KovaRequest request;
    request.begin(method, target);
    if (params) {
        params(request.params());
    }
    Answer answer;
    answer.code = caller.nonThrowingCaller().call(request);
    answer.message = request.errorMessage();
    answer.words = request.responseWords();
    if (answer.code == 0) {
        KovaU64JsonReader reader = request.resultReader();
        answer.result = reader.readValue();
    }
    return answer;
}

// One delivered event.
struct Event {
    uint64_t esId;
    KovaValueMap fields;
    uint64_t time;
    uint64_t sInstId;
};

// An instance that records the events its callback "ec_test" receives, optionally running a hook on each.
class EventClient {
public:
    EventClient(KovaConnectionInterface* connection, const std::string& name)
        : instance(connection, name, KovaInstance::kThrowOnFailure) {
        // Registered in the constructor's body, when events and onEvent, which are declared after
        // instance, already exist. The lambda keeps this, so the object must stay at the same
        // address while events can arrive.
        instance.registerEventCallback(
            [this](uint64_t esId, const KovaValueMap& fields, uint64_t time, uint64_t sInstId, bool, std::string&) {
                // The event is stored before the hook runs, so a hook that looks at events finds
                // the current one there. The reference it receives points into the vector and is
                // good only until another event is added.
                events.push_back({esId, fields, time, sInstId});
                if (onEvent) {
                    onEvent(events.back());
                }
                return 0;
            },
            "ec_test", "Records events for tests.");
    }

    // Creates a stream on the named source of target; returns its id or throws.
    uint64_t subscribe(uint64_t target, const std::string& source, const Params& extra = {},
                       const std::string& ecFunc = "ec_test") {
        // Streams are created by source id, not by name, so the name is looked up first.
        Answer info = call(instance, target, "event_getEventSource",
                           [&](KovaU64JsonObjectWriter& p) { p.member("name").putString(source); });
        // The return value has room only for a stream id, so either failing call is reported as an
        // exception with its code and message.
        if (info.code != 0) {
            throw KovaErrorExceptionString(info.code, info.message, {});
        }
        KovaU64JsonReader reader(info.result);
        KovaU64JsonObjectReader object = reader.openObject();
        const uint64_t evSrcId = object.readU64Member(KovaU64JsonStringConstant("evSrcId"));
        Answer created = call(instance, target, "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
            p.member("evSrcId").putU64(evSrcId);
            // Names this client's own instance as the receiver; ecFunc must then be a callback
            // registered on it.
            p.member("ecInstId").putU64(instance.getInstanceId());
            p.member("ecFunc").putString(ecFunc);
            if (extra) {
                extra(p);
            }
        });
        if (created.code != 0) {
            throw KovaErrorExceptionString(created.code, created.message, {});
        }
        return created.result.number;
    }

    // Gives one text per event in order of arrival, with "-" where the field is missing, so
    // positions match those in events. Fields holding the string "abc", the number 7 and nothing
    // give "abc", "7" and "-".
    std::vector<std::string> eventTexts(const std::string& field) const {
        std::vector<std::string> texts;
        for (const Event& e : events) {
            auto it = e.fields.find(field);
            texts.push_back(it == e.fields.end()        ? "-"
                            : it->second.type == String ? it->second.data
                                                        : std::to_string(it->second.number));
        }
        return texts;
    }

    KovaInstance instance;
    std::vector<Event> events;
    std::function<void(const Event&)> onEvent;
};

}  // namespace kova::r0main::test
