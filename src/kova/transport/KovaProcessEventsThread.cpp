/*
 * Runs the target's wait and process steps on a separate thread until the stop flag is set. The
 * constructor starts run, which announces the start; requestStop waits for that, sets the flag and
 * wakes the target, and the destructor then joins.
 */
#include "kova/transport/KovaProcessEventsThread.h"

#include <exception>

#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaUtil.h"

namespace kova::impl {

using namespace kova::r0main;

KovaProcessEventsThread::KovaProcessEventsThread(KovaProcessEventsInterface& target)
    : target_(target), logger_(std::make_unique<KovaLogger>("TcpServerSock")), thread_([this] { run(); }) {}

KovaProcessEventsThread::~KovaProcessEventsThread() {
    requestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void KovaProcessEventsThread::run() {
    setCurrentThreadName("CV Kova Events");
    try {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
            // Runs under the mutex, so it must not call requestStop or finished, which lock the
            // same mutex.
            target_.onThreadStart();
        }
        startedChanged_.notify_all();
        target_.onBeforeWait();
        while (!stop_.load()) {
            target_.waitForEvent();
            target_.onAfterWait();
            // A wake-up caused by a stop skips processEvents.
            if (stop_.load()) {
                break;
            }
            target_.processEvents();
            target_.onBeforeWait();
        }
        target_.onAfterWait();
    } catch (const std::exception& error) {
        logger_->error("KovaProcessEventsThread: event loop ended by an exception: %s\n", error.what());
    } catch (...) {
        logger_->error("KovaProcessEventsThread: event loop ended by an unknown exception\n");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Reached after an exception too, so that requestStop is not left waiting when onThreadStart
    // threw before the first notify.
    started_ = true;
    finished_ = true;
    startedChanged_.notify_all();
}

void KovaProcessEventsThread::requestStop() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        startedChanged_.wait(lock, [this] { return started_; });
    }
    target_.onBeforeWait();
    // Set before the wake-up: the other way round, the loop could wake, find no stop and wait
    // again.
    stop_.exchange(true);
    target_.stopWaitForEvent();
    target_.onAfterWait();
}

bool KovaProcessEventsThread::finished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

}  // namespace kova::impl
