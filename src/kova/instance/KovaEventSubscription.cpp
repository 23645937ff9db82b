// The subscribing side of an instance: event specifications, their resolution against the sources of all
// instances, and the callbacks of the streams they create.
#include <algorithm>

#include "kova/codec/JsonToU64Json.h"
#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"

namespace kova::r0main {

namespace {
// Start of the text that the spec 'help' produces; resolveEventSpec appends one usage entry for
// each known source.
constexpr const char* kHelpHeader =
    "Syntax to select events:\n"
    "  - INST                       (Trace INST on the selected core.)\n"
    "  - *.INST:*.CORE_STORES       (Trace INST and CORE_STORES on all cores.)\n"
    "  - *.INST(PC+DISASS)          (Only trace PC and disassembly of INST.)\n"
    "  - *.INST(~DISASS)            (Trace all fields except disassembly of INST.)\n"
    "  - *:~*SEMIHOSTING*:~*UTLB*   (Enable all trace sources in the whole system except semihosting and UTLB "
    "related traces.)\n"
    "  - *.TRACE_DATA_FMT_V1_1(+bufferSize=1048576)    (Enable trace stream in FMT V1.1 format with buffer size 1MB "
    "and all fields.)\n"
    "\n"
    "List of event sources and their fields (in () separated by +) and options (default value with =):\n";

// Splits at every separator; empty parts count. The empty text has no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // After a trailing separator start equals the text's size, where substr is still valid and
        // gives an empty part: "a:" yields "a" and "".
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

bool matches(const std::string& pattern, const std::string& text) {
    return wildcardMatch(pattern, text);
}

// The form that patterns with an instance part are matched against, for example "core0.INST" for
// the source INST of the instance core0.
std::string fullName(const EventSourceInfo& source) {
    return source.owner.instName + "." + source.name;
}

// Takes the stream options out of the item's options.
void takeStreamOptions(EventStreamInfo& item) {
    // Applies an option if it is present and then removes it, so that item.options keeps only what
    // createStream passes on as options of the source. An absent option leaves the item's default
    // untouched.
    auto take = [&](const char* name, auto apply) {
        auto it = item.options.find(name);
        if (it != item.options.end()) {
            apply(it->second);
            item.options.erase(it);
        }
    };
    take("eventStream_create_syncEc", [&](const KovaValue& v) { item.syncEc = v.toBool(false); });
    take("eventStream_create_disable", [&](const KovaValue& v) { item.disable = v.toBool(false); });
    take("eventStream_create_stop", [&](const KovaValue& v) { item.stop = v.toBool(false); });
    take("eventStream_create_counter", [&](const KovaValue& v) { item.counter = v.toBool(false); });
    take("eventStream_create_startVal", [&](const KovaValue& v) { item.startVal = v.toU64(0); });
    const std::pair<const char*, bool EventCounterMode::*> modes[] = {
        {"eventStream_create_counterMode_overflowReload", &EventCounterMode::overflowReload},
        {"eventStream_create_counterMode_overflowDisableTrace", &EventCounterMode::overflowDisableTrace},
        {"eventStream_create_counterMode_overflowStopSim", &EventCounterMode::overflowStopSim},
        {"eventStream_create_counterMode_overflowTrace", &EventCounterMode::overflowTrace},
        {"eventStream_create_counterMode_nonOverflowTrace", &EventCounterMode::nonOverflowTrace},
    };
    for (const auto& [name, flag] : modes) {
        // The init capture copies the member pointer, because a C++17 lambda can't capture a
        // structured binding by its name alone.
        take(name, [&, flag = flag](const KovaValue& v) {
            item.counterMode.*flag = v.toBool(false);
            // Set even when the value is false: naming any counter mode option makes createStream
            // pass the whole counterMode record.
            item.hasCounterMode = true;
        });
    }
}
}  // namespace

// Turns a spec into items in two steps: the text is cut into patterns here, then resolveEventSpec
// replaces the patterns by the sources they match. For example "*.INST(PC+bufferSize=1024)" first
// becomes the name "*.INST", the field "PC" and the option bufferSize with the value 1024. An
// empty spec leaves items empty without an error, which enableEvent checks for itself.
void KovaInstance::parseEventSpec(const std::string& spec, std::vector<EventStreamInfo>& items,
                                  uint64_t defaultInstId) {
    items.clear();
    for (const std::string& text : split(spec, ':')) {
        EventStreamInfo item;
        item.sInstId = defaultInstId;
        const size_t open = text.find('(');
        if (open == std::string::npos) {
            item.evSrcName = text;
        } else {
            // The text holds at least the opening parenthesis here, so back() has a character to
            // read.
            if (text.back() != ')') {
                throw KovaErrorExceptionString(
                    E_syntax_error, "Syntax error in event spec '" + text + "' (missing closing parenthesis)", {});
            }
            item.hasFields = true;
            item.evSrcName = text.substr(0, open);
            // The length leaves out both parentheses: "INST(PC)" has 8 characters with the
            // parenthesis at 4, so 8 - 4 - 2 = 2 characters are taken from position 5.
            for (const std::string& entry : split(text.substr(open + 1, text.size() - open - 2), '+')) {
                const size_t equals = entry.find('=');
                if (equals == std::string::npos) {
                    item.fields.push_back(entry);
                } else {
                    // Only the first '=' separates name and value, so the value may contain more
                    // of them. It is parsed as JSON, and a repeated option keeps its last value.
                    item.options[entry.substr(0, equals)] = jsonToKovaValue(entry.substr(equals + 1));
                }
            }
        }
        takeStreamOptions(item);
        // A list such as "(+bufferSize=1048576)" splits into an empty field and an option. That
        // lone empty field means that no fields were chosen, so the item is treated as if it had
        // no field list. "INST()" differs: it has no parts at all, so hasFields stays true with an
        // empty list.
        if (item.fields.size() == 1 && item.fields[0].empty()) {
            item.fields.clear();
            item.hasFields = false;
        }
        items.push_back(std::move(item));
    }
    resolveEventSpec(items, defaultInstId);
}

// Applies the patterns from left to right, building up items as it goes. A '~' pattern removes
// only what earlier patterns have added, so the order in the spec matters: "*:~*UTLB*" takes
// everything but the UTLB sources, while the reverse order removes nothing. A source that two
// patterns match is added once for each of them.
void KovaInstance::resolveEventSpec(std::vector<EventStreamInfo>& items, uint64_t defaultInstId) {
    std::vector<EventStreamInfo> parsed;
    // The parameter is both input and output, so the patterns are moved aside and items starts out
    // empty.
    parsed.swap(items);
    // A copy: resolution may call other instances, whose answers may refresh the cache.
    const std::vector<EventSourceInfo> sources = getAllEventSources();
    // Recognised only as the sole item of the spec; next to other patterns "help" is matched like
    // any source name. The text travels as the message of an exception, so no stream is created.
    if (parsed.size() == 1 && parsed[0].evSrcName == "help") {
        std::string text = kHelpHeader;
        for (const EventSourceInfo& source : sources) {
            std::string line;
            formatEventSourceUsage(source, line, false);
            text += line + "\n";
        }
        throw KovaErrorExceptionString(E_help_message, text, {});
    }
    for (EventStreamInfo& p : parsed) {
        const std::string& pattern = p.evSrcName;
        if (!pattern.empty() && pattern[0] == '~') {
            const std::string excluded = pattern.substr(1);
            // An exclusion that matches nothing is no error, unlike a selecting pattern. As below,
            // the name without its instance counts only for sources of the default instance.
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [&](const EventStreamInfo& item) {
                                           return matches(excluded, fullName(item.source)) ||
                                                  (item.sInstId == defaultInstId && matches(excluded, item.evSrcName));
                                       }),
                        items.end());
            continue;
        }
        // A list that begins with an exclusion starts from all fields: "(~DISASS)" is handled as
        // "(*+~DISASS)". Without the inserted "*" there would be nothing to remove from.
        if (p.hasFields && !p.fields.empty() && !p.fields[0].empty() && p.fields[0][0] == '~') {
            p.fields.insert(p.fields.begin(), "*");
        }
        bool any = false;
        for (const EventSourceInfo& source : sources) {
            // A pattern may name instance and source, or just the source if that belongs to the
            // default instance. With default id 0, "INST" finds the INST of instance 0, while
            // "*.INST" finds it on other instances as well.
            if (!matches(pattern, fullName(source)) &&
                !(source.owner.instId == defaultInstId && matches(pattern, source.name))) {
                continue;
            }
            any = true;
            // Starts as a copy of the pattern, so that options, counter settings and flags carry
            // over to every source it matches. Only the identity of the source and the fields are
            // replaced.
            EventStreamInfo item = p;
            item.sInstId = source.owner.instId;
            item.evSrcId = source.evSrcId;
            item.evSrcName = source.name;
            item.source = source;
            item.fields.clear();
            if (p.hasFields) {
                // Names that were added before, in any order of patterns. "PC+P*" therefore lists
                // PC once, and a field removed by a '~' pattern is not added again by a later one.
                std::vector<std::string> taken;
                for (const std::string& f : p.fields) {
                    if (!f.empty() && f[0] == '~') {
                        const std::string x = f.substr(1);
                        item.fields.erase(std::remove_if(item.fields.begin(), item.fields.end(),
                                                         [&](const std::string& name) { return matches(x, name); }),
                                          item.fields.end());
                        continue;
                    }
                    size_t count = 0;
                    for (const EventFieldInfo& field : source.fields) {
                        if (!matches(f, field.name)) {
                            continue;
                        }
                        // Counts matches rather than additions, so a pattern whose fields are all
                        // listed already does not look like an unknown field.
                        ++count;
                        if (std::find(taken.begin(), taken.end(), field.name) == taken.end()) {
                            taken.push_back(field.name);
                            item.fields.push_back(field.name);
                        }
                    }
                    // Checked for each source separately: a field pattern must match in every
                    // source that the event pattern selects, so "*(PC)" fails at the first source
                    // without a PC field.
                    if (count == 0) {
                        throw KovaErrorExceptionString(E_unknown_event_field,
                                                       "Pattern '" + f + "' did not match any event field.", {});
                    }
                }
            }
            items.push_back(std::move(item));
        }
        if (!any) {
            throw KovaErrorExceptionString(E_unknown_event_source,
                                           "The pattern '" + pattern +
                                               "' did not match any instance and/or event source in any instance. "
                                               "Use the special pattern 'help' to get a list of all event sources.",
                                           {});
        }
    }
}

