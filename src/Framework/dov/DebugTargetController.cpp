/*
 * Runs, steps and stops a set of debug targets and pauses or resumes the simulation to match. A
 * broadcast calls debug_run or debug_step on a snapshot of the targets and then resumes the host;
 * a stop calls debug_stop on the running ones and pauses the host once none of those concerned is
 * still running. Models are called between beginCall and endCall with m_mutex released, so halt
 * reports and unregistrations can arrive meanwhile; a halt counter and a caller list per target
 * sort these out. Requests that collide are left in flags for the call already in progress. A
 * separate thread watches m_deadline.
 */
#include "Framework/dov/DebugTargetController.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/dov_vepu_target.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/SimControl.h"
#include "support/process/ThreadName.h"
#include "support/util/Environment.h"

namespace dov {

namespace {

constexpr const char* kId = "SimulationEngine";
constexpr const char* kFile = "Framework/dov/DOVDebugTargetController";
constexpr const char* kTimeoutVariable = "RB_DOV_STOP_TIMEOUT_SEC";
constexpr double kDefaultTimeoutSeconds = 3.0;
constexpr double kMinimumTimeoutSeconds = 1.0;
// The largest value of uint32_t, so that the conversion to m_timeoutMs in startThread stays in
// range.
constexpr double kMaximumTimeoutMs = 4294967295.0;

// The leading decimal number of text, or nothing when it does not begin with one (NaN counts as none).
std::optional<double> leadingNumber(const std::string& text) {
    // from_chars accepts neither leading white space nor a plus sign, so both are passed over
    // first: " +2.5s" starts at the 2 and gives 2.5, and the rest is ignored.
    size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    if (text[start] == '+') {
        ++start;
    }
    double value = 0.0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, value);
    // from_chars leaves value unchanged in this case, so the result is rebuilt from the matched
    // text: "1e999" becomes infinity, "-1e999" minus infinity and "1e-999" 0.
    if (error == std::errc::result_out_of_range) {
        // Beyond what a double holds: a negative exponent makes it tiny, else it is huge.
        const std::string_view number(first, static_cast<size_t>(end - first));
        const bool tiny = number.find("e-") != std::string_view::npos || number.find("E-") != std::string_view::npos;
        const bool negative = *first == '-';
        value = tiny ? 0.0 : (negative ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || std::isnan(value)) {
        // The text "nan" parses without error. It is refused because a NaN would pass both the
        // minimum test and std::min in startThread and reach the integer conversion.
        return std::nullopt;
    }
    return value;
}

// Holds a count up for the life of a scope, under the controller's mutex.
class CountScope {
public:
    // The mutex is held for the change of the count only, not for the life of the scope, so the
    // code inside the scope can lock it again.
    CountScope(std::mutex& mutex, int& count) : m_mutex(mutex), m_count(count) {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    ~CountScope() {
        std::lock_guard lock(m_mutex);
        --m_count;
    }
    CountScope(const CountScope&) = delete;
    CountScope& operator=(const CountScope&) = delete;

private:
    std::mutex& m_mutex;
    int& m_count;
};

}  // namespace

DebugTargetController::DebugTargetController(EngineServices& services)
    : m_services(services), m_stopMode(!hx::isEnVarSetNoThrow("RB_DOV_DEBUG_ONE")) {
    if (m_stopMode) {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "Using stop_mode=DOV_STOP_ALL_DEBUGGABLE.");
    } else {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "Using stop_mode=DOV_STOP_ONE_DEBUGGABLE.");
    }
}

DebugTargetController::~DebugTargetController() {
    // The time-out thread uses this object's members, and destroying a std::thread that is still
    // joinable ends the program.
    terminateStopTimeoutThread();
}

void DebugTargetController::registerControlTarget(dov_debug_control_if* target, const std::string& instanceName) {
    if (target == nullptr) {
        return;
    }
    // What to do is decided under the lock but done after it: the report handler is called without
    // m_mutex, and startThread takes m_threadMutex, which must never be taken inside m_mutex.
    bool known = false;
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_targets.try_emplace(target, nullptr);
        if (inserted) {
            it->second = std::make_shared<Target>();
            it->second->name = instanceName;
            // The flag is raised in the same locked step as the decision, so two simultaneous
            // first registrations cannot both start a thread. After terminateStopTimeoutThread
            // none is started again.
            start = !m_threadRunning && !m_terminated;
            m_threadRunning = m_threadRunning || start;
        }
        known = !inserted;
    }
    if (known) {
        m_services.reportHandler().report_warning(instanceName.c_str(), kFile, __LINE__, "%s",
                                                  "control target already registered");
        return;
    }
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "registerControlTarget(%p): instanceName='%s'",
                    static_cast<void*>(target), instanceName.c_str());
    if (start) {
        startThread();
    }
}

