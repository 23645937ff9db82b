#pragma once

// The communication log of the remote debug server's transport. Its level (0 to 3, 0 by default) is process-wide;
// every line is written under the process-wide console lock as "server:VEPUComm: " and the message.
namespace nubix::commlog {

int level();
void setLevel(int level);

// An error line on standard error, ending with ", GetLastError = " and the system's last error number.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same line for a failure whose own error number is known, such as a socket operation's.
void errorWithCode(int systemError, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A progress line on standard output, written and flushed only at level 2 or more.
void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line on standard output under the console lock, for the server's own fixed messages.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nubix::commlog
