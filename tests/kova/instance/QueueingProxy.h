/*
 * Gives tests a proxy with a first-in, first-out task queue: deliver() and stop() put tasks in
 * through post(), and run() and drain() take them out one at a time through
 * processAsyncMessages(). A thread becomes the simulation thread by calling run(); until then
 * deliver() queues whatever it gets.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaInterfaces.h"
#include "kova/codec/U64Json.h"

namespace kova::r0main::test {

// Moves every message that another thread delivers onto one simulation thread, as the engine does. Messages that
// the simulation thread delivers itself go through at once.
class QueueingProxy : public KovaProxyInterface {
public:
    void deliver(KovaInterface* target, uint64_t, const uint64_t* message, std::shared_ptr<const void> owner) override {
        if (std::this_thread::get_id() == simulationThread_) {
            target->kovaHandleMessage(message);
            return;
        }
        // The low 48 bits of the first word give the message length in words. The words are copied
        // because the caller's buffer may be gone or rewritten when the task runs.
        std::vector<uint64_t> copy(message, message + (message[0] & u64json::kLow48));
        post([target, copy = std::move(copy), owner = std::move(owner)] {
            try {
                target->kovaHandleMessage(copy.data());
            } catch (const KovaErrorException& e) {
                // No caller is left to receive the error, so it becomes a test failure instead of
                // escaping from run().
                ADD_FAILURE() << "queued message failed: " << e.what();
            }
        });
    }

    int32_t processAsyncMessages(bool wait) override {
        if (std::this_thread::get_id() != simulationThread_) {
            return E_current_thread_does_not_have_a_message_queue;
        }
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            if (wait) {
                ready_.wait(lock, [&] { return !queue_.empty(); });
            }
            if (queue_.empty()) {
                return 0;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with mutex_ released, since the task may call post() itself and the mutex is not
        // recursive.
        task();
        return 0;
    }

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        ready_.notify_all();
    }

    // Runs the simulation thread until stop() is posted.
    void run() {
        simulationThread_ = std::this_thread::get_id();
        stopped_ = false;
        while (!stopped_) {
            processAsyncMessages(true);
        }
    }
    // Runs what is queued without waiting; only on the simulation thread.
    void drain() {
        // On another thread processAsyncMessages() would refuse and leave the queue as it is, so
        // this loop would not end.
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) {
                    return;
                }
            }
            processAsyncMessages(false);
        }
    }
    void stop() {
        // Setting the flag in a task lets what was queued earlier run first, even if stop() comes
        // before run(), which resets the flag.
        post([this] { stopped_ = true; });
    }

private:
    // Guards queue_.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::atomic<std::thread::id> simulationThread_{};
    bool stopped_ = false;
};

}  // namespace kova::r0main::test
