#include "os/Console.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "os/ThreadName.h"

// The system calls a control routine on a thread of its own making for each console event. The routine only
// queues the event; a reader thread, which lives as long as one installation does, calls the console handler, so
// that events keep their order and the handler runs on one ordinary thread.
namespace os {
namespace {

// How long the routine holds back the end of the process after a close, log-off or shut-down event, so that the
// handler can act on it: the system allows about five seconds before it ends the process anyway.
constexpr std::chrono::milliseconds kClosingGrace{4500};

// The system's own numbers are the events' numbers.
static_assert(consoleInterruptEvent == CTRL_C_EVENT && consoleBreakEvent == CTRL_BREAK_EVENT);
static_assert(consoleCloseEvent == CTRL_CLOSE_EVENT && consoleLogoffEvent == CTRL_LOGOFF_EVENT &&
              consoleShutdownEvent == CTRL_SHUTDOWN_EVENT);

// One installation: the events queued for its reader thread.
struct Session {
    std::mutex mutex;  // guards every field below
    std::condition_variable changed;
    std::deque<uint32_t> pending;
    uint64_t queued = 0;     // events queued so far
    uint64_t delivered = 0;  // events the reader has finished with
    bool stopping = false;
};

struct ConsoleState {
    std::mutex mutex;  // guards every field below
    ConsoleHandler handler;
    std::shared_ptr<Session> session;  // null when nothing is installed
    std::thread reader;
};

// Never destroyed: a reader thread or a control routine may still run while the process exits.
ConsoleState& consoleState() {
    static ConsoleState* state = new ConsoleState;
    return *state;
}

// The installation that the control routine feeds. It has a lock of its own, never held while the system's
// routine list is changed, so that the routine cannot wait on a thread that waits on the system.
std::mutex& routineMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::shared_ptr<Session>& routineSession() {  // guarded by routineMutex
    static auto* session = new std::shared_ptr<Session>;
    return *session;
}

bool endsTheProcess(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(routineMutex());
        session = routineSession();
    }
    if (!session) {
        return FALSE;  // the next routine, or the default, acts on it
    }
    std::unique_lock lock(session->mutex);
    if (session->stopping) {
        return FALSE;
    }
    session->pending.push_back(static_cast<uint32_t>(event));
    const uint64_t number = ++session->queued;
    session->changed.notify_all();
    if (endsTheProcess(event)) {
        session->changed.wait_for(lock, kClosingGrace,
                                  [&] { return session->stopping || session->delivered >= number; });
    }
    return TRUE;
}

// Delivers one event unless its installation has ended meanwhile; false when it has.
bool deliver(const Session* session, uint32_t event) {
    ConsoleState& state = consoleState();
    ConsoleHandler handler;
    {
        std::lock_guard lock(state.mutex);
        if (state.session.get() != session) {
            return false;
        }
        handler = state.handler;
    }
    if (handler) {
        try {
            handler(event);
        } catch (...) {
            // Nothing may leave the reader thread; the event counts as delivered.
        }
    }
    return true;
}

void readEvents(std::shared_ptr<Session> session) {
    setThreadName(nullptr, "CV Console");
    for (;;) {
        uint32_t event = 0;
        {
            std::unique_lock lock(session->mutex);
            session->changed.wait(lock, [&] { return session->stopping || !session->pending.empty(); });
            if (session->stopping) {
                return;
            }
            event = session->pending.front();
            session->pending.pop_front();
        }
        const bool delivered = deliver(session.get(), event);
        {
            std::lock_guard lock(session->mutex);
            ++session->delivered;
            if (!delivered) {
                session->stopping = true;
            }
        }
        session->changed.notify_all();
        if (!delivered) {
            return;
        }
    }
}

// Stops feeding the session: the routine leaves the system's list, and events not yet delivered are dropped.
// Called under the state's mutex.
void detachRoutine(Session& session) {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        std::lock_guard lock(routineMutex());
        routineSession().reset();
    }
    {
        std::lock_guard lock(session.mutex);
        session.stopping = true;
        session.pending.clear();
    }
    session.changed.notify_all();
}

}  // namespace

bool installConsoleHandler(ConsoleHandler handler) {
    ConsoleState& state = consoleState();
    std::lock_guard lock(state.mutex);
    if (state.session) {
        state.handler = std::move(handler);
        return true;
    }
    auto session = std::make_shared<Session>();
    try {
        state.reader = std::thread(readEvents, session);
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::lock_guard routineLock(routineMutex());
        routineSession() = session;
    }
    if (SetConsoleCtrlHandler(onConsoleEvent, TRUE) == 0) {
        detachRoutine(*session);
        state.reader.join();
        return false;
    }
    state.handler = std::move(handler);
    state.session = std::move(session);
    return true;
}

void removeConsoleHandler() {
    ConsoleState& state = consoleState();
    std::shared_ptr<Session> session;
    std::thread reader;
    {
        std::lock_guard lock(state.mutex);
        if (!state.session) {
            return;
        }
        session = std::move(state.session);
        reader = std::move(state.reader);
        state.handler = nullptr;
        detachRoutine(*session);
    }
    if (reader.get_id() == std::this_thread::get_id()) {
        // Called by the handler: the reader ends after this call, holding the session as long as it needs it.
        reader.detach();
        return;
    }
    reader.join();
}

}  // namespace os
