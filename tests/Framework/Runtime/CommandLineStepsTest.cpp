#include "Framework/Runtime/CommandLineSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/util/GetOpt.h"

namespace dov::runtime {
namespace {

// Records every call as one line; files in readable are the ones that open.
class RecordingActions : public CommandLineActions {
public:
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    std::set<std::string> readable;
    std::map<std::string, std::string> environmentValues;
    std::set<std::string> refusedParameters;
    bool listingWorks = true;
    bool quiet = false;

    void error(const std::string& text) override { errors.push_back(text); }
    bool opensForReading(const std::string& path) override { return readable.count(path) != 0; }
    std::optional<std::string> environment(const char* name) override {
        auto found = environmentValues.find(name);
        return found != environmentValues.end() ? std::optional<std::string>(found->second) : std::nullopt;
    }
    void addBreakpoint(const BreakpointRequest& r) override { log("break " + r.instance); }
    void setStartPc(const std::string& instance, uint64_t address) override {
        log("start " + instance + " " + std::to_string(address));
    }
    void dump(const DumpRequest& r) override { log("dump " + r.file); }
    void setEnvironment(const std::string& name, const std::string& value) override {
        log("env " + name + "=" + value);
    }
    void setQuietFlag() override {
        quiet = true;
        log("quiet flag");
    }
    void skipValueCheck() override { log("skip value check"); }
    void keepConsole() override { log("keep console"); }
    void setOptLevel(const std::string& value, const std::string& context) override {
        log("opt " + value + " " + context);
    }
    void setCodeCache(const std::string& value, const std::string&) override { log("code cache " + value); }
    void setKovaPortRange(uint16_t minimum, uint16_t maximum) override {
        log("ports " + std::to_string(minimum) + ":" + std::to_string(maximum));
    }
    void setCpiFile(const std::string& file) override { log("cpi " + file); }
    void loadPlugin(const std::string& specification) override { log("plugin " + specification); }
    void loadParamsFile(const std::string& file) override { log("config " + file); }
    bool setParameter(const std::string& name, const std::string& value) override {
        log("set " + name + "=" + value);
        return refusedParameters.count(name) == 0;
    }
    void refreshTargetInfos() override { log("refresh"); }
    bool writeParameterListing(const std::string& file, bool json) override {
        log(std::string(json ? "json " : "text ") + file);
        return listingWorks;
    }
    void enableFastRam(const std::string& file) override { log("fastram " + file); }
    bool isQuiet() override { return quiet; }
    void setEngineQuiet() override { log("engine quiet"); }
    void listInstances(const std::string& file) override { log("list instances " + file); }
    void checkRegisters(const std::string& file) override { log("check regs " + file); }
    void listRegisters(const std::string& file) override { log("list regs " + file); }
    void listMemory(const std::string& file) override { log("list memory " + file); }
    void loadApplication(const std::string& instance, const std::string& file) override {
        log("app " + instance + " " + file);
    }
    void loadApplicationAll(const std::string& file) override { log("app all " + file); }
    void loadData(const std::string& instance, const std::string& file, const std::string& location) override {
        log("data " + instance + " " + file + "@" + location);
    }
    void loadDataAll(const std::string& file, const std::string& location) override {
        log("data all " + file + "@" + location);
    }
    void startVepuServer(bool start, bool runAtOnce, bool allowDebugPlugin) override {
        log("vepu server " + flags({start, runAtOnce, allowDebugPlugin}));
    }
    void enableVepuLog(bool enable) override { log("vepu log " + flags({enable})); }
    void printPortNumber(bool print) override { log("print port " + flags({print})); }
    void enableKovaServer(bool enable) override { log("kova " + flags({enable})); }
    void enableKovaServer(const std::string& specification) override { log("kova connect " + specification); }
    void enableKovaLog(int level) override { log("kova log " + std::to_string(level)); }
    void setShutdownOnRelease(bool enable) override { log("shutdown on release " + flags({enable})); }
    void setCpuAndWallClockLimits(double cpu, double wall) override {
        log("limits " + std::to_string(static_cast<int>(cpu)) + " " + std::to_string(static_cast<int>(wall)));
    }
    void setCycleLimit(uint64_t cycles) override { log("cycles " + std::to_string(cycles)); }
    void setSimulatedTimeLimit(double seconds) override {
        log("simlimit " + std::to_string(static_cast<int>(seconds)));
    }
    void printStatistics(bool enable) override { log("stat " + flags({enable})); }

private:
    void log(std::string line) { calls.push_back(std::move(line)); }
    static std::string flags(std::initializer_list<bool> values) {
        std::string text;
        for (bool value : values) {
            text += value ? '1' : '0';
        }
        return text;
    }
};

struct StepsRun {
    std::optional<int> exitCode;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
};

StepsRun run(std::vector<std::string> words, RecordingActions actions = {}) {
    words.insert(words.begin(), "host");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<JqGetOpt_option> options = buildOptionList(true);
    bool warned = false;
    CommandLineOutcome outcome =
        readCommandLine(static_cast<int>(words.size()), argv.data(), options.data(), warned,
                        [&](const std::string& path) { return actions.opensForReading(path); });
    EXPECT_EQ(outcome.kind, CommandLineOutcome::Kind::Configure) << outcome.errorText;
    runImmediateRequests(outcome.requests, "host", actions);
    std::optional<int> code = runConfigurationSteps(outcome.requests, "host", actions);
    return {code, actions.calls, actions.errors};
}

const std::vector<std::string> kDefaultTail = {
    "vepu server 000",       "vepu log 0",   "print port 0", "kova 0", "kova log 0",
    "shutdown on release 0", "limits -1 -1", "stat 0",
};

TEST(CommandLineSteps, AnEmptyCommandLineSwitchesEverythingOff) {
    StepsRun result = run({});
    std::vector<std::string> expected = {"refresh"};
    expected.insert(expected.end(), kDefaultTail.begin(), kDefaultTail.end());
    EXPECT_EQ(result.calls, expected);
    EXPECT_FALSE(result.exitCode);
    EXPECT_TRUE(result.errors.empty());
}

TEST(CommandLineSteps, ConfigurationArrivesInItsFixedOrder) {
    RecordingActions actions;
    actions.readable = {"cfg.txt", "x.elf", "app.elf", "d.bin", "/lib/p.so"};
    StepsRun result =
        run({"-C", "a.b=1", "-f", "cfg.txt", "--plugin", "P=x|/lib/p.so", "--plugin", "Q=<<internal><Thing>>", "-a",
             "cpu*=x.elf", "--data", "core=d.bin@0x10", "--data", "d.bin@4", "-b", "cpu=0x10", "app.elf"},
            actions);
    std::vector<std::string> expected = {
        "break cpu",
        "plugin P=x|/lib/p.so",
        "plugin Q=<<internal><Thing>>",
        "config cfg.txt",
        "set a.b=1",
        "refresh",
        "app cpu* x.elf",
        "app all app.elf",
        "data core d.bin@0x10",
        "data all d.bin@4",
    };
    expected.insert(expected.end(), kDefaultTail.begin(), kDefaultTail.end());
    EXPECT_EQ(result.calls, expected);
    EXPECT_EQ(result.errors, std::vector<std::string>{"host: command line parameter 'app.elf' is appended to "
                                                      "parameters specified by option --application\n"});
}

TEST(CommandLineSteps, FailuresEndWithTheirMessage) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--plugin", "P=/no/such.so"}, "host: 'P=/no/such.so': plug-in not found with path: /no/such.so\n"},
        {{"-C", "bad.name=1"}, "--parameter: parameter bad.name not set\n"},
        {{"-a", "cpu=missing.elf"}, "host: 'missing.elf': application file not found\n"},
        {{"missing.elf"}, "host: 'missing.elf': application file not found\n"},
        {{"--data", "core=missing.bin@0"}, "host: 'missing.bin': data file not found\n"},
    };
    for (const Case& c : cases) {
        RecordingActions actions;
        actions.refusedParameters = {"bad.name"};
        StepsRun result = run(c.words, actions);
        EXPECT_EQ(result.exitCode, 1) << c.words[0];
        EXPECT_EQ(result.errors, std::vector<std::string>{c.message}) << c.words[0];
    }
}

