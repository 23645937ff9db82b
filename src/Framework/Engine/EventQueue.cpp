/*
 * Work from other threads enters through push, deliver or runRunnable and is executed in drain,
 * which takes entries one at a time under m_lock and runs them with the lock released. The owner
 * id and nesting depth decide who may touch the model: drain and a runnable executed at once both
 * hold that ownership, so they exclude each other. Queueing an entry with a wake-up also counts it
 * in m_wakesInFlight, and finishWake takes the count back once the host was told, which lets close
 * wait for callers still inside the host. After close has set m_closed, entries are refused, and
 * those left over are cancelled or, if marked neverCancel, executed by the closing thread.
 */
#include "Framework/Engine/EventQueue.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "Framework/Engine/KovaMessageAsyncEvent.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaInterfaces.h"
#include "os/Process.h"
#include "support/process/AsyncEvent.h"

namespace dov {

namespace {

constexpr const char* kShuttingDown = "Simulation is shutting down.";

}  // namespace

// The id is looked up on a thread's first call and then read from thread-local storage, which
// keeps the frequent isSynchronousThread test cheap.
uint32_t EventQueue::currentThreadId() noexcept {
    thread_local const uint32_t id = os::threadId();
    return id;
}

EventQueue::ModelScope::ModelScope(EventQueue& queue) : m_queue(queue) {
    m_queue.enterModel();
}

EventQueue::ModelScope::~ModelScope() {
    m_queue.leaveModel();
}

EventQueue::EventQueue(Host& host) : m_host(host) {}

EventQueue::~EventQueue() {
    close(false);
}

void EventQueue::registerSynchronousThread(uint32_t threadId) {
    std::lock_guard<std::mutex> guard(m_syncLock);
    m_syncThreads.push_back(threadId);
}

bool EventQueue::isSynchronousThread() const noexcept {
    const uint32_t self = currentThreadId();
    // Reading the owner without m_lock is enough here: a thread's own id is stored and cleared
    // only by that thread, so a match cannot become stale during the call.
    if (m_owner.load(std::memory_order_acquire) == self) {
        return true;
    }
    std::lock_guard<std::mutex> guard(m_syncLock);
    return std::find(m_syncThreads.begin(), m_syncThreads.end(), self) != m_syncThreads.end();
}

void EventQueue::enterModel() {
    const uint32_t self = currentThreadId();
    std::unique_lock<std::mutex> lock(m_lock);
    // A thread that already owns the model skips the wait and just raises the depth; waiting for
    // the owner to become 0 would block it on itself. Nested twice, the depth goes 1, 2, 1, 0 and
    // the owner is cleared at the last step.
    if (m_owner.load(std::memory_order_relaxed) != self) {
        m_ownerFree.wait(lock, [&] { return m_owner.load(std::memory_order_relaxed) == 0; });
        m_owner.store(self, std::memory_order_release);
    }
    ++m_ownerDepth;
}

void EventQueue::leaveModel() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_ownerDepth == 0) {
        m_owner.store(0, std::memory_order_release);
        m_ownerFree.notify_all();
    }
}

bool EventQueue::push(hx::AsyncEvent* event, bool neverCancel, bool wake) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_closed) {
            m_events.push_back(Entry{event, neverCancel});
            m_size.store(m_events.size(), std::memory_order_release);
            // The wake-up is counted under the same lock that queued the entry, so a close that
            // runs next already sees it and can wait for it.
            if (wake) {
                ++m_wakesInFlight;
            }
            m_wakeUp.notify_all();
            event = nullptr;
        }
    }
    // Still set only if the queue was closed. The cancel happens after the lock is released
    // because it may run foreign code that comes back to this queue.
    if (event != nullptr) {
        event->cancel();
        return false;
    }
    if (wake) {
        finishWake();
    }
    return true;
}

