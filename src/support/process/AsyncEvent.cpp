#include "support/process/AsyncEvent.h"

HXAsyncEvent::HXAsyncEvent(bool callerWaits) : callerWaits_(callerWaits) {
    hx::osMutexCreate(lock_);
    hx::osEventCreate(completed_, false, false);
}

HXAsyncEvent::~HXAsyncEvent() {
    hx::osEventClose(completed_);
    hx::osMutexDestroy(lock_);
}

void HXAsyncEvent::finish(State state) {
    state_ = state;
    hx::osEventSet(completed_);
}

bool HXAsyncEvent::execute() {
    if (!callerWaits_) {
        bool result = false;
        if (state_ == Pending) {
            try {
                result = action();
            } catch (...) {
                delete this;
                throw;
            }
            state_ = Done;
        }
        delete this;
        return result;
    }
    hx::osMutexLock(lock_);
    if (state_ == Abandoned) {
        hx::osMutexUnlock(lock_);
        delete this;
        return false;
    }
    bool result = false;
    try {
        result = action();
    } catch (...) {
        finish(Cancelled);
        hx::osMutexUnlock(lock_);  // from here on the waiter owns the event
        throw;
    }
    finish(Done);
    hx::osMutexUnlock(lock_);
    return result;
}

void HXAsyncEvent::cancel() {
    if (!callerWaits_) {
        delete this;
        return;
    }
    hx::osMutexLock(lock_);
    if (state_ == Abandoned) {
        hx::osMutexUnlock(lock_);
        delete this;
        return;
    }
    finish(Cancelled);
    hx::osMutexUnlock(lock_);
}

bool HXAsyncEvent::wait(int timeoutMs, State* finalState) {
    if (!callerWaits_) {
        return false;
    }
    bool signalled = false;
    if (timeoutMs > 0) {
        signalled = !hx::osEventWait(completed_, static_cast<uint32_t>(timeoutMs));
    } else if (timeoutMs == 0) {
        signalled = !hx::osEventWaitForever(completed_);
    }
    hx::osMutexLock(lock_);
    if (signalled || state_ == Done || state_ == Cancelled) {
        const State state = state_;
        hx::osMutexUnlock(lock_);
        if (finalState != nullptr) {
            *finalState = state;
        }
        delete this;
        return false;
    }
    state_ = Abandoned;
    hx::osMutexUnlock(lock_);
    if (finalState != nullptr) {
        *finalState = Abandoned;
    }
    return true;
}

HXRunnableVEPUEvent::HXRunnableVEPUEvent(hx::Runnable* runnable) : HXAsyncEvent(true), runnable_(runnable) {}

bool HXRunnableVEPUEvent::action() {
    if (runnable_ != nullptr) {
        runnable_->run();
    }
    return false;
}