// Looks an instance up by id in a cached list, which is fetched from the registry when it is
// empty. An id missing from a loaded list throws without another fetch, so new instances show up
// only after clearInstanceListCache().
InstanceInfo KovaInstance::getInstanceInfo(uint64_t instId) {
    if (instanceList_.empty()) {
        std::vector<InstanceInfo> list;
        // Fills a local list, so a call that throws leaves the cache empty and the next lookup
        // tries again.
        throwingCaller_.instanceRegistry_getList(list, "", true);
        instanceList_ = std::move(list);
        instanceIndex_.clear();
        for (size_t p = 0; p < instanceList_.size(); ++p) {
            const uint64_t id = instanceList_[p].instId;
            if (id >= instanceIndex_.size()) {
                // Ids come from the registry, whose table is dense, so the index stays small.
                instanceIndex_.resize(id + 1, kNone);
            }
            // Maps an id to its position in the list, with kNone for gaps: the ids 0, 1 and 3 give
            // the index 0, 1, kNone, 2.
            instanceIndex_[id] = p;
        }
    }
    if (instId < instanceIndex_.size() && instanceIndex_[instId] != kNone) {
        return instanceList_[instanceIndex_[instId]];
    }
    throw KovaErrorExceptionString(E_unknown_instance_id, "Unknown instance id", {});
}

