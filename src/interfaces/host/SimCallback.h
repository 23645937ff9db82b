#pragma once

namespace dov {

// What the library asks the host to tell it: the engine and every debug target adapter implement it and register it
// with dov_simcontrol_if::add_callback. The host calls it on the simulation thread only, never after the matching
// remove_callback has returned, and never deletes it.
class dov_simcallback_if {
public:
    // The simulation started or resumed running.
    virtual void notify_running() = 0;
    // The simulation paused.
    virtual void notify_stopped() = 0;
    // Work that another thread queued for the simulation thread (see dov_simcontrol_if::notify_pending_work) may
    // run now.
    virtual void process_pending_work() {}
    // The simulation has nothing to do at the moment.
    virtual void notify_idle() = 0;
    virtual ~dov_simcallback_if() = default;
};

}  // namespace dov
