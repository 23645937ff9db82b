#include "host/HostCommand.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/Process.h"

namespace dovtest {
namespace {

namespace fs = std::filesystem;

// The other tests skip their checks when the host's shell cannot be reached, so this one may not: a Windows build
// that lost its way to the Linux side fails here instead of passing with nothing checked.
TEST(HostCommand, TheHostShellRuns) {
    ASSERT_EQ(runHostCommand("exit 0").status, 0);
    EXPECT_TRUE(hostCommandRuns("python3"));
    EXPECT_FALSE(hostCommandRuns("dov-no-such-program"));
}

TEST(HostCommand, ReportsTheExitStatusAndBothOutputs) {
    const struct {
        const char* command;
        int status;
        const char* output;
    } cases[] = {
        {"echo out; echo err >&2", 0, "out\nerr\n"},
        {"printf 'a b'; exit 3", 3, "a b"},
        {"kill -TERM $$", 128 + 15, ""},
        {"dov-no-such-program 2>/dev/null", 127, ""},
    };
    for (const auto& c : cases) {
        const HostCommandRun run = runHostCommand(c.command);
        EXPECT_EQ(run.status, c.status) << c.command;
        EXPECT_EQ(run.output, c.output) << c.command;
    }
}

// A file this program writes is read by the host under its host path, and relative paths meet in the current
// directory.
TEST(HostCommand, SeesThisProgramsFilesAndDirectory) {
    const fs::path directory = fs::temp_directory_path() / ("dov_host_command_" + std::to_string(os::processId()));
    fs::create_directories(directory);
    std::ofstream(directory / "written by the test", std::ios::binary) << "payload";
    EXPECT_EQ(runHostCommand("cat " + shellWord(hostPath(directory / "written by the test"))).output, "payload");

    const fs::path previous = fs::current_path();
    fs::current_path(directory);
    const HostCommandRun run = runHostCommand("cat 'written by the test' && printf x > relative");
    fs::current_path(previous);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "payload");
    {
        std::ifstream in(directory / "relative", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
    }
    fs::remove_all(directory);
}

// A word holds any text as it stands, and a path with blanks and quotes reaches the command whole.
TEST(HostCommand, AShellWordHoldsAnyText) {
    for (const std::string text : {"", "plain", "a b", "it's", "'", "$HOME `x` \\ \"q\" *"}) {
        EXPECT_EQ(runHostCommand("printf %s " + shellWord(text)).output, text) << text;
    }
    const fs::path file = fs::temp_directory_path() / ("dov host 'command' " + std::to_string(os::processId()));
    std::ofstream(file, std::ios::binary) << "payload";
    EXPECT_EQ(runHostCommand("cat " + shellWord(hostPath(file))).output, "payload");
    fs::remove(file);
}

// A line comes while the command still runs: it waits for a file that the test makes only once it has the line.
TEST(HostCommand, StreamsOutputWhileTheCommandRuns) {
    const fs::path go = fs::temp_directory_path() / ("dov_host_command_go_" + std::to_string(os::processId()));
    fs::remove(go);
    HostCommand command("echo first; while [ ! -e " + shellWord(hostPath(go)) + " ]; do sleep 0.01; done; echo second");
    std::string line;
    ASSERT_TRUE(command.readLine(line));
    EXPECT_EQ(line, "first\n");
    std::ofstream(go).close();
    const HostCommandRun run = command.wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "second\n");
    fs::remove(go);
}

}  // namespace
}  // namespace dovtest
