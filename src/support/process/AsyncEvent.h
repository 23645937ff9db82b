#pragma once

#include <cstdint>

#include "support/util/OsSync.h"

namespace hx {

// Work handed to the simulation thread, which calls execute or cancel exactly once for each event it takes.
class AsyncEvent {
public:
    virtual ~AsyncEvent() = default;
    virtual bool execute() = 0;
    virtual void cancel() = 0;
};

// A unit of work run on the simulation thread.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run() = 0;
};

}  // namespace hx

// An event with the hand-over protocol between a submitting thread and the simulation thread. Exactly one side
// destroys it: without a waiting caller, execute or cancel; with one, the waiter, unless the waiter gave up first,
// in which case the later execute or cancel does. Events are therefore made with new and never deleted by whoever
// queued them.
class HXAsyncEvent : public hx::AsyncEvent {
public:
    enum State : uint32_t { Pending = 0, Done = 1, Cancelled = 2, Abandoned = 3 };

    explicit HXAsyncEvent(bool callerWaits);
    ~HXAsyncEvent() override;
    HXAsyncEvent(const HXAsyncEvent&) = delete;
    HXAsyncEvent& operator=(const HXAsyncEvent&) = delete;

    // Runs the action unless the waiter gave up, and returns its result (false when it did not run). An action that
    // throws finishes the event as cancel does; the exception then passes on.
    bool execute() override;

    // Finishes the event without running the action.
    void cancel() override;

    // Called once by the submitting thread, after queueing, for an event whose caller waits. Waits at most
    // timeoutMs milliseconds (0: without limit; negative: not at all). Returns false, having destroyed the event,
    // when it was done or cancelled; true when the caller gave up, leaving the event to the simulation thread.
    // finalState, when given, receives done, cancelled or abandoned.
    virtual bool wait(int timeoutMs, State* finalState = nullptr);

protected:
    virtual bool action() = 0;

private:
    // Ends a waiting event: sets its final state and wakes the waiter. Called with lock_ held; the caller unlocks
    // and must not touch the event afterwards.
    void finish(State state);

    const bool callerWaits_;
    State state_ = Pending;   // guarded by lock_
    hx::OsMutexHolder lock_;  // guards state_ and the hand-over of the duty to destroy
    hx::OsEventHolder completed_;
};

// The event through which debug-interface calls are marshalled: its caller always waits, and its action runs the
// runnable (borrowed; may be null) and returns false.
class HXRunnableVEPUEvent : public HXAsyncEvent {
public:
    explicit HXRunnableVEPUEvent(hx::Runnable* runnable);

protected:
    bool action() override;

private:
    hx::Runnable* runnable_;
};
