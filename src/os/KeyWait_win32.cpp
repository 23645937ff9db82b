#include "os/KeyWait.h"

#include <conio.h>
#include <windows.h>

namespace os {

bool consoleWindowClosesAtExit() {
    return true;
}

bool standardInputIsConsole() {
    // A console handle has a console mode; a file, a pipe and the null device (which _isatty counts as a
    // character device) have none.
    DWORD mode = 0;
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode) != 0;
}

bool waitForKeyPress() {
    if (!standardInputIsConsole()) {
        return false;
    }
    // _getch reads one key without echo; a key with an extended code sends a second value, which goes too.
    const int key = ::_getch();
    if (key == 0 || key == 0xE0) {
        ::_getch();
    }
    return true;
}

}  // namespace os