TEST(CommandLineSteps, ListingsEndTheProcess) {
    StepsRun both = run({"-l", "--dump-params", "-o", "out.txt"});
    EXPECT_EQ(both.exitCode, 0);
    EXPECT_EQ(both.calls.back(), "text out.txt");
    StepsRun json = run({"--dump-params"});
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.calls.back(), "json parameter_list.json");

    RecordingActions failing;
    failing.listingWorks = false;
    StepsRun failed = run({"-l", "-o", "/no/dir/out.txt"}, failing);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.errors,
              std::vector<std::string>{"host: --output: cannot open file for writing '/no/dir/out.txt'\n"});
}

TEST(CommandLineSteps, LimitsAndServersWarnWhereTheyClash) {
    StepsRun time = run({"-T", "10", "--cpulimit", "20"});
    EXPECT_EQ(time.errors,
              std::vector<std::string>{
                  "host: command line option --cpulimit is ignored because it is greater than --timelimit\n"});
    EXPECT_NE(std::find(time.calls.begin(), time.calls.end(), "limits -1 10"), time.calls.end());
    StepsRun cpu = run({"--cpulimit", "20"});
    EXPECT_NE(std::find(cpu.calls.begin(), cpu.calls.end(), "limits 20 -1"), cpu.calls.end());

    StepsRun server = run({"-S", "--cyclelimit", "100", "--simlimit", "5", "-D"});
    EXPECT_EQ(server.errors,
              (std::vector<std::string>{
                  "host: command line option --allow-debug-plugin ignored because --vepu-server option specified\n",
                  "host: command line option --cyclelimit ignored because --vepu-server option specified\n",
                  "host: command line option --simlimit ignored because --vepu-server option specified\n"}));
    for (const std::string& call : server.calls) {
        EXPECT_NE(call.rfind("cycles", 0), 0u) << call;
        EXPECT_NE(call.rfind("simlimit", 0), 0u) << call;
    }

    StepsRun debugPlugin = run({"-D", "--simlimit", "5", "--cyclelimit", "9"});
    EXPECT_EQ(debugPlugin.errors, std::vector<std::string>{"host: command line option --simlimit ignored because "
                                                           "--allow-debug-plugin option specified\n"});
    EXPECT_NE(std::find(debugPlugin.calls.begin(), debugPlugin.calls.end(), "cycles 9"), debugPlugin.calls.end());

    StepsRun plain = run({"--simlimit", "5", "-p"});
    EXPECT_NE(std::find(plain.calls.begin(), plain.calls.end(), "simlimit 5"), plain.calls.end());
    EXPECT_EQ(plain.errors, std::vector<std::string>{"host: command line option --print-port-number ignored because "
                                                     "no --vepu-server or --kova-server option specified\n"});

    // --kova-connect is no Kova switch: the limits still apply, and -p warns.
    StepsRun connect = run({"-I", "--kova-connect", "tcpserver,port=5", "--cyclelimit", "3", "-p"});
    EXPECT_NE(std::find(connect.calls.begin(), connect.calls.end(), "kova connect tcpserver,port=5"),
              connect.calls.end());
    ASSERT_EQ(connect.errors.size(), 2u);
    EXPECT_EQ(connect.errors[0].rfind("host: command line options --kova-server, --kova-allow-remote", 0), 0u);
    EXPECT_EQ(connect.errors[1],
              "host: command line option --cyclelimit ignored because --kova-server option specified\n");
    StepsRun connectOnly = run({"--kova-connect", "tcpserver", "--cyclelimit", "3", "-p"});
    EXPECT_NE(std::find(connectOnly.calls.begin(), connectOnly.calls.end(), "cycles 3"), connectOnly.calls.end());
    EXPECT_EQ(connectOnly.errors.size(), 1u);
}