// Collects the sources of every instance, each with its owner filled in. The combined list is
// cached, and so is the answer of each instance. The returned reference points into the cache, so
// its contents last only until clearInstanceListCache() runs.
const std::vector<EventSourceInfo>& KovaInstance::getAllEventSources() {
    if (!allSources_.empty()) {
        return allSources_;
    }
    // Called for its side effect of loading instanceList_; the returned record is not used.
    getInstanceInfo(0);
    std::vector<EventSourceInfo> all;
    // The loop runs over a copy because the calls in it go to other instances, and a callback that
    // clears the caches meanwhile would invalidate an iteration over the member.
    const std::vector<InstanceInfo> instances = instanceList_;
    for (const InstanceInfo& owner : instances) {
        auto it = sourcesByInstance_.find(owner.instId);
        if (it == sourcesByInstance_.end()) {
            std::vector<EventSourceInfo> list;
            try {
                // A failed call, for example to an instance without event functions, leaves the list empty.
                if (nonThrowingCaller_.event_getEventSources(owner.instId, list) != E_ok) {
                    list.clear();
                }
            } catch (const KovaErrorException& e) {
                kovaLogWarning(
                    logger_, "Ignored the event sources of instance " + std::to_string(owner.instId) + ": " + e.what());
                list.clear();
            }
            // An empty list from a failed call is stored too, so that instance is not asked again
            // until the caches are cleared.
            it = sourcesByInstance_.emplace(owner.instId, std::move(list)).first;
        }
        // Copied by value: the owner is set in the copy, and the entry in sourcesByInstance_ stays
        // as it was received.
        for (EventSourceInfo source : it->second) {
            source.owner = owner;
            all.push_back(std::move(source));
        }
    }
    allSources_ = std::move(all);
    return allSources_;
}

