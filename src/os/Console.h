#pragma once

#include <cstdint>
#include <functional>

// The console's events (Ctrl-C, Ctrl-Break, the console closing and the system shutting down on Windows; SIGINT,
// SIGQUIT, SIGHUP and SIGTERM on POSIX), delivered to one process-wide handler on an ordinary thread, never in a
// signal handler: the handler may lock, allocate and print. Each event has the same number on both platforms.
namespace os {

inline constexpr uint32_t consoleInterruptEvent = 0;  // Ctrl-C, SIGINT
inline constexpr uint32_t consoleBreakEvent = 1;      // Ctrl-Break, SIGQUIT
inline constexpr uint32_t consoleCloseEvent = 2;      // the console window closes; SIGHUP, its terminal hangs up
inline constexpr uint32_t consoleLogoffEvent = 5;     // the user logs off (Windows only)
inline constexpr uint32_t consoleShutdownEvent = 6;   // the system shuts down; SIGTERM, which shutdown and kill send

// Called once per event, in the order of arrival, on a thread that exists only while the handler is installed.
// An exception from it is dropped there.
using ConsoleHandler = std::function<void(uint32_t event)>;

// Installs the handler. A second installation replaces the handler and keeps the rest. False when the platform
// refuses; nothing is installed then.
//
// On POSIX, SIGINT, SIGQUIT, SIGHUP and SIGTERM get a signal handler that only passes the event on; a signal that
// is ignored at installation stays ignored (a program started with nohup keeps ignoring SIGHUP), and a child forked
// afterwards keeps the earlier disposition for itself until it installs a handler of its own. The signal mask and
// every other signal are left alone.
bool installConsoleHandler(ConsoleHandler handler);

// Removes the handler and restores the earlier dispositions, so that a later event acts as it did before the
// installation (on POSIX, the default of each of the four signals ends the process). Events not yet delivered are
// dropped. Does nothing when no handler is installed.
//
// May be called from the handler itself, which then finishes its call. From any other thread it waits until a
// call of the handler under way has returned, so the handler must not wait for that thread.
void removeConsoleHandler();

}  // namespace os
