#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

struct JqGetOpt_option;

// The host program's command line, read into a plain record of requests. Reading has no effect on the process: the
// caller carries the record out (the immediate requests first, in command-line order, then the rest in a fixed order)
// and ends the process after help and errors.
namespace dov::runtime {

// Option values of the rows that have no short letter; printable values are short letters.
enum OptionValue : int32_t {
    kOptKovaConnect = 256,
    kOptCpuLimit,
    kOptCycleLimit,
    kOptListInstances,
    kOptListSetParams,
    kOptDumpParams,
    kOptListRegs,
    kOptCheckRegs,
    kOptListMemory,
    kOptStat,
    kOptStart,
    kOptDump,
    kOptPlugin,
    kOptTracePlugin,
    kOptFastRam,
    kOptSkipValueCheck,
    kOptHHelp,
    kOptShutdownOnRelease,
    kOptSimLimit,
    kOptKovaPortRange,
    kOptKovaPort,
    kOptData,
    kOptCpiFile,
};

// The options of one call in the order of the help, ended by the all-zero row.
std::vector<JqGetOpt_option> buildOptionList(bool withSubsystems);

// The program name: the first argument after its last directory separator, or "dov_parse_and_configure()".
std::string programNameOf(int argc, char** argv);

// "Usage: " + program + " [OPTION]... [APPLICATION]...\n".
std::string usageLine(const std::string& program);

// The text printed after the options: the host's trailer and a line break, and the hint on stopping a run when the
// console handler is installed.
std::string helpTrailer(const char* trailer, bool withConsoleHandler);

// Prints the usage line, an empty line, the options (the expert ones too when expert is set), the trailer with a line
// break, and an empty line to standard output.
void printHelp(const std::string& program, const JqGetOpt_option* options, const std::string& trailer, bool expert);

struct BreakpointRequest {
    std::string instance;
    uint64_t address = 0;
    bool hasThreadId = false;
    uint32_t threadId = 0;
    std::string memorySpace;
};

struct StartPcRequest {
    std::string instance;
    uint64_t address = 0;
};

struct DumpRequest {
    std::string instance;
    std::string file;
    std::string memorySpace;
    uint64_t address = 0;
    uint64_t size = 0;
};

struct SetEnvironmentRequest {
    std::string name;
    std::string value;
};

struct QuietRequest {};
struct SkipValueCheckRequest {};
struct KeepConsoleRequest {};
struct OptLevelRequest {
    std::string value;
};
struct CodeCacheRequest {
    std::string value;
};
struct KovaPortRangeRequest {
    uint16_t minimum = 0;
    uint16_t maximum = 0;
};
struct CpiFileRequest {
    std::string file;
};
// A line for standard error, behind the program name.
struct WarningRequest {
    std::string text;
};

// What the options ask to be done at once, while the command line is read.
using ImmediateRequest = std::variant<BreakpointRequest, StartPcRequest, DumpRequest, SetEnvironmentRequest,
                                      QuietRequest, SkipValueCheckRequest, KeepConsoleRequest, OptLevelRequest,
                                      CodeCacheRequest, KovaPortRangeRequest, CpiFileRequest, WarningRequest>;

struct InstanceFile {
    std::string instance;
    std::string file;
};

struct DataLoad {
    std::string instance;  // "*" for all instances
    std::string file;
    std::string location;  // [MEMSPACE:]ADDRESS, parsed when loading
};

struct ParameterAssignment {
    std::string name;
    std::string value;
};

struct CommandLineRequests {
    std::vector<ImmediateRequest> immediate;

    bool vepuLog = false;
    bool vepuServer = false;
    bool kovaServer = false;
    int kovaLogLevel = 0;
    std::string kovaConnect;
    bool hasKovaConnect = false;
    double cpuLimit = -1;
    double timeLimit = -1;
    double simLimit = 0;
    uint64_t cycleLimit = 0;
    bool listInstances = false;
    bool listParams = false;
    bool dumpParams = false;
    bool listRegs = false;
    bool checkRegs = false;
    bool listMemory = false;
    bool stat = false;
    bool shutdownOnRelease = false;
    bool run = false;
    bool printPortNumber = false;
    bool allowDebugPlugin = false;
    std::string outputFile;
    std::string fastRamFile;
    bool hasApplicationOption = false;

    std::vector<std::string> plugins;
    std::vector<std::string> configFiles;
    std::vector<ParameterAssignment> parameters;
    std::vector<InstanceFile> instanceApplications;
    std::vector<std::string> allApplications;
    // Words that are not options, in order; they are applications for all instances.
    std::vector<std::string> plainArguments;
    std::vector<DataLoad> instanceData;
    std::vector<DataLoad> allData;
};

struct CommandLineOutcome {
    enum class Kind { Configure, Help, Error };
    Kind kind = Kind::Configure;
    bool expertHelp = false;
    // For Error: the whole text for standard error. The exit code is 1.
    std::string errorText;
    // For Error: whether the keep-console flag is to be set before the process ends.
    bool keepConsole = false;
    CommandLineRequests requests;
};

// Reads the arguments against options (from buildOptionList). The option parser permutes argv and prints its own
// messages for unknown options, missing arguments and ambiguous abbreviations to standard error.
// tracePluginWarned is the process-wide state of the one-time deprecation notice of --trace-plugin.
// opensForReading checks the files of --config-file and --fast-ram while reading; empty, it asks the file system.
CommandLineOutcome readCommandLine(int argc, char** argv, const JqGetOpt_option* options, bool& tracePluginWarned,
                                   const std::function<bool(const std::string&)>& opensForReading = {});

}  // namespace dov::runtime
