#pragma once

#include <cstdint>

namespace hx::v1_scheduler {

// A time tag that a component may hand to the scheduler's time queries. The library never makes one: it always
// passes null.
template <class Ticks>
class Tag;

// The base of everything that the host's scheduler holds on behalf of a component.
class SchedulerObject {
public:
    // The object's name, for the scheduler's diagnostics; valid while the object lives.
    virtual const char* getName() = 0;
    virtual ~SchedulerObject() = default;
};

// Registered with SchedulerInterfaceForComponents::addSchedulerCallback. The scheduler calls it on the simulation
// thread at its next opportunity; the registration stays until removeSchedulerCallback.
class SchedulerCallback : public SchedulerObject {
public:
    virtual void schedulerCallback() = 0;
};

// The body of a scheduler thread made by SchedulerInterfaceForComponents::createThread.
class SchedulerRunnable : public SchedulerObject {
public:
    // Runs on the scheduler thread, where SchedulerInterfaceForComponents::waitTicks may be called.
    virtual void threadProc() = 0;
    // Reserved for the scheduler; a runnable that has no use for them keeps these defaults.
    virtual void reserved_3() {}
    virtual bool reserved_4() { return false; }
    virtual void reserved_5() {}
    virtual bool reserved_6() { return false; }
    virtual bool reserved_7() { return false; }
};

// A simulation thread of the host's scheduler. It is owned by whoever called createThread, who deletes it through
// this interface; the runnable it runs must outlive it.
class SchedulerThread {
public:
    virtual ~SchedulerThread() = default;
    // Starts the thread: the runnable's threadProc runs on it once the simulation runs.
    virtual void start() = 0;
};

}  // namespace hx::v1_scheduler