// Reads only what is already cached and never sends a request. Without a cached entry it knows
// just this instance's own name, once registered, and returns an empty text for other ids.
std::string KovaInstance::knownInstanceName(uint64_t instId) const {
    if (instId < instanceIndex_.size() && instanceIndex_[instId] != kNone) {
        return instanceList_[instanceIndex_[instId]].instName;
    }
    return instId == info_.instId && registered_ ? info_.instName : std::string();
}

// All four caches go together: the index holds positions in instanceList_, and the combined
// sources hold copies of its records. The next getInstanceInfo() or getAllEventSources() loads
// them anew.
void KovaInstance::clearInstanceListCache() {
    instanceList_.clear();
    instanceIndex_.clear();
    sourcesByInstance_.clear();
    allSources_.clear();
}

// Creates the stream for one resolved item and returns its id. Failures arrive as exceptions,
// since it uses the throwing caller.
uint64_t KovaInstance::createStream(const EventStreamInfo& item) {
    uint64_t esId = kNone;
    throwingCaller_.eventStream_create(item.sInstId, esId, item.evSrcId,
                                       item.ecInstId != kNone ? item.ecInstId : sender_.getIdHighPart() >> 32,
                                       item.hasFields ? &item.fields : nullptr, item.ecFunc, item.counter,
                                       item.startVal, item.hasCounterMode ? &item.counterMode : nullptr, item.disable,
                                       false, item.syncEc, item.options.empty() ? nullptr : &item.options, 0, false);
    return esId;
}

