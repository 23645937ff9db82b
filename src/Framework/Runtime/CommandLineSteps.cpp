/*
 * Carries out a command line as a sequence of calls on CommandLineActions. runCommandLine reads
 * the arguments and takes one of three ways: help, error or configuration. All three run the
 * immediate requests first, and only the last goes on to runConfigurationSteps, which works in a
 * fixed order: plug-ins, configuration files, parameters, listings, applications, data, servers,
 * limits. An empty optional means that the run goes on, a number is the exit code. Nothing is
 * rolled back on an early return.
 */
#include "Framework/Runtime/CommandLineSteps.h"

#include <algorithm>
#include <variant>

#include "support/util/GetOpt.h"
#include "support/util/StringUtils.h"

namespace dov::runtime {
namespace {

constexpr const char* kJsonListingFile = "parameter_list.json";

// Joins lambdas into one callable for std::visit. Without the using declaration, a call would be
// ambiguous among the bases.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The file of a plug-in specification: the text after the later of its last '=' and its last '|'.
std::string pluginPath(const std::string& specification) {
    size_t equals = specification.rfind('=');
    size_t bar = specification.rfind('|');
    size_t cut = std::string::npos;
    // npos is the largest size_t, so std::max may only compare positions that were both found;
    // with one missing it would pick npos. For "a=b|c.so" the positions are 1 and 3, the cut is 3
    // and the path "c.so".
    if (equals != std::string::npos && bar != std::string::npos) {
        cut = std::max(equals, bar);
    } else if (equals != std::string::npos) {
        cut = equals;
    } else {
        cut = bar;
    }
    return cut == std::string::npos ? specification : specification.substr(cut + 1);
}

// The leading number of KORRIN_QUIET (signed, C's base prefixes); a text without one counts as 0.
bool quietFromEnvironment(CommandLineActions& actions) {
    std::optional<std::string> value = actions.environment("KORRIN_QUIET");
    // An unset variable gives false before anything is parsed. A set one counts by its number: "0"
    // leaves the flag alone, "0x10" sets it.
    return value && hx::parseInteger(*value, nullptr, 0) != 0;
}

}  // namespace

// Calls one action per request. The visitor has to accept every alternative of ImmediateRequest,
// so a new one without a matching handler does not compile. A warning's text follows the program
// name directly and must bring its own separator.
void runImmediateRequests(const CommandLineRequests& requests, const std::string& program,
                          CommandLineActions& actions) {
    for (const ImmediateRequest& request : requests.immediate) {
        std::visit(Overloaded{
                       [&](const BreakpointRequest& r) { actions.addBreakpoint(r); },
                       [&](const StartPcRequest& r) { actions.setStartPc(r.instance, r.address); },
                       [&](const DumpRequest& r) { actions.dump(r); },
                       [&](const SetEnvironmentRequest& r) { actions.setEnvironment(r.name, r.value); },
                       [&](const QuietRequest&) { actions.setQuietFlag(); },
                       [&](const SkipValueCheckRequest&) { actions.skipValueCheck(); },
                       [&](const KeepConsoleRequest&) { actions.keepConsole(); },
                       [&](const OptLevelRequest& r) { actions.setOptLevel(r.value, program); },
                       [&](const CodeCacheRequest& r) { actions.setCodeCache(r.value, program); },
                       [&](const KovaPortRangeRequest& r) { actions.setKovaPortRange(r.minimum, r.maximum); },
                       [&](const CpiFileRequest& r) { actions.setCpiFile(r.file); },
                       [&](const WarningRequest& r) { actions.error(program + r.text); },
                   },
                   request);
    }
}

std::optional<int> runConfigurationSteps(const CommandLineRequests& requests, const std::string& program,
                                         CommandLineActions& actions) {
    std::vector<std::string> allApplications = requests.allApplications;
    for (const std::string& argument : requests.plainArguments) {
        if (requests.hasApplicationOption) {
            actions.error(program + ": command line parameter '" + argument +
                          "' is appended to parameters specified by option --application\n");
        }
        allApplications.push_back(argument);
    }

    for (const std::string& specification : requests.plugins) {
        std::string path = pluginPath(specification);
        // A path with this marker skips the file test. Each plug-in is tested just before its own
        // load, so a missing second one returns 1 with the first already loaded.
        if (path.find("<<internal><") == std::string::npos && !actions.opensForReading(path)) {
            actions.error(program + ": '" + specification + "': plug-in not found with path: " + path + "\n");
            return 1;
        }
        actions.loadPlugin(specification);
    }
    for (const std::string& file : requests.configFiles) {
        actions.loadParamsFile(file);
    }
    // Runs after the plug-ins and configuration files, so that values from the command line are
    // set last. The first refusal returns 1 and leaves later assignments untried.
    for (const ParameterAssignment& assignment : requests.parameters) {
        if (!actions.setParameter(assignment.name, assignment.value)) {
            actions.error("--parameter: parameter " + assignment.name + " not set\n");
            return 1;
        }
    }
    actions.refreshTargetInfos();

    // Both parameter listings return before any application file is looked for, so neither needs
    // one. With both requested, only this one is written.
    if (requests.listParams) {
        if (!actions.writeParameterListing(requests.outputFile, false)) {
            actions.error(program + ": --output: cannot open file for writing '" + requests.outputFile + "'\n");
            return 1;
        }
        return 0;
    }
    if (requests.dumpParams) {
        if (!actions.writeParameterListing(kJsonListingFile, true)) {
            actions.error(program + ": --dump-params: cannot open file for writing '" + kJsonListingFile + "'\n");
            return 1;
        }
        return 0;
    }
    if (!requests.fastRamFile.empty()) {
        actions.enableFastRam(requests.fastRamFile);
    }
    // Reached only when no parameter listing has returned. The variable can only add quietness: a
    // 0 does not undo a quiet request from the command line.
    if (quietFromEnvironment(actions)) {
        actions.setQuietFlag();
    }
    if (actions.isQuiet()) {
        actions.setEngineQuiet();
    }
    if (requests.listInstances) {
        actions.listInstances(requests.outputFile);
    }
    if (requests.checkRegs) {
        actions.checkRegisters(requests.outputFile);
    } else if (requests.listRegs) {
        actions.listRegisters(requests.outputFile);
    }
    if (requests.listMemory) {
        actions.listMemory(requests.outputFile);
    }

    // Files for a named instance load before those for all instances, first applications, then
    // data. A missing file returns 1 with the earlier ones already loaded.
    for (const InstanceFile& application : requests.instanceApplications) {
        if (!actions.opensForReading(application.file)) {
            actions.error(program + ": '" + application.file + "': application file not found\n");
            return 1;
        }
        actions.loadApplication(application.instance, application.file);
    }
    for (const std::string& file : allApplications) {
        if (!actions.opensForReading(file)) {
            actions.error(program + ": '" + file + "': application file not found\n");
            return 1;
        }
        actions.loadApplicationAll(file);
    }
    for (const DataLoad& data : requests.instanceData) {
        if (!actions.opensForReading(data.file)) {
            actions.error(program + ": '" + data.file + "': data file not found\n");
            return 1;
        }
        actions.loadData(data.instance, data.file, data.location);
    }
    for (const DataLoad& data : requests.allData) {
        if (!actions.opensForReading(data.file)) {
            actions.error(program + ": '" + data.file + "': data file not found\n");
            return 1;
        }
        actions.loadDataAll(data.file, data.location);
    }

    // A local copy, because the VEPU server cancels the option and the simulated time limit below
    // has to see the cancelled value.
    bool allowDebugPlugin = requests.allowDebugPlugin;
    if (allowDebugPlugin && requests.vepuServer) {
        actions.error(program +
                      ": command line option --allow-debug-plugin ignored because --vepu-server option specified\n");
        allowDebugPlugin = false;
    }
    actions.startVepuServer(requests.vepuServer, requests.run, allowDebugPlugin);
    actions.enableVepuLog(requests.vepuLog);
    actions.printPortNumber(requests.printPortNumber);
    // --kova-connect replaces the server flag: the overload taking text is called, and
    // --kova-server then only causes the notice.
    if (!requests.hasKovaConnect) {
        actions.enableKovaServer(requests.kovaServer);
    } else {
        if (requests.kovaServer) {
            actions.error(program +
                          ": command line options --kova-server, --kova-allow-remote, --kova-port and "
                          "--kova-port-range are ignored when using --kova-connect. Please use \"--kova-connect "
                          "tcpserver,allowRemote,port=X,endport=Y\" to set these connection parameters.\n");
        }
        actions.enableKovaServer(requests.kovaConnect);
    }
    actions.enableKovaLog(requests.kovaLogLevel);
    if (requests.printPortNumber && !requests.vepuServer && !requests.kovaServer) {
        actions.error(program +
                      ": command line option --print-port-number ignored because no --vepu-server or --kova-server "
                      "option specified\n");
    }
    actions.setShutdownOnRelease(requests.shutdownOnRelease);

    double cpuLimit = requests.cpuLimit;
    // Equal limits are both kept, and a wall-clock limit of 0 switches the comparison off. With
    // --timelimit 10 and --cpulimit 20, the call below gets -1 and 10.
    if (requests.timeLimit > 0 && requests.timeLimit < cpuLimit) {
        actions.error(program + ": command line option --cpulimit is ignored because it is greater than --timelimit\n");
        cpuLimit = -1;
    }
    actions.setCpuAndWallClockLimits(cpuLimit, requests.timeLimit);

    double simLimit = requests.simLimit;
    // Either server flag rules out both limits. With --vepu-server, a cycle limit of 1000 and a
    // simulated limit of 0.5, two notices are written and neither limit is set.
    if (!requests.vepuServer && !requests.kovaServer) {
        if (requests.cycleLimit != 0) {
            actions.setCycleLimit(requests.cycleLimit);
        }
    } else {
        const std::string server = requests.vepuServer ? "--vepu-server" : "--kova-server";
        if (requests.cycleLimit != 0) {
            actions.error(program + ": command line option --cyclelimit ignored because " + server +
                          " option specified\n");
        }
        if (simLimit != 0) {
            actions.error(program + ": command line option --simlimit ignored because " + server +
                          " option specified\n");
            // Clearing the copy keeps the test below from reporting the option a second time or
            // setting the limit.
            simLimit = 0;
        }
    }
    // A nonzero limit gets here only without a server flag. A negative one is reported when the
    // debug plug-in is allowed and otherwise dropped without a call.
    if (allowDebugPlugin && simLimit != 0) {
        actions.error(program +
                      ": command line option --simlimit ignored because --allow-debug-plugin option specified\n");
    } else if (simLimit > 0) {
        actions.setSimulatedTimeLimit(simLimit);
    }
    actions.printStatistics(requests.stat);
    return std::nullopt;
}

std::optional<int> runCommandLine(int argc, char** argv, const char* trailer, bool withConsoleHandler,
                                  bool withSubsystems, CommandLineActions& actions, bool& tracePluginWarned) {
    if (argc < 0 || argv == nullptr) {
        actions.error("\nFatal: dov_parse_and_configure(): invalid arguments\n");
        return 1;
    }
    std::string program = programNameOf(argc, argv);
    // Has to live as long as the reader and printHelp use it, because both get its raw data
    // pointer.
    std::vector<JqGetOpt_option> options = buildOptionList(withSubsystems);
    CommandLineOutcome outcome =
        readCommandLine(argc, argv, options.data(), tracePluginWarned,
                        [&](const std::string& path) { return actions.opensForReading(path); });
    switch (outcome.kind) {
    case CommandLineOutcome::Kind::Help:
        // The options before the help have their effects first; one of them may end the process itself.
        runImmediateRequests(outcome.requests, program, actions);
        printHelp(program, options.data(), helpTrailer(trailer, withConsoleHandler), outcome.expertHelp);
        return 0;
    case CommandLineOutcome::Kind::Error:
        runImmediateRequests(outcome.requests, program, actions);
        if (outcome.keepConsole) {
            actions.keepConsole();
        }
        actions.error(outcome.errorText);
        return 1;
    // Only this outcome leaves the switch. The other two have returned by then, so the call below
    // never repeats their immediate requests.
    case CommandLineOutcome::Kind::Configure:
        break;
    }
    runImmediateRequests(outcome.requests, program, actions);
    return runConfigurationSteps(outcome.requests, program, actions);
}

}  // namespace dov::runtime