// Erasing the entry first makes beginCall refuse new calls; then the calls that other threads have
// in progress are waited for. The caller's own calls are left out, because a model that
// unregisters from inside its debug_stop would otherwise wait for itself. With callers {A, B} and
// A unregistering, the wait ends when B has left.
void DebugTargetController::unregisterControlTarget(dov_debug_control_if* target) {
    std::unique_lock lock(m_mutex);
    auto it = m_targets.find(target);
    if (it == m_targets.end()) {
        return;
    }
    TargetPtr entry = it->second;
    m_targets.erase(it);
    const auto self = std::this_thread::get_id();
    m_changed.wait(lock, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(),
                           [&](std::thread::id caller) { return caller == self; });
    });
}

// Copies the list so that it can be walked without the lock while targets come and go. The shared
// pointers keep the entries alive but not the models, so beginCall must succeed before a target
// from the copy is called.
DebugTargetController::Snapshot DebugTargetController::snapshot() const {
    std::lock_guard lock(m_mutex);
    return Snapshot(m_targets.begin(), m_targets.end());
}

// Comparing the entry as well as the key catches a target that was unregistered and registered
// again since the snapshot: it has a new entry under the same address. The halt count is read in
// the same step, as the reference for settle.
bool DebugTargetController::beginCall(dov_debug_control_if* target, const TargetPtr& entry, uint64_t& halts) {
    std::lock_guard lock(m_mutex);
    auto it = m_targets.find(target);
    if (it == m_targets.end() || it->second != entry) {
        return false;
    }
    entry->callers.push_back(std::this_thread::get_id());
    halts = entry->halts;
    return true;
}

void DebugTargetController::endCall(const TargetPtr& entry) {
    std::lock_guard lock(m_mutex);
    // One element is removed, not all with this id, since the same thread can be inside the target
    // more than once.
    auto it = std::find(entry->callers.begin(), entry->callers.end(), std::this_thread::get_id());
    if (it != entry->callers.end()) {
        entry->callers.erase(it);
    }
    m_changed.notify_all();
}

void DebugTargetController::settle(dov_debug_control_if* target, const TargetPtr& entry, uint64_t haltsBefore,
                                   uint32_t state) {
    std::lock_guard lock(m_mutex);
    auto it = m_targets.find(target);
    // For example, beginCall reads 4 halts and the model reports a halt from inside debug_run,
    // which makes it 5. The Running that follows from the call's result is then dropped and the
    // reported state stays.
    if (it != m_targets.end() && it->second == entry && entry->halts == haltsBefore) {
        entry->state = state;
    }
}

namespace {

// Ends a model call on every way out of it.
template <class End>
class CallEnd {
public:
    explicit CallEnd(End end) : m_end(end) {}
    ~CallEnd() { m_end(); }
    CallEnd(const CallEnd&) = delete;
    CallEnd& operator=(const CallEnd&) = delete;

private:
    End m_end;
};

}  // namespace