TEST(CommandLineSteps, QuietComesFromTheOptionOrTheEnvironmentsLeadingNumber) {
    for (const auto& [value, quiet] : std::vector<std::pair<std::string, bool>>{
             {"0x1", true}, {"2abc", true}, {"abc", false}, {"0", false}, {"", false}}) {
        RecordingActions actions;
        actions.environmentValues["KORRIN_QUIET"] = value;
        StepsRun result = run({}, actions);
        bool engineQuiet = std::find(result.calls.begin(), result.calls.end(), "engine quiet") != result.calls.end();
        EXPECT_EQ(engineQuiet, quiet) << value;
    }
    StepsRun option = run({"-q"});
    EXPECT_NE(std::find(option.calls.begin(), option.calls.end(), "engine quiet"), option.calls.end());
}

}  // namespace
}  // namespace dov::runtime

namespace dov::runtime {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prints the help of host with the given options and returns it with the exit code.
std::pair<std::optional<int>, std::string> help(const char* option, bool withSubsystems) {
    std::string program = "/usr/bin/host", word = option;
    char* argv[] = {program.data(), word.data(), nullptr};
    RecordingActions actions;
    bool warned = false;
    ::testing::internal::CaptureStdout();
    std::optional<int> code =
        runCommandLine(2, argv, "Report problems to the platform team.", true, withSubsystems, actions, warned);
    return {code, ::testing::internal::GetCapturedStdout()};
}

TEST(CommandLineRun, HelpTextsMatchTheReviewedOnes) {
    struct Case {
        const char* option;
        bool withSubsystems;
        const char* file;
    };
    const Case cases[] = {
        {"--help", false, "help.txt"}, {"-h", true, "help_subsystems.txt"}, {"--hhelp", true, "hhelp_subsystems.txt"}};
    for (const Case& c : cases) {
        auto [code, text] = help(c.option, c.withSubsystems);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, readFile(std::string(DOV_RUNTIME_TEST_DATA) + "/" + c.file)) << c.file;
    }
}

