#pragma once

#include <filesystem>
#include <memory>
#include <string>

// Commands of the machine that builds and runs the tests (python3, xmllint, the binary tools), for tests that check
// what the library wrote or speaks against an independent reader. A Windows test program run under Wine reaches
// them through a small bridge on the Linux side, so the same checks run on both platforms.
namespace dovtest {

struct HostCommandRun {
    int status = -1;     // the exit code; 128 + the signal when one ended it; -1 when the command could not be started
    std::string output;  // standard output and standard error together, with "\n" line ends
};

// A line of the host's POSIX shell, started in the current directory with this program's environment and its
// standard input empty. Paths of this program in the line must be given as hostPath makes them.
class HostCommand {
public:
    explicit HostCommand(const std::string& command);
    // Waits for the command to end unless wait did.
    ~HostCommand();
    HostCommand(const HostCommand&) = delete;
    HostCommand& operator=(const HostCommand&) = delete;

    // Reads the output up to and including the next "\n" (or to its end); false when no more comes.
    // Not after wait.
    bool readLine(std::string& line);
    // Waits for the command to end; the run holds the output that readLine did not take.
    HostCommandRun wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs the line and waits for it to end.
HostCommandRun runHostCommand(const std::string& command);

// A path of this program as the host's commands name it: the path itself on POSIX; under Wine, the Linux path of
// the file (a relative path stays relative, since commands run in the current directory).
std::string hostPath(const std::filesystem::path& path);

// text as one word of the host's shell, whatever it holds (blanks, quotes, '$'): for paths and arguments pasted into
// a command line.
std::string shellWord(const std::string& text);

// Whether the host's shell runs program: whether `program --version` succeeds. Asked once per program.
bool hostCommandRuns(const std::string& program);

}  // namespace dovtest