bool DebugTargetController::broadcastRunOrStep(dov_debug_control_if* steppingTarget, uint32_t count) {
    bool anyRunning = false;
    {
        std::lock_guard lock(m_mutex);
        // A stop put off by a broadcast still under way came before this run or step, which therefore supersedes
        // it: carried out at the end of the last broadcast, it would leave the simulation stopped after the run.
        m_stopDeferred = false;
        m_deferredTarget = nullptr;
        // It supersedes a stop that is still inside a model too, which then must not start its time-out.
        ++m_runsBegun;
    }
    {
        // While the count is up, stopAllAtDebug only notes its request. A model may ask for a stop
        // from inside debug_step; carried out at once, it would be undone by the run() at the end
        // of this block.
        CountScope broadcasting(m_mutex, m_broadcasts);
        for (const auto& item : snapshot()) {
            dov_debug_control_if* target = item.first;
            const TargetPtr& entry = item.second;
            uint64_t halts = 0;
            if (!beginCall(target, entry, halts)) {
                continue;
            }
            bool running = false;
            {
                // Removes the caller entry even when the model throws. An entry left behind would
                // keep an unregistration from another thread waiting forever.
                CallEnd end([&, entry = entry] { endCall(entry); });
                // Null is never registered, so a null steppingTarget matches nothing and all
                // targets are told to run.
                running = target == steppingTarget ? target->debug_step(count) : target->debug_run();
            }
            if (running) {
                settle(target, entry, halts, Running);
                anyRunning = true;
                DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile,
                                "broadcastRunOrStep: target(%p,%s') running/stepping", static_cast<void*>(target),
                                entry->name.c_str());
            }
        }
        anyRunning = anyRunning || m_services.hasSubsystems();
        // A plain run has no stop to wait for, so a pending deadline is dropped. A step is
        // expected to end in a stop, so its time-out begins here.
        if (steppingTarget == nullptr) {
            resetStopTimer();
        } else {
            startStopTimer();
        }
        m_services.simControl().run();
    }
    bool deferred = false;
    dov_debug_control_if* deferredTarget = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // The last broadcast to finish takes the deferred stop. With two overlapping, the first
        // leaves the count at 1 and skips it, the second sees 0. Clearing the flag under the same
        // lock keeps it from being carried out twice.
        if (m_broadcasts == 0 && m_stopDeferred) {
            deferred = true;
            deferredTarget = m_deferredTarget;
            m_stopDeferred = false;
            m_deferredTarget = nullptr;
        }
    }
    if (deferred) {
        stopAllAtDebug(deferredTarget);
    }
    return anyRunning;
}

// Lets one walk run at a time. False can mean that the request was deferred, that it was left to
// the walk in progress, that a target is still running, or that a newer run took over.
bool DebugTargetController::stopAllAtDebug(dov_debug_control_if* requestingTarget) {
    uint64_t runsBefore = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_broadcasts > 0) {
            // Carried out when the broadcast has resumed the host.
            m_stopDeferred = true;
            m_deferredTarget = requestingTarget;
            return false;
        }
        if (m_stopping) {
            // A model acknowledging from inside debug_stop, or another thread: the walk in progress decides.
            m_stopAgain = true;
            return false;
        }
        m_stopping = true;
        m_stopAgain = false;
        runsBefore = m_runsBegun;
    }
    bool complete = false;
    {
        // Cleared on exceptions too; if m_stopping stayed set, later stops would all be taken for
        // requests during a walk and return false.
        CallEnd end([&] {
            std::lock_guard lock(m_mutex);
            m_stopping = false;
        });
        complete = stopWalk(requestingTarget);
        // For example, debug_stop leaves a target pending, and another thread then reports its
        // halt and requests a stop. That request only sets m_stopAgain, and this loop finds the
        // new state and completes the stop.
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_stopAgain) {
                    break;
                }
                m_stopAgain = false;
            }
            // A halt arrived while the walk ran: look again without calling anyone.
            complete = complete || stopComplete(requestingTarget);
        }
    }
    // A run or step that began while the walk was inside the models decides from then on: it has reset or started
    // the timer itself, and it has resumed the host.
    if (!complete) {
        startStopTimerUnlessRunSince(runsBefore);
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_runsBegun != runsBefore) {
            return false;
        }
    }
    resetStopTimer();
    m_services.simControl().stop();
    return true;
}

bool DebugTargetController::stopComplete(dov_debug_control_if* requestingTarget) {
    std::lock_guard lock(m_mutex);
    if (m_stopAll) {
        const bool pending = std::any_of(m_targets.begin(), m_targets.end(),
                                         [](const auto& target) { return target.second->state == Running; });
        if (!pending) {
            // From the first complete stop on, the mode picked at construction applies. Until then
            // all targets are stopped even in single-target mode.
            m_stopAll = m_stopMode;
        }
        return !pending;
    }
    auto it = m_targets.find(requestingTarget);
    // A target that is null or no longer registered has nothing left to wait for and counts as
    // stopped. So does one in HaltedElsewhere, since only Running is pending.
    return it == m_targets.end() || it->second->state != Running;
}

