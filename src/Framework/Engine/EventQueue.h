#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUReturn.h"

namespace hx {
class AsyncEvent;
class Runnable;
}  // namespace hx

namespace kova::r0main {
class KovaInterface;
}

namespace dov {

// The one queue through which other threads hand work to the simulation thread, and the record of which thread
// owns the model at a time.
//
// Model ownership: at most one thread is inside the model. The simulation thread owns it while it drains the queue,
// runs the host's notifications and the life-cycle steps (ModelScope); a debugger's runnable owns it while it runs
// at once on the debugger's thread, which is only done while the simulation is started and paused and nobody else
// owns it. Ownership nests on one thread and is released by the scope's destructor, also when an exception passes.
// The owner counts as a synchronous thread.
//
// Closing: once close() ran, nothing is queued again. Runnables and resets are refused (8, TargetBusy); Kova
// responses are handed over at once and other Kova messages are cancelled (a request is answered with
// E_not_connected, a notification dropped).
//
// No lock of the queue is held while an event runs, while the host is woken, or while a message is delivered.
class EventQueue {
public:
    // What the queue needs of its owner, the engine. Unless said otherwise, called without a lock of the queue held.
    class Host {
    public:
        virtual ~Host() = default;
        // Tell the host that work waits: add the scheduler callback and signal pending work.
        virtual void wakeSimulation() = 0;
        // Also called with the queue's lock held; it must not call into the queue.
        virtual bool hostRunning() = 0;
        // Whether queued work is to be cancelled instead of run. Also called with the queue's lock held.
        virtual bool rejectingWork() = 0;
        // Queued work threw something other than a Kova error; the drain went on.
        virtual void reportInternalError(const char* what) = 0;
    };

    struct Options {
        bool marshalling = true;
        bool singleThreaded = false;
    };

    // Holds model ownership for the calling thread. Waits while another thread owns the model.
    class ModelScope {
    public:
        explicit ModelScope(EventQueue& queue);
        ~ModelScope();
        ModelScope(const ModelScope&) = delete;
        ModelScope& operator=(const ModelScope&) = delete;

    private:
        EventQueue& m_queue;
    };

    explicit EventQueue(Host& host);
    // Cancels whatever is still queued.
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Set before other threads use the queue.
    void setOptions(Options options) { m_options = options; }
    const Options& options() const { return m_options; }

    // The calling thread's system id, cached per thread.
    static uint32_t currentThreadId() noexcept;

    void registerSynchronousThread(uint32_t threadId);
    // Listed as synchronous, or the current model owner. Allocates nothing and makes no system call.
    bool isSynchronousThread() const noexcept;

    // Takes ownership of event. False when the queue is closed: the event is then cancelled here. neverCancel
    // marks work that is run even when queued work is rejected (Kova responses). wake tells the host.
    bool push(hx::AsyncEvent* event, bool neverCancel, bool wake);

    // Runs (or, when reject is set or the host rejects work, cancels) every queued event on the calling thread,
    // including events queued meanwhile, as the model owner.
    void drain(bool reject);
    bool empty() const noexcept { return m_size.load(std::memory_order_acquire) == 0; }

    // Waits until work is queued or a message was delivered directly (remembered when it came before the wait),
    // then drains. 0xE145 for a thread that is not synchronous.
    int32_t processAsyncMessages(bool wait);

    // Hands the message to target now or on the simulation thread. replyRoute receives the error response of a
    // request that is cancelled; it may be null.
    void deliver(kova::r0main::KovaInterface* target, const uint64_t* message, kova::r0main::KovaInterface* replyRoute,
                 std::shared_ptr<const void> owner = {});

    // Runs the runnable on the simulation thread, or at once while the simulation is started and paused. 0 when it
    // ran, 8 (TargetBusy) when it was refused or cancelled.
    nubix::VEPUReturn_t runRunnable(hx::Runnable& runnable);

    // Whether a debug target must marshal its calls (true) or may call directly.
    bool getProxyingOK();

    void setSimStarted(bool started);
    bool simStarted() const;

    // Closes the queue and cancels what is in it (responses are handed over). With waitForWakers, returns only
    // once no wake-up of the host is under way any more; pass false where other threads may be gone (process exit).
    void close(bool waitForWakers);
    bool closed() const;

private:
    struct Entry {
        hx::AsyncEvent* event;
        bool neverCancel;
    };

    void enterModel();
    void leaveModel();
    // Wakes processAsyncMessages(true) after a message went past the queue.
    void noteDirectDelivery();
    void finishWake();
    void runEntry(const Entry& entry, bool reject);

    Host& m_host;
    Options m_options;

    mutable std::mutex m_syncLock;  // guards m_syncThreads
    std::vector<uint32_t> m_syncThreads;

    mutable std::mutex m_lock;  // guards every member below that is not atomic
    std::deque<Entry> m_events;
    std::atomic<size_t> m_size{0};  // m_events.size(), written under m_lock, read without it
    bool m_closed = false;
    bool m_simStarted = false;
    bool m_directDelivery = false;
    unsigned m_wakesInFlight = 0;
    std::atomic<uint32_t> m_owner{0};  // the model owner's thread id, 0 for none; written under m_lock
    unsigned m_ownerDepth = 0;
    std::condition_variable m_wakeUp;      // work queued, or a message delivered directly
    std::condition_variable m_ownerFree;   // m_owner became 0
    std::condition_variable m_wakersDone;  // m_wakesInFlight became 0
};

}  // namespace dov
