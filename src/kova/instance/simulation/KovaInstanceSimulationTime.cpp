/*
 * Answers the simulationTime requests and emits the time event by asking the owner's delegates,
 * keeping no time of its own. attachTo puts the functions on an instance and setEventHandler
 * creates the event source with its stream set; each works once, and the constructor may already
 * have done either. A state change runs from the request through the stateChanged_ callback, by
 * default into notifySimulationTimeEvent, which reads the time with get_ and writes one event to
 * the streams.
 */
#include "kova/instance/simulation/KovaInstanceSimulationTime.h"

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main {

namespace {
constexpr const char* kSourceName = "KOVA_SIMULATION_TIME_EVENT";
// attachTo binds these names to handlers by index, so the order here must match its four
// registrations.
constexpr const char* kFunctions[] = {"simulationTime_run", "simulationTime_stop", "simulationTime_get",
                                      "simulationTime_notifyStateChanged"};

// Builds the description as single-quoted text without escaping anything, so a caller must escape
// an apostrophe itself, as attachTo does in the text about an instance's state.
std::string describe(const char* text, const char* retType, const char* retText) {
    return std::string("{args:{instId:{description:'Clients should omit this argument or specify 0 because this is a "
                       "global function.',optional:true,type:'NumberU64'}},description:'") +
           text + "',errors:[],retval:{description:'" + retText + "',type:'" + retType + "'}}";
}
}  // namespace

KovaInstanceSimulationTime::KovaInstanceSimulationTime(KovaInstance* instance, KovaInstanceEvent* events) {
    if (instance != nullptr) {
        attachTo(*instance);
    }
    if (events != nullptr) {
        setEventHandler(*events);
    }
    // The default callback turns a notifyStateChanged request into an event with reason 0x80.
    // setNotifyStateChangedCallback replaces it, so an owner's callback must emit the event itself
    // if it is still wanted.
    stateChanged_ = [this] { notifySimulationTimeEvent(kReasonStateChanged); };
}

KovaInstanceSimulationTime::~KovaInstanceSimulationTime() {
    // The front stream is fetched anew on each round because disable() is expected to take it out
    // of the set; the loop ends only when the set is empty. This happens while the set still
    // exists, since the streams were built with a plain pointer to it.
    while (streams_ && !streams_->empty()) {
        streams_->streams().front()->disable();
    }
}

void KovaInstanceSimulationTime::attachTo(KovaInstance& instance) {
    // A second attach throws even for the same instance, before anything is registered twice.
    if (instance_ != nullptr) {
        throw KovaInternalError("SimulationTime add-on already attached to KovaInstance");
    }
    instance_ = &instance;
    const char* noValue = "Function has no return value.";
    instance.registerFunction(this, kFunctions[0], &KovaInstanceSimulationTime::simulationTime_run,
                              describe("Requests to resume the progress of simulation time soon. If simulation time "
                                       "is already running, this function is silently ignored.",
                                       "Null", noValue));
    instance.registerFunction(this, kFunctions[1], &KovaInstanceSimulationTime::simulationTime_stop,
                              describe("Requests to stop the progress of simulation time soon. If simulation time is "
                                       "already stopped, this function is silently ignored.",
                                       "Null", noValue));
    instance.registerFunction(
        this, kFunctions[2], &KovaInstanceSimulationTime::simulationTime_get,
        describe("Gets the current simulation time in ticks and the run/stop state.", "SimulationTimeObject",
                 "Object containing the current simulation time in ticks, the tick "
                 "resolution, and the run/stop state."));
    instance.registerFunction(this, kFunctions[3], &KovaInstanceSimulationTime::simulationTime_notifyStateChanged,
                              describe("Notify client instances of a change to an instance\\'s state. State "
                                       "includes, for example, the values of resources, memory, tables, or "
                                       "disassembly but does not include meta-information like resource names.",
                                       "Null", noValue));
    // The same names go to instance 0, where a client reaches them without knowing this instance's
    // id; that is why describe() calls instId optional.
    for (const char* name : kFunctions) {
        instance.defaultCaller().instance_registerProxyFunction(0, name, kNoId);
    }
}

void KovaInstanceSimulationTime::setEventHandler(KovaInstanceEvent& events) {
    // streams_ doubles as the mark that a handler is set, so a repeated call throws before it adds
    // a second source of the same name.
    if (streams_) {
        throw KovaInternalError("SimulationTime event handler is already set");
    }
    EventSourceEntry& entry = events.addEventSource(kSourceName, false);
    EventSourceInfo& info = entry.info;
    info.description = "This event is emitted whenever the simulation time starts or stops progressing.";
    info.addField("TICKS", "uint", 8, "Current simulation time in ticks. One tick is 1/TICK_HZ seconds long.");
    info.addField("TICK_HZ", "uint", 8, "Time resolution of the TICKS value in Hz.");
    info.addField("RUNNING", "bool", 1, "True if the simulation is now running, else False (stopped).");
    EventFieldInfo& reason =
        info.addField("REASON", "uint", 8,
                      "Reason why simulation time stopped. Optional: Only present when stopped (RUNNING=False).");
    // Each reason has a bit of its own. 0x01 and 0x80 must agree with kReasonUnknown and
    // kReasonStateChanged in the header.
    const std::pair<uint64_t, const char*> reasons[] = {
        {0x01, "UNKNOWN"},
        {0x02, "STOP"},
        {0x04, "BREAKPOINT"},
        {0x08, "EVENT_COUNTER_OVERFLOW"},
        {0x10, "STEPPING_COMPLETED"},
        {0x20, "REACHED_DEBUGGABLE_STATE"},
        {0x40, "EVENT"},
        {0x80, "STATE_CHANGED"},
    };
    for (const auto& [value, symbol] : reasons) {
        reason.addEnumElement(KovaValue::fromU64(value), symbol, {});
    }
    info.addField("INST_ID", "uint", 8, "The instance id which originally caused the simulation time event. Optional.");
    streams_ = std::make_unique<KovaEventStreamSet>();
    // The factory keeps a plain pointer to the set, so streams created later join the one that
    // notifySimulationTimeEvent writes to.
    KovaEventStreamSet* set = streams_.get();
    entry.createStream = [set](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                               const std::vector<std::string>&) {
        stream = std::make_unique<KovaEventStream>(set);
        return 0;
    };
}

// Needs attachTo and setEventHandler first, in either order; each missing step throws its own
// error.
void KovaInstanceSimulationTime::registerGlobalProxyEventSource() {
    if (instance_ == nullptr) {
        throw KovaInternalError(
            "SimulationTime object is not attached to an Kova instance. Call attachTo function before calling this "
            "function.");
    }
    if (!streams_) {
        throw KovaInternalError(
            "SimulationTime event handler is not set. Call setEventHandler function before calling this function");
    }
    instance_->defaultCaller().event_registerProxyEventSource(0, kSourceName, kNoId);
}

void KovaInstanceSimulationTime::notifySimulationTimeEvent(uint64_t reason) {
    if (!streams_) {
        throw KovaInternalError("Event handler not set on SimulationTime add-on");
    }
    // Without a listener the get delegate is not called at all.
    if (streams_->empty()) {
        return;
    }
    uint64_t ticks = 0;
    uint64_t tickHz = 0;
    bool running = false;
    // The time is read before beginEvent, which takes the ticks. With no delegate the event shows
    // ticks 0, tickHz 0 and a stopped simulation.
    if (get_) {
        get_(ticks, tickHz, running);
    }
    // A changed state is reported only while time stands still; during a run the event is dropped.
    if (running && reason == kReasonStateChanged) {
        return;
    }
    streams_->beginEvent(ticks, ~uint64_t{0});
    streams_->addU64Field("TICKS", ticks);
    streams_->addU64Field("TICK_HZ", tickHz);
    streams_->addBoolField("RUNNING", running);
    // REASON explains a stop, so a running simulation leaves it out even when one was passed:
    // reason 0x02 while running gives just TICKS, TICK_HZ and RUNNING.
    if (!running && reason != 0) {
        streams_->addU64Field("REASON", reason);
    }
    streams_->endEvent();
}

// The delegate sees the request, but the answer is sent here: null for code 0, otherwise an error
// with the delegate's code. A missing delegate counts as E_not_implemented.
void KovaInstanceSimulationTime::simulationTime_run(KovaReceivedRequest& request) {
    const int32_t code = run_ ? run_(request) : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        instance_->decoder().answerError(request, code, "Failed to run simulation time");
    } else {
        instance_->decoder().answerNull(request);
    }
}