bool DebugTargetController::stopWalk(dov_debug_control_if* requestingTarget) {
    bool stopAll = false;
    {
        std::lock_guard lock(m_mutex);
        stopAll = m_stopAll;
    }
    if (stopAll) {
        for (const auto& item : snapshot()) {
            dov_debug_control_if* target = item.first;
            const TargetPtr& entry = item.second;
            uint64_t halts = 0;
            {
                std::lock_guard lock(m_mutex);
                // Read anew for each target, because an earlier debug_stop in this walk may have
                // led others to halt. A pending target needs no settle below: it was Running
                // already.
                if (entry->state != Running) {
                    continue;
                }
            }
            DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile,
                            "stopAllAtDebug(): calling target (%p:'%s')::debug_stop().", static_cast<void*>(target),
                            entry->name.c_str());
            if (!beginCall(target, entry, halts)) {
                continue;
            }
            bool pending = false;
            {
                CallEnd end([&, entry = entry] { endCall(entry); });
                pending = target->debug_stop();
            }
            if (!pending) {
                settle(target, entry, halts, HaltedAtDebug);
                DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "stopAllAtDebug(): target (%p:'%s') stopped.",
                                static_cast<void*>(target), entry->name.c_str());
            }
        }
        return stopComplete(requestingTarget);
    }
    if (requestingTarget == nullptr) {
        return true;
    }
    TargetPtr entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_targets.find(requestingTarget);
        if (it == m_targets.end()) {
            return true;
        }
        entry = it->second;
    }
    uint64_t halts = 0;
    if (!beginCall(requestingTarget, entry, halts)) {
        return true;
    }
    bool pending = false;
    {
        CallEnd end([&] { endCall(entry); });
        pending = requestingTarget->debug_stop();
    }
    // This target is asked whatever its state was, so a pending stop has to set Running here,
    // unlike in the walk over all targets.
    settle(requestingTarget, entry, halts, pending ? Running : HaltedAtDebug);
    return stopComplete(requestingTarget);
}

void DebugTargetController::controlTargetHalted(dov_debug_control_if* target, bool atDebug) {
    if (target == nullptr) {
        return;
    }
    TargetPtr entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_targets.find(target);
        if (it == m_targets.end()) {
            return;
        }
        entry = it->second;
        entry->state = atDebug ? HaltedAtDebug : HaltedElsewhere;
        // Counting the halt makes a settle for a call begun earlier drop its result. Nothing is
        // paused here: the report takes effect when a stop next checks the states.
        ++entry->halts;
    }
    const char* flag = atDebug ? "true" : "false";
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "controlTargetHalted(%p): instanceName='%s'at_debug = %s",
                    static_cast<void*>(target), entry->name.c_str(), flag);
    uint64_t halts = 0;
    // The model is asked for the trace alone; on a mismatch the state it reported stands.
    if (!beginCall(target, entry, halts)) {
        return;
    }
    bool debuggable = false;
    {
        CallEnd end([&] { endCall(entry); });
        debuggable = target->is_debuggable();
    }
    if (debuggable != atDebug) {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile,
                        "%s: controlTargetHalted(at_debug=%s) does mot match is_debuggable(), could be a model state "
                        "machine issue?",
                        entry->name.c_str(), flag);
    }
}

void DebugTargetController::startStopTimer() {
    startStopTimerUnlessRunSince(std::nullopt);
}

void DebugTargetController::startStopTimerUnlessRunSince(std::optional<uint64_t> runsBegun) {
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        // A deadline already set is kept, so repeated requests cannot push it back: with 3000 ms,
        // stops at 0 s and 2 s still expire at 3 s. Checking m_runsBegun in the same locked step
        // means a run is either seen here or begins later and handles the timer itself.
        if (!m_deadline && (!runsBegun || *runsBegun == m_runsBegun)) {
            m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
            started = true;
            m_changed.notify_all();
        }
    }
    if (started) {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "startStopTimer():clear reset_event; set start_event");
    }
}

void DebugTargetController::resetStopTimer() {
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "resetStopTimer():set reset_event");
    std::lock_guard lock(m_mutex);
    m_deadline.reset();
    m_changed.notify_all();
}

