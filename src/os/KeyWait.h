#pragma once

// Waiting for a key on the console, for a program that must not close its console window before the user has read
// its last output.
namespace os {

// Whether the platform closes a program's console window when the program ends (Windows), so that the program has
// to wait for a key before it ends if its output is to stay readable.
bool consoleWindowClosesAtExit();

// Whether standard input is an interactive console from which a key can be read; false for a file, a pipe or a
// null device.
bool standardInputIsConsole();

// Waits for one key press on the console and consumes it without echoing it; the console's modes are restored
// afterwards. Returns false at once, without waiting, when standard input is not an interactive console, and false
// when reading fails.
bool waitForKeyPress();

}  // namespace os
