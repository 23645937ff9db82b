#include "kova/instance/simulation/KovaInstanceSimulation.h"

#include <algorithm>
#include <cstdlib>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaUtil.h"
#include "kova/codec/U64Json.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaInstanceEvent.h"

namespace kova::r0main {

namespace {
struct Phase {
    const char* name;
    const char* description;
};

const Phase kPhases[] = {
    {"KOVA_SIM_PHASE_INITIAL_PLUGIN_LOADING_COMPLETE",
     "Called just after all plugins have been loaded on simulator start up. This is the first place where plugins can "
     "discover the presence of other plugin instances. Not that plugins can be loaded and unloaded dynamically any "
     "time later. This callback is only called once after initial plugin loaded completed."},
    {"KOVA_SIM_PHASE_INSTANTIATE_ENTER",
     "Called before KOVA_SIM_PHASE_INSTANTIATE. No component instances are created yet at this time."},
    {"KOVA_SIM_PHASE_INSTANTIATE",
     "Called as part of the system instantiation phase. This is where are component instances are created. Other "
     "components may or may not have been instantiated during this phase. Plugins can use this step to emulate "
     "instantiating themselves at the same point in time as components."},
    {"KOVA_SIM_PHASE_INSTANTIATE_LEAVE",
     "Called just after KOVA_SIM_PHASE_INSTANTIATE. Called just after all components instances have been "
     "instantiated. All component instances are usually connected, but they are not yet initialized."},
    {"KOVA_SIM_PHASE_INIT_ENTER",
     "Called just before KOVA_SIM_PHASE_INIT. Called before init() of all components. Connections to other "
     "components are already established, but other components are not yet initialized."},
    {"KOVA_SIM_PHASE_INIT",
     "Called as part of the init() phase of the initialization of all components. A component would typically "
     "initialize itself here. Other components may or may not be initialized yet (in the sense of init())."},
    {"KOVA_SIM_PHASE_INIT_LEAVE",
     "Called just after KOVA_SIM_PHASE_INIT. Called after init() of all components. Other components are already "
     "initialized (in the sense of init()). This is the earliest point in time where all event sources of all "
     "components can be discovered."},
    {"KOVA_SIM_PHASE_BEFORE_END_OF_ELABORATION",
     "Called just after KOVA_SIM_PHASE_INIT_LEAVE. In SystemC contexts this is always called in "
     "before_end_of_elaboration(). This is also called in non-SystemC contexts."},
    {"KOVA_SIM_PHASE_END_OF_ELABORATION",
     "Called just after KOVA_SIM_PHASE_BEFORE_END_OF_ELABORATION. In SystemC contexts this is always called in "
     "end_of_elaboration(). This is also called in non-SystemC contexts."},
    {"KOVA_SIM_PHASE_INITIAL_RESET_ENTER", "Called just before KOVA_SIM_INITIAL_PHASE_RESET."},
    {"KOVA_SIM_PHASE_INITIAL_RESET",
     "Called as part of the the very first reset() phase of components. This is just called once after init()."},
    {"KOVA_SIM_PHASE_INITIAL_RESET_LEAVE", "Called just after KOVA_SIM_PHASE_INITIAL_RESET."},
    {"KOVA_SIM_PHASE_START_OF_SIMULATION",
     "Called just after KOVA_SIM_PHASE_INITIAL_RESET_LEAVE. In SystemC contexts this is always called in "
     "start_of_simulation(). This is also called in non-SystemC contexts."},
    {"KOVA_SIM_PHASE_RESET_ENTER", "Called just before KOVA_SIM_PHASE_RESET."},
    {"KOVA_SIM_PHASE_RESET",
     "Called as part of the reset() phase of components. This is called for every simulation reset (not hardware "
     "reset), except for the very first one (see KOVA_SIM_PHASE_INITIAL_RESET for the first invocation of reset() "
     "after init()). To get the semantics of component reset() KOVA_SIM_PHASE_INITIAL_RESET and KOVA_SIM_PHASE_RESET "
     "must be combined."},
    {"KOVA_SIM_PHASE_RESET_LEAVE", "Called just after KOVA_SIM_PHASE_RESET."},
    {"KOVA_SIM_PHASE_FORK_PREPARE",
     "This event is emitted before fork() is called (from within simulation_fork()). Instances can use this event to "
     "prepare for the fork(). Threads do not survive a fork() so instances that contain a thread should cleanly end "
     "this thread in this phase, storing any associated state, and in KOVA_SIM_PHASE_FORK_DONE_CHILD/PARENT the "
     "thread can be restarted."},
    {"KOVA_SIM_PHASE_FORK_DONE_PARENT",
     "This event is emitted in the parent process after fork() returned (from within simulation_fork()). Instances "
     "can use this event to restart any threads that were stopped in KOVA_SIM_PHASE_FORK_PREPARE and do any "
     "parent-specific tasks, but usually parents do not need to worry about a fork() event except stopping and "
     "restarting threads."},
    {"KOVA_SIM_PHASE_FORK_DONE_CHILD",
     "This event is emitted in the child process after fork() returned (from within simulation_fork()). Instances "
     "can use this event to restart any threads that were stopped in KOVA_SIM_PHASE_FORK_PREPARE and to re-create "
     "all related mutexes and condition variables as these became stale after the fork()."},
    {"KOVA_SIM_PHASE_END_OF_SIMULATION",
     "Called just before KOVA_SIM_PHASE_TERMINATE_ENTER. In SystemC contexts this is always called in "
     "end_of_simulation(). This is also called in non-SystemC contexts."},
    {"KOVA_SIM_PHASE_TERMINATE_ENTER",
     "Called just before KOVA_SIM_PHASE_TERMINATE. This is the last chance to access components before the "
     "terminate() phase is called on components. This is generally the last chance to access components in a safe "
     "way."},
    {"KOVA_SIM_PHASE_TERMINATE", "Called as part of the terminate() phase of components."},
    {"KOVA_SIM_PHASE_TERMINATE_LEAVE",
     "Called just after KOVA_SIM_PHASE_LEAVE. As components may already have freed their resources it is not safe to "
     "access other components from this callback."},
    {"KOVA_SIM_PHASE_NUM", "This is the total number of simulation phases."},
};

constexpr const char* kInstIdArg =
    "instId:{description:'Clients should omit this argument or specify 0 because this is a global "
    "function.',optional:true,type:'NumberU64'}";

std::string describe(const char* args, const char* text, const char* errors, const char* retType, const char* retText,
                     bool withInstId = true) {
    std::string all = withInstId ? std::string(kInstIdArg) : std::string();
    if (args[0] != '\0') {
        all += (all.empty() ? "" : ",") + std::string(args);
    }
    return "{args:{" + all + "},description:'" + text + "',errors:[" + errors + "],retval:{description:'" + retText +
           "',type:'" + retType + "'}}";
}

constexpr const char* kParameterInfo = "simulation_getInstantiationParameterInfo";
constexpr const char* kParameterValues = "simulation_setInstantiationParameterValues";
constexpr const char* kInstantiate = "simulation_instantiate";
}  // namespace

KovaInstanceSimulation::KovaInstanceSimulation(KovaInstance* instance, KovaConnectionInterface* connection)
    : connection_(connection) {
    if (instance != nullptr) {
        attachTo(*instance);
    }
}

KovaInstanceSimulation::~KovaInstanceSimulation() {
    *alive_ = false;
    for (auto& set : phaseSets_) {
        while (set && !set->empty()) {
            set->streams().front()->disable();
        }
    }
}

void KovaInstanceSimulation::registerProxy(const char* name) {
    instance_->defaultCaller().instance_registerProxyFunction(0, name, kNoId);
}

void KovaInstanceSimulation::attachTo(KovaInstance& instance) {
    if (instance_ != nullptr) {
        throw KovaInternalError("KovaInstanceSimulation object already attached to an Kova instance.");
    }
    instance_ = &instance;
    setLogLevel(static_cast<uint32_t>(getEnvU64("KOVA_GLOBAL_INSTANCE_LOG_MESSAGES", 0)));
    using Handler = void (KovaInstanceSimulation::*)(KovaReceivedRequest&);
    const std::pair<const char*, std::pair<Handler, std::string>> rows[] = {
        {kParameterInfo,
         {&KovaInstanceSimulation::getInstantiationParameterInfo,
          describe("prefix:{description:'Only parameters whose hierarchical name (instance path, a dot, parameter "
                   "name) matches this prefix by whole name levels; all when missing or empty.',optional:true,type:"
                   "'String'}",
                   "Gets the instantiation parameters of the not yet instantiated simulation. No match gives an "
                   "empty list; the function has no side effects.",
                   "", "ResourceInfo[]", "Descriptions of the instantiation parameters.")}},
        {kParameterValues,
         {&KovaInstanceSimulation::setInstantiationParameterValues,
          describe("data:{description:'Objects with name and value.',type:'InstantiationParameterValue[]'}",
                   "Sets values that instantiation uses for all init-time and run-time parameters. Does not "
                   "instantiate.",
                   "'E_unknown_parameter_name','E_type_mismatch'", "Null", "Function has no return value.")}},
        {kInstantiate,
         {&KovaInstanceSimulation::instantiate,
          describe("", "Instantiates the simulation with the values set before and reports errors and warnings.", "",
                   "InstantiationResult", "Success and the errors and warnings found.")}},
        {"simulation_requestShutdown",
         {&KovaInstanceSimulation::requestShutdown,
          describe("",
                   "Asks the simulation to destroy itself cleanly, possibly after this function has returned, so "
                   "that the response marks nothing.",
                   "", "Null", "Function has no return value.")}},
        {"simulation_waitForInstantiation",
         {&KovaInstanceSimulation::waitForInstantiation,
          describe("", "Answers once the simulation is instantiated, at once when it already is.", "", "Null",
                   "Function has no return value.")}},
        {"simulation_fork",
         {&KovaInstanceSimulation::fork, describe("connect:{description:'Connection of the child.',type:'String'}",
                                                  "Experimental: forks the simulation. Not supported on Windows.",
                                                  "'E_no_connection'", "SimulationForkResult", "The child.", false)}},
        {"simulation_forkWait",
         {&KovaInstanceSimulation::forkWait,
          describe("pid:{description:'Process id of the child.',type:'NumberU64'}",
                   "Experimental: waits for a forked child. Not supported on Windows.", "'E_fork_error'",
                   "SimulationForkWaitResult", "The child\\'s end.", false)}},
        {"simulation_fastExit",
         {&KovaInstanceSimulation::fastExit,
          describe("exitStatus:{description:'Exit status of the process.',optional:true,defval:0,type:'NumberU64'}",
                   "Exits at once by calling exit with exitStatus, without any shutdown or clean-up phase.", "", "Null",
                   "The function does not return.", false)}},
    };
    for (const auto& [name, row] : rows) {
        instance.registerFunction(this, name, row.first, row.second);
    }
    for (const auto& [name, row] : rows) {
        registerProxy(name);
    }
}

void KovaInstanceSimulation::setEventHandler(KovaInstanceEvent& events) {
    if (phaseSets_[0]) {
        throw KovaInternalError("Simulation event handler is already set");
    }
    for (uint32_t phase = 0; phase < kNumPhases; ++phase) {
        EventSourceEntry& entry = events.addEventSource(kPhases[phase].name, false);
        entry.info.description = kPhases[phase].description;
        phaseSets_[phase] = std::make_unique<KovaEventStreamSet>();
        phaseBySource_[entry.info.evSrcId] = phase;
        entry.createStream = [this](std::unique_ptr<EventStream>& stream, const EventSourceInfo& source,
                                    const std::vector<std::string>&) {
            auto it = phaseBySource_.find(source.evSrcId);
            if (it == phaseBySource_.end()) {
                return int32_t{E_unknown_event_source_id};
            }
            stream = std::make_unique<KovaEventStream>(phaseSets_[it->second].get());
            return int32_t{0};
        };
    }
}

void KovaInstanceSimulation::registerGlobalProxyEventSources() {
    if (instance_ == nullptr) {
        throw KovaInternalError(
            "KovaInstanceSimulation object is not attached to an Kova instance. Call attachTo function before calling "
            "this function.");
    }
    if (!phaseSets_[0]) {
        throw KovaInternalError(
            "Simulation event handler is not set. Call setEventHandler function before calling this function");
    }
    for (uint32_t phase = 0; phase < kNumPhases; ++phase) {
        instance_->defaultCaller().event_registerProxyEventSource(0, kPhases[phase].name, kNoId);
    }
}

void KovaInstanceSimulation::setLogLevel(uint32_t level) {
    if (instance_ == nullptr) {
        return;
    }
    const uint32_t next = applyKovaLogLevel(instance_->logger().getFlags(), level);
    instance_->logger().setFlags(next);
    logLevel_ = next;
}

void KovaInstanceSimulation::setGetInstantiationParameterInfoDelegate(ParameterInfoDelegate d, uint32_t mode) {
    std::lock_guard lock(mutex_);
    parameterInfo_ = std::move(d);
    mode_ = mode;
    parameters_.clear();
}

void KovaInstanceSimulation::notifySimPhase(uint64_t time, uint32_t phase, const KovaValueMap* fields) {
    if (phase >= kNumPhases) {
        throw KovaInternalError("Invalid simulation phase");
    }
    if (logLevel_ != 0 && instance_ != nullptr) {
        kovaLogInfo(instance_->logger(),
                    std::string("KovaInstanceSimulation::notifySimPhase(") + kPhases[phase].name + ")\n");
    }
    KovaEventStreamSet* set = phaseSets_[phase].get();
    if (set == nullptr) {
        throw KovaInternalError("KovaInstanceSimulation has not been set up to emit events.");
    }
    if (!set->empty()) {
        set->beginEvent(time, ~uint64_t{0});
        if (fields != nullptr) {
            for (const auto& [name, value] : *fields) {
                set->addValueField(name, value);
            }
        }
        set->endEvent();
    }
    if (phase != kInitialResetLeave) {
        return;
    }
    std::vector<uint64_t> waits;
    {
        std::lock_guard lock(mutex_);
        instantiated_ = true;
        waits.swap(pendingWaits_);
    }
    for (uint64_t requestId : waits) {
        KovaU64JsonWriter response;
        KovaResponseWriter writer = response.beginResponse(requestId >> 32);
        writer.setRequestId(requestId);
        writer.result().putNull();
        writer.finish();
        instance_->decoder().send(response.data());
    }
}

void KovaInstanceSimulation::finishInstantiation() {
    if (finished_ || instance_ == nullptr) {
        return;
    }
    finished_ = true;
    for (const char* name : {kParameterInfo, kParameterValues, kInstantiate}) {
        KovaRequest request;
        request.begin("instance_unregisterProxyFunction", 0).params().member("name").putString(name);
        instance_->nonThrowingCaller().call(request);
    }
    for (const char* name : {kParameterInfo, kParameterValues, kInstantiate}) {
        instance_->decoder().eraseFunction(name);
    }
    {
        std::lock_guard lock(mutex_);
        parameters_.clear();
    }
    instance_->registerFunction(
        this, "simulation_reset", &KovaInstanceSimulation::reset,
        describe("allowPartialReset:{description:'Allow a reset of only the components that support it.',optional:"
                 "true,defval:false,type:'Boolean'}",
                 "Returns the simulation to its state after instantiation and leaves simulation time stopped.",
                 "'E_full_reset_not_supported','E_simulation_running'", "Null", "Function has no return value."));
    registerProxy("simulation_reset");
}

void KovaInstanceSimulation::holdInstantiationRequests(AwaitedCaller awaited) {
    std::lock_guard lock(mutex_);
    held_ = true;
    awaited_ = std::move(awaited);
}

void KovaInstanceSimulation::releaseInstantiationRequests() {
    std::vector<std::vector<uint64_t>> kept;
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        awaited_ = nullptr;
        kept.swap(heldRequests_);
    }
    for (const std::vector<uint64_t>& message : kept) {
        // Each request was answered already when it failed; one that fails must not keep the others waiting.
        try {
            instance_->decoder().kovaHandleMessage(message.data());
        } catch (const std::exception& e) {
            kovaLogError(instance_->logger(), std::string("A held instantiation request failed: ") + e.what());
        }
    }
}