void EventQueue::finishWake() {
    try {
        m_host.wakeSimulation();
    } catch (...) {
        // The count must drop on the throwing path too, otherwise close(true) would wait forever.
        // The caller still gets the exception.
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_wakesInFlight == 0) {
            m_wakersDone.notify_all();
        }
        throw;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (--m_wakesInFlight == 0) {
        m_wakersDone.notify_all();
    }
}

void EventQueue::runEntry(const Entry& entry, bool reject) {
    try {
        // An entry marked neverCancel is executed even when rejecting. Exceptions from either call
        // end here, so one failing event does not keep the following ones from running.
        if (reject && !entry.neverCancel) {
            entry.event->cancel();
        } else {
            entry.event->execute();
        }
    } catch (const std::exception& error) {
        m_host.reportInternalError(error.what());
    } catch (...) {
        m_host.reportInternalError("unknown exception");
    }
}

void EventQueue::drain(bool reject) {
    // An empty queue returns before ModelScope, so a needless drain does not wait for another
    // thread's ownership.
    if (empty()) {
        return;
    }
    ModelScope owner(*this);
    for (;;) {
        Entry entry{};
        bool moreFollow = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_events.empty()) {
                return;
            }
            entry = m_events.front();
            m_events.pop_front();
            m_size.store(m_events.size(), std::memory_order_release);
            // Taken under the lock together with the pop. With three entries and no new arrivals
            // it is true, true, false, so the last message is delivered with no follower
            // announced.
            moreFollow = !m_events.empty();
        }
        // A burst of queued messages, such as the ends of every request that a client that left had taken, then
        // costs a send for each connection rather than one for each message.
        const kova::r0main::KovaDeliveryRun run(moreFollow);
        // The host is asked again for each entry, so a shutdown that begins in the middle of a
        // drain cancels the remaining entries that may be cancelled.
        runEntry(entry, reject || m_host.rejectingWork());
    }
}

int32_t EventQueue::processAsyncMessages(bool wait) {
    if (!isSynchronousThread()) {
        return kova::r0main::E_current_thread_does_not_have_a_message_queue;
    }
    if (wait) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wakeUp.wait(lock, [&] { return !m_events.empty() || m_directDelivery; });
        // The flag is consumed under the lock that guards the wait, so one direct delivery ends
        // one wait, even if it came first.
        m_directDelivery = false;
    }
    drain(false);
    return 0;
}

void EventQueue::noteDirectDelivery() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_directDelivery = true;
    m_wakeUp.notify_all();
}

void EventQueue::deliver(kova::r0main::KovaInterface* target, const uint64_t* message,
                         kova::r0main::KovaInterface* replyRoute, std::shared_ptr<const void> owner) {
    if (target == nullptr) {
        return;
    }
    if (isSynchronousThread()) {
        target->kovaHandleMessage(message);
        return;
    }
    // Without marshalling the message is handled on the caller's thread. The simulation thread may
    // be waiting for just this message, hence the note afterwards.
    if (!m_options.marshalling || m_options.singleThreaded) {
        target->kovaHandleMessage(message);
        noteDirectDelivery();
        return;
    }
    KovaMessageAsyncEvent::Kind kind{};
    uint64_t words = 0;
    if (!KovaMessageAsyncEvent::kindOf(message, kind, words)) {
        return;  // not a message: nothing can answer it
    }
    if (closed()) {
        if (kind == KovaMessageAsyncEvent::Kind::Response) {
            target->kovaHandleMessage(message);
            noteDirectDelivery();
        } else {
            KovaMessageAsyncEvent::answerWithError(replyRoute, message, kova::r0main::E_not_connected, kShuttingDown);
        }
        return;
    }
    KovaMessageAsyncEvent* event = KovaMessageAsyncEvent::make(target, message, replyRoute, std::move(owner));
    // A response is pushed as neverCancel, since somebody may be waiting for it; a request or
    // notification may be cancelled.
    const bool response = kind == KovaMessageAsyncEvent::Kind::Response;
    if (!push(event, response, true) && response) {
        // Closed between the test and the push: the event answered nothing, so hand the response over now.
        target->kovaHandleMessage(message);
        noteDirectDelivery();
    }
}

