#include "os/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

// A signal handler may only write: it passes the event through a self-pipe to a reader thread, which calls the
// console handler. The reader thread lives as long as one installation does.
namespace os {
namespace {

// Each signal and the console event it stands for: SIGHUP is the terminal's closing, SIGTERM the request to end
// that a shutdown sends.
struct ConsoleSignal {
    int number;
    uint8_t event;
};
constexpr std::array<ConsoleSignal, 4> kSignals = {{
    {SIGINT, consoleInterruptEvent},
    {SIGQUIT, consoleBreakEvent},
    {SIGHUP, consoleCloseEvent},
    {SIGTERM, consoleShutdownEvent},
}};
constexpr uint8_t kStopByte = 0xFF;
static_assert(consoleShutdownEvent < kStopByte);

// Read by the signal handler, so lock-free atomics or data written before the handler is installed.
std::atomic<int> signalWriteFd{-1};
std::atomic<pid_t> signalOwner{0};
std::atomic<int> signalHandlersRunning{0};
std::array<struct sigaction, kSignals.size()> previousActions{};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

void onSignal(int signal) {
    const int savedErrno = errno;
    signalHandlersRunning.fetch_add(1);
    std::size_t index = 0;
    while (index + 1 < kSignals.size() && kSignals[index].number != signal) {
        ++index;
    }
    const int fd = signalWriteFd.load();
    if (fd >= 0) {
        if (::getpid() == signalOwner.load()) {
            // A full pipe already holds enough events to stop the run; dropping this one loses nothing.
            const uint8_t event = kSignals[index].event;
            [[maybe_unused]] const ssize_t written = ::write(fd, &event, 1);
        } else {
            // A forked child has no reader thread and must not feed its parent's: it acts as before the
            // installation. The signal is blocked while this runs and arrives again when it returns.
            ::sigaction(signal, &previousActions[index], nullptr);
            ::raise(signal);
        }
    }
    signalHandlersRunning.fetch_sub(1);
    errno = savedErrno;
}

// One installation: its pipe, shared by the installer and the reader thread. The last owner closes it.
struct Session {
    int readFd = -1;
    int writeFd = -1;
    // The reader thread has finished starting. Installation waits for it, so that a process that forks right
    // after installing never copies a thread in the middle of its start-up (and whatever locks that holds).
    std::mutex startMutex;  // guards started
    std::condition_variable startSignal;
    bool started = false;

    ~Session() {
        for (int fd : {readFd, writeFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

struct ConsoleState {
    std::mutex mutex;  // guards every field below
    ConsoleHandler handler;
    std::shared_ptr<Session> session;  // null when nothing is installed
    std::thread reader;
    pid_t installer = 0;  // the process that installed; a forked child inherits the rest without the thread
    std::array<bool, kSignals.size()> caught{};  // which signals got onSignal and must be restored
};

// Never destroyed: a reader thread may still run while the process exits.
ConsoleState& consoleState() {
    static ConsoleState* state = new ConsoleState;
    return *state;
}

// Delivers one event unless its installation has ended meanwhile; false when it has.
bool deliver(const Session* session, uint8_t event) {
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
    ::pthread_setname_np(::pthread_self(), "CV Console");
    {
        std::lock_guard lock(session->startMutex);
        session->started = true;
    }
    session->startSignal.notify_all();
    for (;;) {
        pollfd entry{session->readFd, POLLIN, 0};
        if (::poll(&entry, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        std::array<uint8_t, 64> events{};
        const ssize_t count = ::read(session->readFd, events.data(), events.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (events[i] == kStopByte || !deliver(session.get(), events[i])) {
                return;
            }
        }
    }
}

// Puts the earlier dispositions back and waits until no signal handler still uses the pipe. Called under the
// state's mutex.
void restoreSignals(ConsoleState& state) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (state.caught[i]) {
            ::sigaction(kSignals[i].number, &previousActions[i], nullptr);
            state.caught[i] = false;
        }
    }
    signalWriteFd.store(-1);
    while (signalHandlersRunning.load() != 0) {
        std::this_thread::yield();
    }
}

// A forked child inherits an installation whose reader thread exists only in its parent. It restores its own
// dispositions and forgets the rest, never writing to the parent's pipe or joining its thread. Called under the
// state's mutex.
void forgetInheritedInstallation(ConsoleState& state) {
    if (!state.session || state.installer == ::getpid()) {
        return;
    }
    restoreSignals(state);
    // The thread object describes the parent's thread; detaching only marks this process's copy of it.
    state.reader.detach();
    for (int* fd : {&state.session->readFd, &state.session->writeFd}) {
        ::close(*fd);
        *fd = -1;
    }
    state.session.reset();
    state.handler = nullptr;
}

}  // namespace

bool installConsoleHandler(ConsoleHandler handler) {
    ConsoleState& state = consoleState();
    std::lock_guard lock(state.mutex);
    forgetInheritedInstallation(state);
    if (state.session) {
        state.handler = std::move(handler);
        return true;
    }
    auto session = std::make_shared<Session>();
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return false;
    }
    session->readFd = ends[0];
    session->writeFd = ends[1];
    try {
        state.reader = std::thread(readEvents, session);
    } catch (const std::system_error&) {
        return false;
    }
    {
        std::unique_lock lock(session->startMutex);
        session->startSignal.wait(lock, [&] { return session->started; });
    }
    state.handler = std::move(handler);
    state.session = session;
    state.installer = ::getpid();
    signalOwner.store(state.installer);
    signalWriteFd.store(session->writeFd);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i].number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        previousActions[i] = current;
        struct sigaction action {};
        action.sa_handler = onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        state.caught[i] = ::sigaction(kSignals[i].number, &action, nullptr) == 0;
    }
    return true;
}

void removeConsoleHandler() {
    ConsoleState& state = consoleState();
    std::shared_ptr<Session> session;
    std::thread reader;
    {
        std::lock_guard lock(state.mutex);
        forgetInheritedInstallation(state);
        if (!state.session) {
            return;
        }
        restoreSignals(state);
        session = std::move(state.session);
        reader = std::move(state.reader);
        state.handler = nullptr;
    }
    if (reader.get_id() == std::this_thread::get_id()) {
        // Called by the handler: the reader ends after this call and closes the pipe with its last reference.
        reader.detach();
        return;
    }
    const uint8_t stop = kStopByte;
    [[maybe_unused]] const ssize_t written = ::write(session->writeFd, &stop, 1);
    reader.join();
}

}  // namespace os