bool KovaInstanceSimulation::keepWhileHeld(KovaReceivedRequest& request) {
    if (KovaFunctionDecoder::insideUnansweredRequest()) {
        return false;
    }
    AwaitedCaller awaited;
    {
        std::lock_guard lock(mutex_);
        if (!held_) {
            return false;
        }
        awaited = awaited_;
    }
    if (awaited && awaited(request.callerInstanceId())) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (!held_) {
            return false;
        }
        heldRequests_.emplace_back(request.message(), request.message() + request.messageSize());
    }
    watchRegistry();
    instance_->decoder().markAnswered(request);
    return true;
}

void KovaInstanceSimulation::getInstantiationParameterInfo(KovaReceivedRequest& request) {
    if (keepWhileHeld(request)) {
        return;
    }
    std::string prefix;
    request.getOptionalArg(KovaU64JsonStringConstant("prefix"), prefix);
    uint32_t mode = 0;
    std::vector<ResourceInfo> list;
    ParameterInfoDelegate delegate;
    {
        std::lock_guard lock(mutex_);
        mode = mode_;
        list = parameters_;
        delegate = parameterInfo_;
    }
    // The delegate runs unlocked: it may call back into the simulation.
    if (mode == 0 || mode == 1) {
        list.clear();
        if (delegate) {
            delegate(list, mode);
        }
        std::lock_guard lock(mutex_);
        // A list made while held describes a half-changed set: it is given, not kept.
        if (mode == 1 && mode_ == 1 && !held_) {
            parameters_ = list;
            mode_ = 2;
        }
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter array = out.beginArray();
        for (const ResourceInfo& info : list) {
            if (matchesInstanceNamePrefix(info.name, prefix)) {
                writeResourceInfo(array.element(), info);
            }
        }
    }
    instance_->decoder().answer(request);
}

