#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// The console's events during a run (Ctrl-C, Ctrl-Break, and the console's closing and the system's shutdown, with
// their POSIX counterparts). The first one asks the simulation to stop and is remembered, so that the process ends
// with its number whatever the host returns; a later one ends the process at once. A Ctrl-C ends the process with 1
// instead of 0 when the run failed, so that the status never hides an error of the run (a dump that could not be
// written, say). The handler runs on the console thread of os, the exit handler at process exit.
namespace dov::runtime {

struct ConsoleHooks {
    // Asks the engine to stop the run; returns at once.
    std::function<void()> requestStop;
    // Ends a run that cannot finish: waits briefly for its end, otherwise writes only statistics and dumps.
    std::function<void()> abortRun;
    // Tears the engine down, at process exit.
    std::function<void()> destroy;
    // Whether the run counted an error; asked after abortRun or destroy.
    std::function<bool()> runFailed;
};

class ConsoleControl {
public:
    static constexpr uint32_t kNoEvent = 0xFFFFFFFF;

    // The process's one console control.
    static ConsoleControl& instance();

    // The hooks are called without any lock of this class.
    void setHooks(ConsoleHooks hooks);

    // Installs handleEvent as the console handler. False when the platform refuses.
    bool installHandler();

    // A console event: the first one prints "Stopping simulation...", records the event and asks for the stop; a
    // later one removes the handler, says which event arrived, ends the run and the process with the event's
    // status.
    void handleEvent(uint32_t event);

    // At process exit: after a recorded event, removes the handler, tears the engine down and ends the process with
    // the event's status (0 after Ctrl-C, 1 after Ctrl-Break, 2 after a closing console or SIGHUP, 6 after a
    // shutdown or SIGTERM).
    void exitCodeAtExit();

    // Asks for the keep-console prompt at process exit. Any thread.
    void setKeepConsole() { keepConsole_.store(true); }
    bool keepConsole() const { return keepConsole_.load(); }

    // At process exit, after exitCodeAtExit: when asked for, and where the console window closes with the program,
    // prints "Press any key to continue . . ." and waits for a key. Neither happens when standard input is no
    // console, which nobody could answer.
    void keepConsoleAtExit();

    // The first event, or kNoEvent.
    uint32_t receivedEvent() const { return receivedEvent_.load(); }
    bool stopRequested() const { return receivedEvent() != kNoEvent; }

private:
    // The event's number, or 1 for a Ctrl-C that ended a failed run.
    uint32_t exitStatus(uint32_t event) const;
    [[noreturn]] static void endProcess(uint32_t code);

    // The first event; written once, by the compare-exchange that decides which event is the first.
    std::atomic<uint32_t> receivedEvent_{kNoEvent};
    std::atomic<bool> keepConsole_{false};
    ConsoleHooks hooks_;  // set during start-up, before the handler is installed
};

}  // namespace dov::runtime