// Resolves the spec and creates one stream for each matched source. Each stream gets its own
// callback function, whose unique name ties the parts together: it is registered with the decoder,
// sent as ecFunc, and used as the key under which dispatchSubscriptionCallback finds the
// subscription. Names without an instance refer to instance 0.
std::vector<EventStreamInfo> KovaInstance::enableEvent(const std::string& spec, KovaSubscriptionCallback callback,
                                                       bool syncEc) {
    std::vector<EventStreamInfo> items;
    parseEventSpec(spec, items, 0);
    if (items.empty()) {
        throw KovaErrorExceptionString(E_unknown_event_source,
                                       "The event spec '" + spec + "' did not match any event source.", {});
    }
    for (EventStreamInfo& item : items) {
        // For INST on instance 3 this gives "ec_i3INST", or "ec_i3INST0" when that name is taken.
        const std::string name =
            decoder_.makeUniqueName("ec_i" + std::to_string(item.source.owner.instId) + item.evSrcName);
        decoder_.registerEventCallbackFunction(
            name, [this](KovaReceivedRequest& r) { dispatchSubscriptionCallback(r); },
            "Callback used for all events which are enabled through enableEvent().");
        item.ecFunc = name;
        // Either the spec option or the parameter turns synchronous callbacks on; neither can turn
        // off the other.
        item.syncEc = item.syncEc || syncEc;
        KovaSubscriptionCallback entryCallback = callback;
        if (startsWith(item.evSrcName, "KOVA_SIM_PHASE_")) {
            entryCallback = [this, callback](const EventStreamInfo& info, KovaReceivedRequest& request) {
                // Dropped before the user's callback runs, so that a lookup made in it reads the
                // current instances and sources.
                clearInstanceListCache();
                callback(info, request);
            };
        }
        // The entry exists before the stream, whose first event may arrive while it is created.
        subscriptions_[name] = Subscription{item, entryCallback};
        try {
            item.esId = createStream(item);
        } catch (...) {
            subscriptions_.erase(name);
            throw;
        }
        // The stored entry was copied before the stream had an id, so the id is added to it
        // separately. An event that arrives during createStream still sees the entry without it.
        subscriptions_[name].info.esId = item.esId;
    }
    return items;
}

std::vector<EventStreamInfo> KovaInstance::enableEvent(const std::string& spec, std::function<void()> callback,
                                                       bool syncEc) {
    return enableEvent(
        spec, [callback = std::move(callback)](const EventStreamInfo&, KovaReceivedRequest&) { callback(); }, syncEc);
}

// Handles every event that enableEvent subscribed to. The method name of the request selects the
// subscription, and the request is answered here if the callback has not done so.
void KovaInstance::dispatchSubscriptionCallback(KovaReceivedRequest& request) {
    auto it = subscriptions_.find(request.method());
    if (it == subscriptions_.end()) {
        throw KovaErrorExceptionCString(E_function_not_supported_by_instance,
                                        "instance does not support this function");
    }
    // Copies: the callback may subscribe again or destroy this instance.
    const Subscription subscription = it->second;
    // The flag is shared and outlives the instance. Once it reads false, no member may be touched,
    // not even the logger.
    std::shared_ptr<bool> alive = alive_;
    try {
        // Reports an empty callback in the same way as calling it would, so it takes the logging
        // path below.
        if (!subscription.callback) {
            throw std::bad_function_call();
        }
        InFlightScope inFlight(*this, request);
        subscription.callback(subscription.info, request);
    } catch (const KovaErrorException&) {
        throw;
    } catch (const std::exception& e) {
        if (*alive) {
            kovaLogError(logger_, "Exception caught in event callback for " + subscription.info.source.owner.instName +
                                      "." + subscription.info.evSrcName + ": " + e.what() +
                                      "\nCall was: " + messageToLogText(request.message()));
        }
        throw;
    }
    if (!*alive || request.isNotification() || decoder_.answered(request)) {
        return;
    }
    // A callback may fill in a response without sending it; that response goes out now. If it left
    // none, the caller gets null.
    if (!request.response().empty()) {
        decoder_.answer(request);
    } else {
        decoder_.answerNull(request);
    }
}

}  // namespace kova::r0main
