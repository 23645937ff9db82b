/*
 * Turns argv into a record of requests, or into help or error text for the caller to act on.
 * buildOptionList merges two static tables into one option list; readCommandLine runs the option
 * parser over it and hands each value found to a Reader, which checks the argument and writes into
 * the outcome's record. The first refused argument ends the reading. The parser keeps its position
 * in process-wide variables, so two command lines must not be read at the same time, and a reading
 * that stops at help or a refused argument first runs the parser to its end.
 */
#include "Framework/Runtime/CommandLine.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "Framework/Runtime/NumberText.h"
#include "os/System.h"
#include "support/util/GetOpt.h"

namespace dov::runtime {
namespace {

constexpr int32_t kNoArgument = 0;
constexpr int32_t kArgument = 1;
// The parser returns this for an unknown option or a missing argument, so no row of the tables may
// use '?' as its value.
constexpr int kParserError = '?';
// 65535 and, below, 4294967295: the limits handed to the number parser. The later casts to
// uint16_t and uint32_t lose no bits only because larger values are refused there.
constexpr uint64_t kMaxPort = std::numeric_limits<uint16_t>::max();
constexpr uint64_t kMaxThreadId = std::numeric_limits<uint32_t>::max();

// Help texts carry the argument's display name behind the byte 1; a leading '@' marks an expert option.
const JqGetOpt_option kMainOptions[] = {
    {"vepu-log", kNoArgument, nullptr, 'L', "log all VEPU calls into an XML logfile"},
    {"vepu-server", kNoArgument, nullptr, 'S',
     "start VEPU server allowing debuggers to connect to targets in the simulation"},
    {"cpulimit", kArgument, nullptr, kOptCpuLimit,
     "number of host active CPU seconds for the simulation to run, excluding simulation startup and shutdown.\n"
     "Ignored when debug server started (default: unlimited)\001N"},
    {"cyclelimit", kArgument, nullptr, kOptCycleLimit,
     "number of cycles to run, ignored when debug server started (default: unlimited)\001N"},
    {"help", kNoArgument, nullptr, 'h', "print this help message and exit"},
    {"keep-console", kNoArgument, nullptr, 'K', "keep console window open after completion (Windows only)"},
    {"list-instances", kNoArgument, nullptr, kOptListInstances, "print list of target instances to standard output"},
    {"list-params", kNoArgument, nullptr, 'l', "print list of model parameters to standard output"},
    {"list-set-params", kArgument, nullptr, kOptListSetParams,
     "saves list of model parameters set and used by each component to FILE. If set to '-' print to standard "
     "output\001FILE"},
    {"dump-params", kNoArgument, nullptr, kOptDumpParams, "dump list of model parameters to JSON file"},
    {"list-regs", kNoArgument, nullptr, kOptListRegs, "print model register information to standard output"},
    {"check-regs", kNoArgument, nullptr, kOptCheckRegs,
     "same as --list-regs but do more consistency checks on the VEPU register API"},
    {"list-memory", kNoArgument, nullptr, kOptListMemory, "print model memory information to standard output"},
    {"output", kArgument, nullptr, 'o', "redirect parameters, memory and instance lists to output file FILE\001FILE"},
    {"parameter", kArgument, nullptr, 'C', "set parameter, format: -C INST.PARAM=VALUE\001SPEC"},
    {"print-port-number", kNoArgument, nullptr, 'p',
     "print port number debug server is listening to. Use in combination with --vepu-server or --kova-server"},
    {"run", kNoArgument, nullptr, 'R',
     "run the simulation immediately at start of simulation when a debug server is started. Use in combination "
     "with --vepu-server or --kova-server"},
    {"stat", kNoArgument, nullptr, kOptStat, "print some run statistics on simulation exit"},
    {"timelimit", kArgument, nullptr, 'T',
     "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\n"
     "Ignored when debug server started (default: unlimited)\001N"},
    {"break", kArgument, nullptr, 'b',
     "set breakpoint, format: -b [INST=][THREADID:][MEMSPACE@]ADDRESS (may be specified multiple times)\001ADDRESS"},
    {"start", kArgument, nullptr, kOptStart,
     "set initial PC to application start address, format: --start [INST=]ADDRESS\001ADDRESS"},
    {"dump", kArgument, nullptr, kOptDump,
     "dump section of memory into FILE, format: --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE (may be specified "
     "multiple times)\001FILE@ADDRESS,SIZE"},
    {"quiet", kNoArgument, nullptr, 'q', "run quiet, suppress informational output"},
    {"config-file", kArgument, nullptr, 'f', "load model parameters from configuration file FILE\001FILE"},
    {"plugin", kArgument, nullptr, kOptPlugin, "load plugin FILE\001FILE"},
    {"trace-plugin", kArgument, nullptr, kOptTracePlugin, "load trace plugin FILE (deprecated: use --plugin)\001FILE"},
    {"application", kArgument, nullptr, 'a',
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use -a INST*=FILE to "
     "match multiple instances using wildcards e.g. for SMP cores)\001FILE"},
    {"fast-ram", kArgument, nullptr, kOptFastRam,
     "enable FastRAM and load the configurations of FastRAM from FILE\001FILE"},
    {"skip-value-check", kNoArgument, nullptr, kOptSkipValueCheck,
     "@Allow setting parameter values that are out of range reported by the model"},
    {"opt-level", kArgument, nullptr, 'O',
     "@Set the translator optimization level (use -Ofast and -Og aliases for best performance and best debug "
     "respectively)\001N"},
    {"code-cache", kArgument, nullptr, 'X',
     "@Set the translator code cache size (-X10 is default, -X0 is min and -X100 is max)\001N"},
    {"hhelp", kNoArgument, nullptr, kOptHHelp, "@Print this help message and exit"},
    {"shutdown-on-release", kNoArgument, nullptr, kOptShutdownOnRelease,
     "@Shutdown simulation when all debuggers are disconnected"},
    {"simlimit", kArgument, nullptr, kOptSimLimit,
     "Number of seconds to simulate, ignored when debug server started (default: unlimited)\001N"},
    {"kova-port-range", kArgument, nullptr, kOptKovaPortRange,
     "Set the range of ports to scan when starting an Kova server.\nThe first available port found will be "
     "used.\001MIN:MAX"},
    {"kova-port", kArgument, nullptr, kOptKovaPort, "Set a specific port to use for the Kova server.\001PORT"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// Rows offered only when buildOptionList is called with withSubsystems. A new row here or in the
// main table also needs its name in kOptionOrder, or it never reaches the parser or the help, and
// a case in Reader::apply, or it is accepted and ignored.
const JqGetOpt_option kSubsystemOptions[] = {
    {"kova-server", kNoArgument, nullptr, 'I',
     "Start Kova server allowing debuggers to connect to targets in the simulation"},
    {"kova-log", kNoArgument, nullptr, 'i',
     "Kova log level (may be specified multiple times), example: -ii for level 2"},
    {"kova-allow-remote", kNoArgument, nullptr, 'A',
     "Allow remote connections from other machine to Kova server (default: disabled)"},
    {"kova-connect", kArgument, nullptr, kOptKovaConnect,
     "Start Kova server according to connection specification CONSPEC. Use \"--kova-connect help\" to get a list "
     "of supported connection types. --kova-server, --kova-allow-remote, --kova-port and --kova-port-range are "
     "ignored when using --kova-connect. Please use \"--kova-connect tcpserver,allowRemote,port=X,endport=Y\" to "
     "set these connection parameters.\001CONSPEC"},
    {"data", kArgument, nullptr, kOptData,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS (may be specified "
     "multiple times)\001FILE@ADDRESS"},
    {"allow-debug-plugin", kNoArgument, nullptr, 'D', "allow a plugin to debug the simulation"},
    {"cpi-file", kArgument, nullptr, kOptCpiFile, "Use FILE to set Cycle Per Instruction class\001FILE"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// The order of the help, the rows of both tables interleaved.
const char* const kOptionOrder[] = {
    "vepu-log",
    "vepu-server",
    "kova-server",
    "kova-log",
    "kova-allow-remote",
    "kova-connect",
    "cpulimit",
    "cyclelimit",
    "help",
    "keep-console",
    "list-instances",
    "list-params",
    "list-set-params",
    "dump-params",
    "list-regs",
    "check-regs",
    "list-memory",
    "output",
    "parameter",
    "print-port-number",
    "run",
    "stat",
    "timelimit",
    "break",
    "start",
    "dump",
    "quiet",
    "config-file",
    "plugin",
    "trace-plugin",
    "application",
    "fast-ram",
    "skip-value-check",
    "opt-level",
    "code-cache",
    "hhelp",
    "shutdown-on-release",
    "simlimit",
    "kova-port-range",
    "kova-port",
    "data",
    "allow-debug-plugin",
    "cpi-file",
};

// Scans up to the row with the null name, so a table passed here must end with one.
bool inTable(const JqGetOpt_option* table, const char* name) {
    for (; table->name != nullptr; ++table) {
        if (std::string_view(table->name) == name) {
            return true;
        }
    }
    return false;
}

// A failure while reading: the message goes behind the program name.
struct ReadError {
    // Starts with ": " and ends with a line break, because readCommandLine puts the program name
    // directly in front: "prog" and ": --kova-port: invalid value.\n" give the finished line.
    std::string text;
};

// Applies one parsed option at a time to the record. It holds references to the record and to the
// warning flag, so both must outlive it; readCommandLine keeps it as a local beside the outcome it
// fills.
class Reader {
public:
    Reader(std::string program, CommandLineRequests& requests, bool& tracePluginWarned,
           std::function<bool(const std::string&)> opensForReading)
        : program_(std::move(program)),
          requests_(requests),
          tracePluginWarned_(tracePluginWarned),
          opensForReading_(std::move(opensForReading)) {}

    // Returns an error text (without the program name) or nothing.
    std::optional<ReadError> apply(int value, const std::string& argument);

private:
    // These helpers each take one option's raw argument, and return an error without storing a
    // value when the argument is malformed. Requests stored by earlier options stay in the record
    // even then.
    std::optional<ReadError> limit(const char* option, const std::string& argument, double& target);
    std::optional<ReadError> breakpoint(const std::string& argument);
    std::optional<ReadError> start(const std::string& argument);
    std::optional<ReadError> dump(const std::string& argument);
    std::optional<ReadError> data(const std::string& argument);
    std::optional<ReadError> application(const std::string& argument);
    std::optional<ReadError> parameter(const std::string& argument);
    std::optional<ReadError> portRange(const std::string& argument);

    std::string program_;
    CommandLineRequests& requests_;
    // Refers to the caller's flag rather than a copy, so that a warning given during one reading
    // also silences later readings that pass the same flag.
    bool& tracePluginWarned_;
    std::function<bool(const std::string&)> opensForReading_;
};

// Wraps a text so that the helpers can end with "return error(...)", while std::nullopt stands for
// success.
std::optional<ReadError> error(std::string text) {
    return ReadError{std::move(text)};
}

// Splits [INST=]REST at the first '='; without one the instance is defaultInstance.
std::pair<std::string, std::string> splitInstance(const std::string& argument, const char* defaultInstance) {
    // Only the first '=' separates: "cpu0=a=b" gives "cpu0" and "a=b". A file name that itself
    // contains '=' therefore needs an instance in front, or its beginning is taken for one.
    size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        return {defaultInstance, argument};
    }
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// An instance can be empty although splitInstance has a default: "=f.bin@4096" has an '=' with
// nothing before it, and counts as all instances too.
bool isAllInstances(const std::string& instance) {
    return instance.empty() || instance == "*" || instance == "*.*";
}

// Dispatches on the option's value from the tables. Plain switches set a flag, options whose
// arguments have a syntax go to a helper, and requests for the caller to carry out in command-line
// order are appended to immediate. Where a single field is assigned, the last occurrence of the
// option wins; lists keep all occurrences in order.
std::optional<ReadError> Reader::apply(int value, const std::string& argument) {
    switch (value) {
    case 'L':
        requests_.vepuLog = true;
        break;
    case 'S':
        requests_.vepuServer = true;
        break;
    case 'I':
        requests_.kovaServer = true;
        break;
    case 'i':
        // Each occurrence adds one, so -ii leaves the level at 2.
        ++requests_.kovaLogLevel;
        break;
    case 'A':
        // Allowing remote connections implies starting the server, so -A works without -I. The
        // permission itself travels as an environment variable, which the caller sets when it
        // carries out the immediate requests.
        requests_.kovaServer = true;
        requests_.immediate.emplace_back(SetEnvironmentRequest{"KOVA_ALLOW_REMOTE_CONNECTION", "1"});
        break;
    case kOptKovaConnect:
        requests_.kovaConnect = argument;
        // The separate flag tells an option given with an empty argument from one not given at
        // all, since the text is empty in both cases.
        requests_.hasKovaConnect = true;
        break;
    case kOptCpuLimit:
        return limit("cpulimit", argument, requests_.cpuLimit);
    case 'T':
        return limit("timelimit", argument, requests_.timeLimit);
    case kOptSimLimit:
        return limit("simlimit", argument, requests_.simLimit);
    case kOptCycleLimit: {
        // Goes through the integer parser, not limit(), because cycles are counted in 64 bits and
        // a double could not hold every such count exactly. A value of 0 leaves the record as it
        // is without the option.
        std::optional<uint64_t> cycles = parseUnsignedDecimal(argument);
        if (!cycles) {
            return error(": --cyclelimit: invalid value.\n");
        }
        requests_.cycleLimit = *cycles;
        break;
    }
    case 'K':
        requests_.immediate.emplace_back(KeepConsoleRequest{});
        break;
    case kOptListInstances:
        requests_.listInstances = true;
        break;
    case 'l':
        requests_.listParams = true;
        break;
    case kOptDumpParams:
        requests_.dumpParams = true;
        break;
    case kOptListMemory:
        requests_.listMemory = true;
        break;
    case kOptStat:
        requests_.stat = true;
        break;
    case kOptShutdownOnRelease:
        requests_.shutdownOnRelease = true;
        break;
    case 'R':
        requests_.run = true;
        break;
    case 'p':
        requests_.printPortNumber = true;
        break;
    case 'D':
        requests_.allowDebugPlugin = true;
        break;
    case kOptListRegs:
        requests_.listRegs = true;
        break;
    case kOptCheckRegs:
        // Checking is an extension of listing, so both flags are set and --check-regs needs no
        // --list-regs beside it.
        requests_.listRegs = true;
        requests_.checkRegs = true;
        break;
    case kOptListSetParams:
        requests_.immediate.emplace_back(SetEnvironmentRequest{"KORRIN_LOGPARAMS", "1"});
        // "-" asks for standard output: only the first variable is requested and no file name is
        // passed on. With "out.txt" two requests are queued, the switch first and then the file
        // name.
        if (argument != "-") {
            requests_.immediate.emplace_back(SetEnvironmentRequest{"KORRIN_LOGPARAMS_FILE", argument});
        }
        break;
    case 'o':
        requests_.outputFile = argument;
        break;
    case 'C':
        return parameter(argument);
    case 'b':
        return breakpoint(argument);
    case kOptStart:
        return start(argument);
    case kOptDump:
        return dump(argument);
    case kOptData:
        return data(argument);
    case 'a':
        return application(argument);
    case 'q':
        requests_.immediate.emplace_back(QuietRequest{});
        break;
    case 'f':
        // Tests only that the file can be opened; its contents are not read here. Failing now
        // reports a mistyped name before any configuration begins.
        if (!opensForReading_(argument)) {
            return error(": --config-file: file " + argument + " does not exist\n");
        }
        requests_.configFiles.push_back(argument);
        break;
    case kOptTracePlugin:
        // The flag is set before the warning is queued, so a command line with three
        // --trace-plugin options yields one warning and three plug-ins.
        if (!tracePluginWarned_) {
            tracePluginWarned_ = true;
            requests_.immediate.emplace_back(WarningRequest{": --trace-plugin is deprecated. Use --plugin instead.\n"});
        }
        // Shares the list with --plugin, which keeps the order of the two kinds of option relative
        // to each other.
        requests_.plugins.push_back(argument);
        break;
    case kOptPlugin:
        requests_.plugins.push_back(argument);
        break;
    case kOptFastRam:
        // Checked like a configuration file, but stored in a single field: a second --fast-ram
        // replaces the first.
        if (!opensForReading_(argument)) {
            return error(": --fast-ram: file " + argument + " does not exist\n");
        }
        requests_.fastRamFile = argument;
        break;
    case kOptSkipValueCheck:
        requests_.immediate.emplace_back(SkipValueCheckRequest{});
        break;
    case 'O':
        // The text is passed on unparsed, here and for the code cache, so a bad value is not
        // refused while reading. That leaves room for words such as the "fast" of -Ofast.
        requests_.immediate.emplace_back(OptLevelRequest{argument});
        break;
    case 'X':
        requests_.immediate.emplace_back(CodeCacheRequest{argument});
        break;
    case kOptKovaPortRange:
        return portRange(argument);
    case kOptKovaPort: {
        std::optional<uint64_t> port = parseUnsignedDecimal(argument, kMaxPort);
        if (!port) {
            return error(": --kova-port: invalid value.\n");
        }
        auto value16 = static_cast<uint16_t>(*port);
        // A single port is a range whose ends are equal: --kova-port 7000 queues 7000 to 7000. It
        // is the same request type as for --kova-port-range, so the caller handles both options in
        // one way and in command-line order.
        requests_.immediate.emplace_back(KovaPortRangeRequest{value16, value16});
        break;
    }
    case kOptCpiFile:
        // The file name becomes part of a plug-in specification, whose syntax cannot quote these characters.
        if (argument.find_first_of("|;") != std::string::npos) {
            return error(": --cpi-file: invalid value.\n");
        }
        // The plug-in reads the file only at elaboration, and a file it cannot open would leave every instruction at
        // one cycle: a file that is not there ends the run here, as for --config-file.
        if (!opensForReading_(argument)) {
            return error(": --cpi-file: file " + argument + " does not exist\n");
        }
        requests_.immediate.emplace_back(CpiFileRequest{argument});
        break;
    // The two help values do not arrive here, because readCommandLine returns on them before it
    // calls apply.
    default:
        break;
    }
    return std::nullopt;
}

// Shared by the three limits in seconds. The option's name is passed in only for the message, and
// target is written only after the number has parsed, so a refused argument leaves the default in
// place.
std::optional<ReadError> Reader::limit(const char* option, const std::string& argument, double& target) {
    std::optional<double> seconds = parseFloatingPoint(argument);
    if (!seconds) {
        return error(std::string(": --") + option + ": invalid value.\n");
    }
    target = *seconds;
    return std::nullopt;
}

std::optional<ReadError> Reader::parameter(const std::string& argument) {
    // The first '=' ends the name, so a value may contain further ones: "cpu.args=a=b" sets
    // "cpu.args" to "a=b".
    size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        return error(": --parameter: error in parameter specification, format is: INST.PARAM=VALUE.\n");
    }
    std::string value = argument.substr(equals + 1);
    // Removes one pair of equal quotes around the value, so that '"a b"' with its double quotes
    // becomes a b; unequal quotes stay. The size test comes first because front() and back() need
    // a non-empty string, and because a lone quote is its own first and last character and would
    // otherwise be stripped to nothing.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    requests_.parameters.push_back({argument.substr(0, equals), std::move(value)});
    return std::nullopt;
}

// Takes the argument apart from the left: instance, thread ID, memory space, address. For
// "cpu0=2:mem@4096" the instance is "cpu0", the thread 2, the memory space "mem" and the address
// 4096; for plain "4096" just the address is set. The request is built locally and queued only
// when each part has been accepted.
std::optional<ReadError> Reader::breakpoint(const std::string& argument) {
    auto [instance, rest] = splitInstance(argument, "");
    BreakpointRequest request;
    request.instance = instance;
    // Everything before the first ':' must be a thread ID, so the colon has to be looked for
    // before the '@'. Unlike in --dump and --data, a colon does not introduce a memory space here.
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        std::string text = rest.substr(0, colon);
        std::optional<uint64_t> thread = parseUnsignedWithPrefix(text, kMaxThreadId);
        if (!thread) {
            return error(": --break: invalid thread ID " + text + "\n");
        }
        request.hasThreadId = true;
        request.threadId = static_cast<uint32_t>(*thread);
        rest = rest.substr(colon + 1);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        request.memorySpace = rest.substr(0, at);
        // The '@' may be left out, but when it is there a name must precede it: "@4096" is refused
        // and not read as an address in the default memory space.
        if (request.memorySpace.empty()) {
            return error(": --break: no memspace specified \n");
        }
        rest = rest.substr(at + 1);
    }
    std::optional<uint64_t> address = parseUnsignedWithPrefix(rest);
    if (!address) {
        return error(": --break: invalid address value " + rest + "\n");
    }
    request.address = *address;
    requests_.immediate.emplace_back(std::move(request));
    return std::nullopt;
}

// Takes the same optional instance as --break, but no thread or memory space: "cpu0=4096" gives
// instance "cpu0" and address 4096, while "4096" leaves the instance empty.
std::optional<ReadError> Reader::start(const std::string& argument) {
    auto [instance, text] = splitInstance(argument, "");
    std::optional<uint64_t> address = parseUnsignedWithPrefix(text);
    if (!address) {
        return error(": --start: invalid address value " + text + "\n");
    }
    requests_.immediate.emplace_back(StartPcRequest{instance, *address});
    return std::nullopt;
}

// Parses FILE@[MEMSPACE:]ADDRESS,SIZE. "cpu0=out.bin@mem:4096,256" gives instance "cpu0", file
// "out.bin", memory space "mem", address 4096 and size 256. The pieces are cut off in that order,
// and each missing piece has its own message.
std::optional<ReadError> Reader::dump(const std::string& argument) {
    auto [instance, rest] = splitInstance(argument, "");
    size_t at = rest.find('@');
    // Without an '@', at is npos and substr(0, npos) returns the whole text. The location is then
    // empty, which the next test refuses, so that text is not used as a file name.
    std::string file = rest.substr(0, at);
    std::string location = at == std::string::npos ? std::string() : rest.substr(at + 1);
    if (location.empty()) {
        return error(": --dump: no address and size is given\n");
    }
    DumpRequest request{instance, file, {}, 0, 0};
    size_t colon = location.find(':');
    if (colon != std::string::npos) {
        request.memorySpace = location.substr(0, colon);
        location = location.substr(colon + 1);
    }
    // The second test for emptiness is needed because cutting off the memory space can use up the
    // location, as in "out.bin@mem:".
    if (location.empty()) {
        return error(": --dump: no address value is given\n");
    }
    size_t comma = location.find(',');
    if (comma == std::string::npos) {
        return error(": --dump: no size value is given\n");
    }
    std::string addressText = location.substr(0, comma);
    std::string sizeText = location.substr(comma + 1);
    std::optional<uint64_t> address = parseUnsignedWithPrefix(addressText);
    if (!address) {
        return error(": --dump: invalid address value " + addressText + "\n");
    }
    std::optional<uint64_t> size = parseUnsignedWithPrefix(sizeText);
    if (!size) {
        return error(": --dump: invalid size value " + sizeText + "\n");
    }
    request.address = *address;
    request.size = *size;
    requests_.immediate.emplace_back(std::move(request));
    return std::nullopt;
}

// Splits off instance and file but leaves the location as text, since addresses are parsed when
// the data is loaded. Only a missing address is caught here: an empty location, or one that ends
// right after its first colon, such as "mem:".
std::optional<ReadError> Reader::data(const std::string& argument) {
    auto [instance, rest] = splitInstance(argument, "*");
    size_t at = rest.find('@');
    std::string file = rest.substr(0, at);
    std::string location = at == std::string::npos ? std::string() : rest.substr(at + 1);
    size_t colon = location.find(':');
    if (location.empty() || (colon != std::string::npos && colon + 1 == location.size())) {
        return error(": --data: no address value is given.\n");
    }
    // The three spellings of all instances are folded into "*". Loads for all and for single
    // instances go to separate lists, so the order between the two kinds is not kept, only the
    // order within each.
    if (isAllInstances(instance)) {
        requests_.allData.push_back({"*", std::move(file), std::move(location)});
    } else {
        requests_.instanceData.push_back({std::move(instance), std::move(file), std::move(location)});
    }
    return std::nullopt;
}

std::optional<ReadError> Reader::application(const std::string& argument) {
    // Set before the argument is looked at, so it records that -a was used whichever list the file
    // ends up in. Plain words on the command line do not set it.
    requests_.hasApplicationOption = true;
    size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        requests_.allApplications.push_back(argument);
        return std::nullopt;
    }
    std::string instance = argument.substr(0, equals);
    std::string file = argument.substr(equals + 1);
    // Only these two patterns mean all instances. Other wildcards, such as "cpu*", stay in the
    // instance name and go to the list for specific instances.
    if (instance == "*" || instance == "*.*") {
        requests_.allApplications.push_back(std::move(file));
    } else {
        requests_.instanceApplications.push_back({std::move(instance), std::move(file)});
    }
    return std::nullopt;
}

// Parses MIN:MAX, split at the first colon: "7000:7100" queues 7000 and 7100. Both ends must be
// decimal numbers up to 65535, and neither may be left out.
std::optional<ReadError> Reader::portRange(const std::string& argument) {
    size_t colon = argument.find(':');
    if (colon == std::string::npos) {
        return error(": --kova-port-range: invalid format. Range should be MIN:MAX\n");
    }
    std::optional<uint64_t> minimum = parseUnsignedDecimal(std::string_view(argument).substr(0, colon), kMaxPort);
    if (!minimum) {
        return error(": --kova-port-range: invalid MIN value.\n");
    }
    std::optional<uint64_t> maximum = parseUnsignedDecimal(std::string_view(argument).substr(colon + 1), kMaxPort);
    if (!maximum) {
        return error(": --kova-port-range: invalid MAX value.\n");
    }
    requests_.immediate.emplace_back(
        KovaPortRangeRequest{static_cast<uint16_t>(*minimum), static_cast<uint16_t>(*maximum)});
    return std::nullopt;
}

}  // namespace

std::vector<JqGetOpt_option> buildOptionList(bool withSubsystems) {
    std::vector<JqGetOpt_option> options;
    for (const char* name : kOptionOrder) {
        // Without the subsystems, names found only in the second table are skipped before
        // appendOption is asked for them. The order of the remaining options is unchanged.
        if (withSubsystems || inTable(kMainOptions, name)) {
            appendOption(options, name, withSubsystems, kMainOptions, kSubsystemOptions);
        }
    }
    // Has to come last: readers of the list take the terminating row as its end.
    appendOptionTerminator(options);
    return options;
}

std::string programNameOf(int argc, char** argv) {
    // argc can be 0 and argv null when a host passes no arguments, so argv[0] is read only after
    // both have been tested.
    if (argc <= 0 || argv == nullptr || argv[0] == nullptr) {
        return "dov_parse_and_configure()";
    }
    // A path's file name: after the last '/' here, after the last '/' or '\' on Windows.
    return std::filesystem::path(argv[0]).filename().string();
}

std::string usageLine(const std::string& program) {
    return "Usage: " + program + " [OPTION]... [APPLICATION]...\n";
}

std::string helpTrailer(const char* trailer, bool withConsoleHandler) {
    // A null trailer gives an empty text, since building a std::string from a null pointer is
    // undefined. The hint brings its own leading line break, so "Notes" is followed by an empty
    // line and then the hint.
    std::string text = trailer != nullptr ? std::string(trailer) + "\n" : std::string();
    if (withConsoleHandler) {
        text += "\nTo stop running simulation press Ctrl+C";
    }
    return text;
}

void printHelp(const std::string& program, const JqGetOpt_option* options, const std::string& trailer, bool expert) {
    printOptionHelp(usageLine(program).c_str(), options, trailer.c_str(), expert, nullptr);
}

// Runs the option parser to its end, so that its process-wide state starts afresh with the next vector.
void finishParser(int argc, char** argv, const JqGetOpt_option* options) {
    // The values returned are dropped, so options behind a help option or a refused argument have
    // no effect on the record. The loop ends on the same two results that end the reading in
    // readCommandLine.
    int value = 0;
    do {
        value = JqGetOpt_getopt_long(argc, argv, nullptr, options, nullptr);
    } while (value != -1 && value != kParserError);
}

CommandLineOutcome readCommandLine(int argc, char** argv, const JqGetOpt_option* options, bool& tracePluginWarned,
                                   const std::function<bool(const std::string&)>& opensForReading) {
    CommandLineOutcome outcome;
    std::string program = programNameOf(argc, argv);
    // With no arguments at all, the outcome is an empty record of kind Configure, and the parser
    // is not touched.
    if (argc <= 0) {
        return outcome;
    }
    // An empty std::function throws when called, so the file system check takes its place here,
    // before any option can need it.
    Reader reader(
        program, outcome.requests, tracePluginWarned,
        opensForReading ? opensForReading : [](const std::string& path) { return os::opensForReading(path); });
    for (;;) {
        int value = JqGetOpt_getopt_long(argc, argv, nullptr, options, nullptr);
        if (value == -1) {
            break;
        }
        if (value == kParserError) {
            outcome.kind = CommandLineOutcome::Kind::Error;
            // Set only for errors found by the parser itself; a refused argument further down
            // leaves it false. The parser has already printed what was wrong, so the text just
            // adds the pointer to --help.
            outcome.keepConsole = true;
            outcome.errorText = "Try '" + program + " --help' for more information.\n";
            return outcome;
        }
        // Help ends the reading at once, so an earlier bad argument is reported as an error
        // instead, while a later one goes unnoticed by the Reader.
        if (value == 'h' || value == kOptHHelp) {
            outcome.kind = CommandLineOutcome::Kind::Help;
            outcome.expertHelp = value == kOptHHelp;
            finishParser(argc, argv, options);
            return outcome;
        }
        // Options without an argument leave the pointer null, which must not reach the std::string
        // constructor.
        std::string argument = JqGetOpt_optarg != nullptr ? JqGetOpt_optarg : "";
        if (std::optional<ReadError> failure = reader.apply(value, argument)) {
            outcome.kind = CommandLineOutcome::Kind::Error;
            outcome.errorText = program + failure->text;
            finishParser(argc, argv, options);
            return outcome;
        }
    }
    // The parser has moved the words that are not options behind the options, and its index now
    // points at the first of them. For "prog a.elf -q b.elf" argv has become "prog -q a.elf b.elf"
    // and the index is 2, so a.elf and b.elf are taken in their original order.
    for (int i = JqGetOpt_optind; i < argc; ++i) {
        outcome.requests.plainArguments.emplace_back(argv[i]);
    }
    return outcome;
}

}  // namespace dov::runtime