void KovaInstanceSimulation::setInstantiationParameterValues(KovaReceivedRequest& request) {
    if (keepWhileHeld(request)) {
        return;
    }
    KovaValue data;
    request.getArg(KovaU64JsonStringConstant("data"), data);
    if (data.type != Array) {
        throw KovaErrorTypeMismatch("Expected array.", "data", E_argument_type_mismatch);
    }
    std::vector<std::pair<std::string, KovaValue>> entries;
    KovaU64JsonReader reader(data);
    KovaU64JsonArrayReader array = reader.openArray();
    while (!array.reader().atEnd()) {
        KovaU64JsonObjectReader object = array.reader().openObject();
        std::string name = object.readStringMember(KovaU64JsonStringConstant("name"));
        entries.emplace_back(std::move(name), object.readValueMember(KovaU64JsonStringConstant("value")));
    }
    int32_t first = 0;
    for (const auto& [name, value] : entries) {
        const int32_t code = setValue_ ? setValue_(name, value) : static_cast<int32_t>(E_not_implemented);
        if (first == 0) {
            first = code;
        }
    }
    if (first != 0) {
        instance_->decoder().answerError(request, first, "Failed to set instantiation parameter value.");
        return;
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceSimulation::instantiate(KovaReceivedRequest& request) {
    if (keepWhileHeld(request)) {
        return;
    }
    InstantiationResult result;
    const int32_t code = instantiate_ ? instantiate_(result) : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        result.success = false;
    }
    KovaU64JsonWriter& out = request.beginResult();
    {
        KovaU64JsonObjectWriter object = out.beginObject();
        object.member("success").putBool(result.success);
        writeInstantiationErrors(object.member("errors"), result.errors);
    }
    instance_->decoder().answer(request);
    if (result.success) {
        finishInstantiation();
    }
}

void KovaInstanceSimulation::requestShutdown(KovaReceivedRequest& request) {
    const int32_t code = shutdown_ ? shutdown_(request) : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        instance_->decoder().answerError(request, code, "Failed to request shutdown.");
    } else {
        instance_->decoder().answerNull(request);
    }
}

