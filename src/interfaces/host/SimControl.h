#pragma once

namespace nubix {
class RQInterface;
}

namespace dov {

class dov_report_handler_if;
class dov_simcallback_if;

// The host's control of its simulation, handed to dov_initialize. The host implements it; the library borrows it
// for the rest of the process and never deletes it.
//
// Thread: run, stop, is_running, notify_pending_work and shutdown may be called from any thread (debugger servers,
// the limit watchdog, the console handler), also concurrently and during elaboration; the other operations are
// called on the thread that called dov_initialize or on the simulation thread. No operation may call back into the
// library before it returns: the library may hold its own locks while it calls them.
class dov_simcontrol_if {
public:
    // The object from which the library obtains "hx.SchedulerInterfaceForComponents" at revision 1; null when the
    // host has no scheduler. Borrowed, valid until the process ends.
    virtual nubix::RQInterface* get_scheduler_interface() = 0;
    // Must not be null; the handler stays valid until the process ends.
    virtual dov_report_handler_if* get_report_handler() = 0;
    // Resumes a paused simulation.
    virtual void run() = 0;
    // Pauses the simulation at the next opportunity; returns at once.
    virtual void stop() = 0;
    // True while the simulation runs.
    virtual bool is_running() = 0;
    // Reserved for the host; the library never calls them.
    virtual void reserved_5() {}
    virtual void reserved_6() {}
    // Work was queued for the simulation thread; returns at once. The host then calls process_pending_work of its
    // registered callbacks on the simulation thread, or lets the scheduler call back.
    virtual void notify_pending_work() = 0;
    // Reserved for the host; the library never calls it.
    virtual void reserved_8() {}
    // Requests the end of the simulation; returns at once, and the simulation ends at the host's next opportunity.
    virtual void shutdown() = 0;
    // From now on the host calls the callback's operations. The callback is borrowed until remove_callback.
    virtual void add_callback(dov_simcallback_if* callback) = 0;
    // The host no longer calls the callback once this returns.
    virtual void remove_callback(dov_simcallback_if* callback) = 0;

protected:
    // The library never deletes the host's object.
    virtual ~dov_simcontrol_if() = default;
};

}  // namespace dov