// Follows the same answering rule as simulationTime_run.
void KovaInstanceSimulationTime::simulationTime_stop(KovaReceivedRequest& request) {
    const int32_t code = stop_ ? stop_(request) : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        instance_->decoder().answerError(request, code, "Failed to stop simulation time");
    } else {
        instance_->decoder().answerNull(request);
    }
}

void KovaInstanceSimulationTime::simulationTime_get(KovaReceivedRequest& request) {
    // All ones mark values the delegate did not fill in: if it returns 0 without setting ticks,
    // the client receives 18446744073709551615.
    uint64_t ticks = ~uint64_t{0};
    uint64_t tickHz = ~uint64_t{0};
    bool running = false;
    const int32_t code = get_ ? get_(ticks, tickHz, running) : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        instance_->decoder().answerError(request, code, "Failed to get simulation time");
        return;
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        // The inner block destroys the object writer before answer() is called, so the result is
        // no longer being written when it is sent.
        KovaU64JsonObjectWriter object = out.beginObject();
        object.member("ticks").putU64(ticks);
        object.member("tickHz").putU64(tickHz);
        object.member("running").putBool(running);
    }
    instance_->decoder().answer(request);
}

void KovaInstanceSimulationTime::simulationTime_notifyStateChanged(KovaReceivedRequest& request) {
    // Reached when the owner has set an empty callback; the request then fails with an exception
    // instead of being answered.
    if (!stateChanged_) {
        throw std::bad_function_call();
    }
    stateChanged_();
    // A notification expects no response in JSON-RPC, so it is only marked as answered. The
    // callback has run by now, and an exception from it, such as that for a missing event handler,
    // leaves the request unanswered here.
    if (!request.isNotification()) {
        instance_->decoder().answerNull(request);
    } else {
        instance_->decoder().markAnswered(request);
    }
}

}  // namespace kova::r0main
