#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace dov {

class EngineServices;
class dov_debug_control_if;

// Coordinates the targets that the debugger can run, step and stop asynchronously (their models implement
// dov_debug_control_if): lets them all run, steps one while the others run, stops all of them (or, with
// RB_DOV_DEBUG_ONE set, after the first complete stop only the one asked for) at a debuggable point, and, when a stop
// does not complete within RB_DOV_STOP_TIMEOUT_SEC seconds, names the targets that did not stop and pauses the
// simulation anyway.
//
// Thread: every operation may be called from any thread, and again from inside the model and host calls it makes
// (a model that acknowledges a halt from inside debug_step or debug_stop). No lock is held while a model or the host
// is called. The time-out is watched by the thread "CV Stop Timeout", started with the first registration.
class DebugTargetController {
public:
    enum State : uint32_t { Running = 1, HaltedAtDebug = 2, HaltedElsewhere = 3 };

    explicit DebugTargetController(EngineServices& services);
    // Ends the time-out thread at once, reporting nothing.
    ~DebugTargetController();
    DebugTargetController(const DebugTargetController&) = delete;
    DebugTargetController& operator=(const DebugTargetController&) = delete;

    // A repeated registration is a warning and changes nothing; null does nothing.
    void registerControlTarget(dov_debug_control_if* target, const std::string& instanceName);
    // Returns when no other thread is inside a call of the target.
    void unregisterControlTarget(dov_debug_control_if* target);

    // Lets every target run, or steps one by count instructions while the others run, and resumes the host. True
    // when a target runs or a subsystem is registered. A stop requested meanwhile is carried out afterwards; a stop
    // still under way when it begins is superseded: it neither pauses the host nor starts its time-out.
    bool broadcastRunOrStep(dov_debug_control_if* steppingTarget, uint32_t count);
    // True when the simulation was paused with every target concerned at a debug point; false while a stop is
    // pending.
    bool stopAllAtDebug(dov_debug_control_if* requestingTarget);
    // A model reports that it halted, at a debug point or elsewhere.
    void controlTargetHalted(dov_debug_control_if* target, bool atDebug);

    void startStopTimer();
    void resetStopTimer();
    // Ends the time-out thread; a pending time-out is dropped without report. Safe from the thread itself.
    void terminateStopTimeoutThread();

    // For tests and listings.
    std::optional<State> stateOf(dov_debug_control_if* target) const;
    uint32_t timeoutMs() const;
    bool stopTimerRunning() const;
    bool stopsAll() const;

private:
    struct Target {
        uint32_t state = Running;
        std::string name;
        uint64_t halts = 0;                    // halt reports so far: one during a call wins over its result
        std::vector<std::thread::id> callers;  // one element per call in progress
    };
    using TargetPtr = std::shared_ptr<Target>;
    using Snapshot = std::vector<std::pair<dov_debug_control_if*, TargetPtr>>;

    Snapshot snapshot() const;
    // Marks a call of the target as begun; false when it was unregistered.
    bool beginCall(dov_debug_control_if* target, const TargetPtr& entry, uint64_t& halts);
    void endCall(const TargetPtr& entry);
    // Sets the state after a call unless a halt was reported meanwhile or the target is gone.
    void settle(dov_debug_control_if* target, const TargetPtr& entry, uint64_t haltsBefore, uint32_t state);
    bool stopWalk(dov_debug_control_if* requestingTarget);
    // Whether the stop asked for is complete; ends the stop-all phase when it is.
    bool stopComplete(dov_debug_control_if* requestingTarget);
    // Starts the time-out, unless runsBegun is given and a run or step has begun since it was read.
    void startStopTimerUnlessRunSince(std::optional<uint64_t> runsBegun);
    void startThread();
    void threadBody();

    EngineServices& m_services;
    const bool m_stopMode;  // true: every stop stops all targets; false: after the first, only the one asked for

    mutable std::mutex m_mutex;         // guards everything below but m_thread's start and join
    std::condition_variable m_changed;  // a deadline was set or cleared, a call ended, or the thread is to end
    std::unordered_map<dov_debug_control_if*, TargetPtr> m_targets;
    bool m_stopAll = true;
    uint32_t m_timeoutMs = 3000;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    bool m_threadRunning = false;
    int m_broadcasts = 0;      // broadcasts in progress
    uint64_t m_runsBegun = 0;  // runs and steps begun so far: a stop during which one begins is superseded by it
    bool m_stopDeferred = false;
    dov_debug_control_if* m_deferredTarget = nullptr;
    bool m_stopping = false;   // a stop walk is in progress
    bool m_stopAgain = false;  // a stop was requested while it ran
    bool m_terminated = false;
    std::mutex m_threadMutex;  // guards m_thread; taken before m_mutex, never inside it
    std::thread m_thread;
};

}  // namespace dov
