#include "os/KeyWait.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace os {

bool consoleWindowClosesAtExit() {
    return false;  // a terminal outlives the programs that it runs
}

bool standardInputIsConsole() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool waitForKeyPress() {
    termios saved{};
    if (!standardInputIsConsole() || ::tcgetattr(STDIN_FILENO, &saved) != 0) {
        return false;
    }
    // One byte at a time, without waiting for a line end and without echo.
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return false;
    }
    unsigned char key = 0;
    ssize_t n = 0;
    do {
        n = ::read(STDIN_FILENO, &key, 1);
    } while (n < 0 && errno == EINTR);
    // The rest of a key that sends several bytes (an arrow, a function key) goes too, rather than to the shell.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return n == 1;
}

}  // namespace os