nubix::VEPUReturn_t EventQueue::runRunnable(hx::Runnable& runnable) {
    if (!m_options.marshalling && m_host.hostRunning()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    // This early test spares the lock; the state is tested again under it, because it can change
    // in between.
    if (m_host.rejectingWork()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_closed || (!m_options.marshalling && m_simStarted)) {
            return nubix::VEPU_STATUS_TargetBusy;
        }
        const uint32_t self = currentThreadId();
        const uint32_t owner = m_owner.load(std::memory_order_relaxed);
        // The owner itself would wait for itself in the queue: its runnable runs nested.
        const bool nested = owner == self;
        if (nested || (m_options.marshalling && m_simStarted && m_events.empty() && owner == 0 &&
                       !m_host.rejectingWork() && !m_host.hostRunning())) {
            // The host is asked under the lock: a host that resumes now enters notify_running, which waits for
            // the ownership taken here.
            m_owner.store(self, std::memory_order_release);
            ++m_ownerDepth;
            // The lock must be released before the runnable runs: leaveModel locks m_lock again,
            // and the runnable may call into the queue. The local Release object gives the
            // ownership back even if run throws.
            lock.unlock();
            struct Release {
                EventQueue& queue;
                ~Release() { queue.leaveModel(); }
            } release{*this};
            runnable.run();
            return nubix::VEPU_STATUS_OK;
        }
    }
    // Queued: the event is made outside the lock, and the queue is tested again when it is pushed.
    auto event = std::make_unique<HXRunnableVEPUEvent>(&runnable);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed || (!m_options.marshalling && m_simStarted)) {
            return nubix::VEPU_STATUS_TargetBusy;
        }
        // The unique_ptr keeps the event until push_back has succeeded, so a failed allocation
        // does not leak it.
        m_events.push_back(Entry{event.get(), false});
        m_size.store(m_events.size(), std::memory_order_release);
        ++m_wakesInFlight;
        m_wakeUp.notify_all();
    }
    HXRunnableVEPUEvent* queued = event.release();
    finishWake();
    HXAsyncEvent::State state = HXAsyncEvent::Pending;
    // The caller blocks here, which keeps the borrowed runnable alive until the event has run or
    // was cancelled. A cancelled event ends in a state other than Done and is reported as
    // TargetBusy.
    queued->wait(0, &state);
    return state == HXAsyncEvent::Done ? nubix::VEPU_STATUS_OK : nubix::VEPU_STATUS_TargetBusy;
}

bool EventQueue::getProxyingOK() {
    const bool synchronous = isSynchronousThread();
    std::lock_guard<std::mutex> guard(m_lock);
    // With marshalling off and the simulation started, runRunnable would refuse the work, so even
    // a foreign thread is told to call directly. In the other cases the answer depends on whether
    // the caller is synchronous.
    if (!m_options.marshalling && m_simStarted && !m_closed && !m_host.rejectingWork()) {
        return false;
    }
    return !synchronous;
}

void EventQueue::setSimStarted(bool started) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_simStarted = started;
}

bool EventQueue::simStarted() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_simStarted;
}

bool EventQueue::closed() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed;
}

// The entries are swapped out under the lock and finished after it is released, since cancelling
// may re-enter the queue. A second call finds nothing left, so the destructor may follow an
// explicit close.
void EventQueue::close(bool waitForWakers) {
    std::deque<Entry> left;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_closed = true;
        left.swap(m_events);
        m_size.store(0, std::memory_order_release);
        m_wakeUp.notify_all();
        if (waitForWakers) {
            m_wakersDone.wait(lock, [&] { return m_wakesInFlight == 0; });
        }
    }
    for (const Entry& entry : left) {
        runEntry(entry, true);
    }
}

}  // namespace dov
