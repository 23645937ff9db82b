#include "Framework/Runtime/ConsoleControl.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "os/Console.h"
#include "os/KeyWait.h"
#include "support/process/Quiet.h"

namespace dov::runtime {

ConsoleControl& ConsoleControl::instance() {
    // Never destroyed: the console thread and the exit handlers may use it until the process ends.
    static ConsoleControl* control = new ConsoleControl;
    return *control;
}

void ConsoleControl::setHooks(ConsoleHooks hooks) {
    hooks_ = std::move(hooks);
}

bool ConsoleControl::installHandler() {
    return os::installConsoleHandler([this](uint32_t event) { handleEvent(event); });
}

void ConsoleControl::handleEvent(uint32_t event) {
    uint32_t none = kNoEvent;
    // Recorded before anything else happens, so that a run that ends at once still exits with this event's number.
    if (receivedEvent_.compare_exchange_strong(none, event)) {
        hx::quietPrintf("\nStopping simulation...\n\n");
        std::fflush(stdout);
        if (hooks_.requestStop) {
            hooks_.requestStop();
        }
        return;
    }
    os::removeConsoleHandler();
    if (event == os::consoleInterruptEvent) {
        hx::quietPrintf("\nSimulation received %s", "Ctrl-C");
    } else if (event == os::consoleBreakEvent) {
        hx::quietPrintf("\nSimulation received %s", "Ctrl-Break");
    }
    hx::quietPrintf("\nTerminating simulation...\n\n");
    std::fflush(stdout);
    // The simulation thread may still be inside the model: end the run without freeing what it uses.
    if (hooks_.abortRun) {
        hooks_.abortRun();
    }
    endProcess(exitStatus(event));
}

void ConsoleControl::exitCodeAtExit() {
    uint32_t event = receivedEvent();
    if (event == kNoEvent) {
        return;
    }
    os::removeConsoleHandler();
    if (hooks_.destroy) {
        hooks_.destroy();
    }
    endProcess(exitStatus(event));
}

void ConsoleControl::keepConsoleAtExit() {
    if (!keepConsole() || !os::consoleWindowClosesAtExit() || !os::standardInputIsConsole()) {
        return;
    }
    std::cout.flush();
    std::fputs("Press any key to continue . . .", stdout);
    std::fflush(stdout);
    os::waitForKeyPress();
}

uint32_t ConsoleControl::exitStatus(uint32_t event) const {
    constexpr uint32_t kFailedRun = 1;
    if (event == os::consoleInterruptEvent && hooks_.runFailed && hooks_.runFailed()) {
        return kFailedRun;
    }
    return event;
}

void ConsoleControl::endProcess(uint32_t code) {
    // exit must not run from an exit handler nor beside a running simulation: flush by hand and end at once.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(code));
}

}  // namespace dov::runtime
