#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kova::r0main {
class KovaLogger;
}

namespace kova::impl {

// An event loop that a KovaProcessEventsThread drives: wait, then handle what is ready, until a stop is requested.
class KovaProcessEventsInterface {
public:
    // Once on the new thread, with the thread object's mutex held, before the start is announced.
    virtual void onThreadStart() {}
    // Handles whatever is ready.
    virtual void processEvents() = 0;
    // Blocks until something may be ready or stopWaitForEvent is called.
    virtual void waitForEvent() = 0;
    // Makes a concurrent or the next waitForEvent return at once; any thread.
    virtual void stopWaitForEvent() = 0;
    // Before each wait, and by a stop request before the stop flag is set.
    virtual void onBeforeWait() {}
    // After each wait, once after the loop, and by a stop request after the wake-up.
    virtual void onAfterWait() {}
    virtual ~KovaProcessEventsInterface() = default;
};

// The thread "CV Kova Events", started by the constructor. The target is borrowed and must outlive the object.
// No exception leaves the thread: one from the loop is logged and ends the loop.
class KovaProcessEventsThread {
public:
    // Throws std::system_error when no thread can be started.
    explicit KovaProcessEventsThread(KovaProcessEventsInterface& target);
    // Requests the stop and joins. Must not run on the thread itself.
    ~KovaProcessEventsThread();
    KovaProcessEventsThread(const KovaProcessEventsThread&) = delete;
    KovaProcessEventsThread& operator=(const KovaProcessEventsThread&) = delete;

    // Any thread, the loop's own included: the loop ends after the current step.
    void requestStop();
    bool stopRequested() const { return stop_.load(); }
    bool finished() const;
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    KovaProcessEventsInterface& target_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<r0main::KovaLogger> logger_;
    mutable std::mutex mutex_;  // guards started_ and finished_
    std::condition_variable startedChanged_;
    bool started_ = false;
    bool finished_ = false;
    std::thread thread_;  // last: it starts once everything else is built
};

}  // namespace kova::impl