// Writes its error lines to standard output as well, so that they take their place among the help's lines.
class EchoingActions : public RecordingActions {
public:
    void error(const std::string& text) override {
        RecordingActions::error(text);
        std::fputs(text.c_str(), stdout);
    }
};

TEST(CommandLineRun, OptionsBeforeTheHelpActFirstAndARefusedOptionStopsThemAll) {
    std::vector<std::string> words = {"host", "--trace-plugin", "X", "-O", "fast1", "-h", "--start", "0x10"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    EchoingActions actions;
    bool warned = false;
    ::testing::internal::CaptureStdout();
    std::optional<int> code =
        runCommandLine(static_cast<int>(words.size()), argv.data(), nullptr, false, false, actions, warned);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    // The options after the help never act, and the plug-in list is never carried out.
    EXPECT_EQ(actions.calls, std::vector<std::string>{"opt fast1 host"});
    const std::string deprecation = "host: --trace-plugin is deprecated. Use --plugin instead.\n";
    EXPECT_EQ(out.rfind(deprecation + "Usage: host [OPTION]... [APPLICATION]...\n", 0), 0u) << out;

    // Read before any option acts, the refused option leaves nothing done, and the deprecation is still due.
    words = {"host", "--trace-plugin", "X", "-O", "fast1", "--bogus", "-h"};
    argv.assign({words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), words[5].data(),
                 words[6].data(), nullptr});
    RecordingActions refused;
    bool stillDue = false;
    EXPECT_EQ(runCommandLine(7, argv.data(), nullptr, false, false, refused, stillDue), 1);
    EXPECT_EQ(refused.calls, std::vector<std::string>{"keep console"});
    EXPECT_EQ(refused.errors, std::vector<std::string>{"Try 'host --help' for more information.\n"});
    EXPECT_FALSE(stillDue);
}

TEST(CommandLineRun, ErrorsKeepTheEarlierImmediateRequestsAndInvalidVectorsAreFatal) {
    std::string program = "host", keep = "-K", start = "--start", address = "0x10", bad = "--cpulimit", text = "x";
    char* argv[] = {program.data(), keep.data(), start.data(), address.data(), bad.data(), text.data(), nullptr};
    RecordingActions actions;
    bool warned = false;
    EXPECT_EQ(runCommandLine(6, argv, nullptr, false, false, actions, warned), 1);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"keep console", "start  16"}));
    EXPECT_EQ(actions.errors, std::vector<std::string>{"host: --cpulimit: invalid value.\n"});

    RecordingActions invalid;
    EXPECT_EQ(runCommandLine(-1, argv, nullptr, false, false, invalid, warned), 1);
    EXPECT_EQ(runCommandLine(1, nullptr, nullptr, false, false, invalid, warned), 1);
    EXPECT_EQ(invalid.errors.front(), "\nFatal: dov_parse_and_configure(): invalid arguments\n");
    EXPECT_TRUE(invalid.calls.empty());
}

}  // namespace
}  // namespace dov::runtime
