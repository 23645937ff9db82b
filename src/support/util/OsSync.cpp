#include "support/util/OsSync.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>

namespace hx {

class OsEventObject {
public:
    OsEventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        if (manualReset_) {
            changed_.notify_all();
        } else {
            changed_.notify_one();
        }
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }

    // True when signalled in time; an auto-reset event is consumed by the waiter that sees it.
    template <class Predicate>
    bool waitUntil(Predicate wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wait(lock, [this] { return signalled_; })) {
            return false;
        }
        if (!manualReset_) {
            signalled_ = false;
        }
        return true;
    }

    bool waitFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        return waitUntil(
            [&](std::unique_lock<std::mutex>& lock, auto ready) { return changed_.wait_until(lock, deadline, ready); });
    }

    bool waitForever() {
        return waitUntil([&](std::unique_lock<std::mutex>& lock, auto ready) {
            changed_.wait(lock, ready);
            return true;
        });
    }

private:
    const bool manualReset_;
    std::mutex mutex_;  // guards signalled_
    std::condition_variable changed_;
    bool signalled_;
};

void osEventCreate(OsEventHolder& event, bool manualReset, bool initiallySignalled) {
    event.handle = new OsEventObject(manualReset, initiallySignalled);
}

void osEventClose(OsEventHolder& event) {
    delete event.handle;
    event.handle = nullptr;
}

int osEventSet(OsEventHolder& event) {
    if (event.handle == nullptr) {
        return EINVAL;
    }
    event.handle->set();
    return 0;
}

int osEventReset(OsEventHolder& event) {
    if (event.handle == nullptr) {
        return EINVAL;
    }
    event.handle->reset();
    return 0;
}

bool osEventWait(OsEventHolder& event, uint32_t timeoutMs) {
    return event.handle == nullptr || !event.handle->waitFor(std::chrono::milliseconds(timeoutMs));
}

bool osEventWaitForever(OsEventHolder& event) {
    return event.handle == nullptr || !event.handle->waitForever();
}

void osMutexCreate(OsMutexHolder& holder) {
    holder.mutex = new std::recursive_mutex;
}

void osMutexDestroy(OsMutexHolder& holder) {
    delete holder.mutex;
    holder.mutex = nullptr;
}

void osMutexLock(OsMutexHolder& holder) {
    holder.mutex->lock();
}

void osMutexUnlock(OsMutexHolder& holder) {
    holder.mutex->unlock();
}

OsMutexGuard::OsMutexGuard(OsMutexHolder& holder, std::string name) : name_(std::move(name)), holder_(holder) {
    osMutexLock(holder_);
}

OsMutexGuard::~OsMutexGuard() {
    osMutexUnlock(holder_);
}

}  // namespace hx