void DebugTargetController::terminateStopTimeoutThread() {
    {
        std::lock_guard lock(m_mutex);
        m_threadRunning = false;
        m_terminated = true;
        m_deadline.reset();
        m_changed.notify_all();
    }
    // m_mutex is released by now, which the lock order demands and which the thread needs in order
    // to leave its loop.
    std::lock_guard threadLock(m_threadMutex);
    if (m_thread.joinable()) {
        // A thread cannot join itself. This case arises when the report or the pause made by
        // threadBody leads back here.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void DebugTargetController::startThread() {
    std::string text = "3";
    hx::getEnVarIfSet(kTimeoutVariable, text);
    double seconds = kDefaultTimeoutSeconds;
    if (std::optional<double> value = leadingNumber(text)) {
        seconds = *value;
    } else {
        m_services.reportHandler().report_warning(kId, kFile, __LINE__, "%s=%s is not a number: using %g seconds",
                                                  kTimeoutVariable, text.c_str(), kDefaultTimeoutSeconds);
    }
    if (seconds < kMinimumTimeoutSeconds) {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile,
                        "initializeStopTimeoutThread():RB_DOV_STOP_TIMEOUT_SEC=%s ignored.Minimum timeout=1",
                        text.c_str());
        seconds = kMinimumTimeoutSeconds;
    }
    // With the limits applied, "0.5" gives 1000 ms, "2.5" gives 2500, "abc" warns and gives 3000,
    // and an infinite value gives the maximum.
    const double ms = std::min(seconds * 1000.0, kMaximumTimeoutMs);
    // Held from the check of m_terminated until m_thread is set. A concurrent termination is thus
    // either seen by the check or waits here and then finds a thread to join.
    std::lock_guard threadLock(m_threadMutex);
    {
        std::lock_guard lock(m_mutex);
        m_timeoutMs = static_cast<uint32_t>(ms);
        if (m_terminated) {
            return;
        }
    }
    m_thread = std::thread([this] { threadBody(); });
    hx::setThreadName(&m_thread, "CV Stop Timeout");
}

void DebugTargetController::threadBody() {
    // An exception that leaves a thread's function ends the program, so failures of tracing and of
    // host calls are swallowed in this function.
    try {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "threadStopTimeout()");
    } catch (...) {
    }
    std::unique_lock lock(m_mutex);
    while (m_threadRunning) {
        if (!m_deadline) {
            m_changed.wait(lock);
            continue;
        }
        const auto deadline = *m_deadline;
        // Woken with the deadline cleared or replaced, the loop starts over with the current one.
        // Other notifications, such as the end of a call, leave the deadline equal and the wait
        // goes on.
        const bool cancelled = m_changed.wait_until(lock, deadline, [&] { return m_deadline != deadline; });
        if (cancelled) {
            continue;
        }
        // Cleared before the host is called, so that a time-out is reported once and a later stop
        // can set a new deadline.
        m_deadline.reset();
        std::string text = "Simulation suspended before these target(s) could reach debug point: ";
        for (const auto& [target, entry] : m_targets) {
            // HaltedElsewhere is named too: it does not hold up a stop, but such a target did not
            // reach a debug point.
            if (entry->state != HaltedAtDebug) {
                text += entry->name;
                text += ';';
            }
        }
        // The report and the pause may call back into the controller, which would block on
        // m_mutex.
        lock.unlock();
        try {
            m_services.reportHandler().report_warning(DOV_ID_RB_DEBUG_POINT, kFile, __LINE__, "%s", text.c_str());
            m_services.simControl().stop();
        } catch (...) {
            // A host's report may throw; the thread goes on watching.
        }
        lock.lock();
    }
    lock.unlock();
    try {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "Quiting threadStopTimeout.");
    } catch (...) {
    }
}

std::optional<DebugTargetController::State> DebugTargetController::stateOf(dov_debug_control_if* target) const {
    std::lock_guard lock(m_mutex);
    auto it = m_targets.find(target);
    if (it == m_targets.end()) {
        return std::nullopt;
    }
    return static_cast<State>(it->second->state);
}

bool DebugTargetController::stopTimerRunning() const {
    std::lock_guard lock(m_mutex);
    return m_deadline.has_value();
}

uint32_t DebugTargetController::timeoutMs() const {
    std::lock_guard lock(m_mutex);
    return m_timeoutMs;
}

bool DebugTargetController::stopsAll() const {
    std::lock_guard lock(m_mutex);
    return m_stopAll;
}

}  // namespace dov