void KovaInstanceSimulation::forgetCallsOf(uint64_t instId) {
    const auto ofCaller = [&](uint64_t requestId) { return (requestId >> 32) == instId; };
    // A notification has no caller to answer, so it stays.
    const auto requestOfCaller = [&](const std::vector<uint64_t>& message) {
        return u64json::topByte(message[0]) == u64json::kRequestKind && ofCaller(message[1]);
    };
    std::lock_guard lock(mutex_);
    pendingWaits_.erase(std::remove_if(pendingWaits_.begin(), pendingWaits_.end(), ofCaller), pendingWaits_.end());
    heldRequests_.erase(std::remove_if(heldRequests_.begin(), heldRequests_.end(), requestOfCaller),
                        heldRequests_.end());
}

void KovaInstanceSimulation::watchRegistry() {
    if (watchingRegistry_) {
        return;
    }
    // A caller that leaves while its answer is put off must not hand that answer to the next owner of its id.
    watchingRegistry_ = true;
    std::shared_ptr<bool> alive = alive_;
    try {
        instance_->addRegistryChangedCallback(
            [this, alive](uint64_t, const KovaValueMap& fields, uint64_t, uint64_t, bool, std::string&) {
                auto event = fields.find("EVENT");
                auto id = fields.find("INST_ID");
                if (*alive && event != fields.end() && event->second.data == "removed" && id != fields.end()) {
                    forgetCallsOf(id->second.toU64(0));
                }
                return 0;
            });
    } catch (const KovaErrorException& e) {
        kovaLogWarning(instance_->logger(), std::string("Failed to watch the instance registry: ") + e.what());
    }
}

void KovaInstanceSimulation::waitForInstantiation(KovaReceivedRequest& request) {
    if (request.isNotification()) {
        instance_->decoder().markAnswered(request);
        return;
    }
    watchRegistry();
    {
        std::lock_guard lock(mutex_);
        if (!instantiated_) {
            pendingWaits_.push_back(request.requestId());
            instance_->decoder().markAnswered(request);
            return;
        }
    }
    instance_->decoder().answerNull(request);
}

void KovaInstanceSimulation::fork(KovaReceivedRequest& request) {
    instance_->decoder().answerError(request, E_not_implemented, "simulation_fork() not implemented for Windows.");
}

void KovaInstanceSimulation::forkWait(KovaReceivedRequest& request) {
    instance_->decoder().answerError(request, E_not_implemented, "simulation_forkWait() not implemented for Windows.");
}

void KovaInstanceSimulation::fastExit(KovaReceivedRequest& request) {
    uint64_t status = 0;
    request.getOptionalArg(KovaU64JsonStringConstant("exitStatus"), status);
    std::exit(static_cast<int>(status));  // NOLINT(concurrency-mt-unsafe): the process ends here
}

void KovaInstanceSimulation::reset(KovaReceivedRequest& request) {
    bool allowPartial = false;
    request.getOptionalArg(KovaU64JsonStringConstant("allowPartialReset"), allowPartial);
    const int32_t code = reset_ ? reset_(allowPartial) : static_cast<int32_t>(E_not_implemented);
    if (code != 0) {
        instance_->decoder().answerError(request, code, "Failed to reset simulation.");
    } else {
        instance_->decoder().answerNull(request);
    }
}

}  // namespace kova::r0main
