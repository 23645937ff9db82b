#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Framework/Runtime/CommandLine.h"

// Carrying out a command line that was read: the immediate requests in command-line order, then the fixed order of
// steps that turns the record into configuration. Ends nothing itself: the caller ends the process with the code it
// returns.
namespace dov::runtime {

// The library operations that the steps call. The exported API implements them; tests record them.
class CommandLineActions {
public:
    virtual ~CommandLineActions() = default;

    // A line for standard error, written as it stands.
    virtual void error(const std::string& text) = 0;
    virtual bool opensForReading(const std::string& path) = 0;
    // The value of an environment variable, when it is set.
    virtual std::optional<std::string> environment(const char* name) = 0;

    virtual void addBreakpoint(const BreakpointRequest& request) = 0;
    virtual void setStartPc(const std::string& instance, uint64_t address) = 0;
    virtual void dump(const DumpRequest& request) = 0;
    virtual void setEnvironment(const std::string& name, const std::string& value) = 0;
    virtual void setQuietFlag() = 0;
    virtual void skipValueCheck() = 0;
    virtual void keepConsole() = 0;
    virtual void setOptLevel(const std::string& value, const std::string& context) = 0;
    virtual void setCodeCache(const std::string& value, const std::string& context) = 0;
    virtual void setKovaPortRange(uint16_t minimum, uint16_t maximum) = 0;
    virtual void setCpiFile(const std::string& file) = 0;

    virtual void loadPlugin(const std::string& specification) = 0;
    virtual void loadParamsFile(const std::string& file) = 0;
    virtual bool setParameter(const std::string& name, const std::string& value) = 0;
    virtual void refreshTargetInfos() = 0;
    // Writes the text (json false) or JSON listing to the file, or to standard output for an empty name. False when
    // the file cannot be opened, written or closed.
    virtual bool writeParameterListing(const std::string& file, bool json) = 0;
    virtual void enableFastRam(const std::string& file) = 0;
    virtual bool isQuiet() = 0;
    virtual void setEngineQuiet() = 0;
    virtual void listInstances(const std::string& file) = 0;
    virtual void checkRegisters(const std::string& file) = 0;
    virtual void listRegisters(const std::string& file) = 0;
    virtual void listMemory(const std::string& file) = 0;
    virtual void loadApplication(const std::string& instance, const std::string& file) = 0;
    virtual void loadApplicationAll(const std::string& file) = 0;
    virtual void loadData(const std::string& instance, const std::string& file, const std::string& location) = 0;
    virtual void loadDataAll(const std::string& file, const std::string& location) = 0;
    virtual void startVepuServer(bool start, bool runAtOnce, bool allowDebugPlugin) = 0;
    virtual void enableVepuLog(bool enable) = 0;
    virtual void printPortNumber(bool print) = 0;
    virtual void enableKovaServer(bool enable) = 0;
    virtual void enableKovaServer(const std::string& specification) = 0;
    virtual void enableKovaLog(int level) = 0;
    virtual void setShutdownOnRelease(bool enable) = 0;
    virtual void setCpuAndWallClockLimits(double cpuSeconds, double wallClockSeconds) = 0;
    virtual void setCycleLimit(uint64_t cycles) = 0;
    virtual void setSimulatedTimeLimit(double seconds) = 0;
    virtual void printStatistics(bool enable) = 0;
};

// Carries out the immediate requests in order.
void runImmediateRequests(const CommandLineRequests& requests, const std::string& program, CommandLineActions& actions);

// Carries out the steps after reading. Returns the exit code when the process is to end (0 after a listing, 1 after
// an error, whose message was written), nothing when the run goes on.
std::optional<int> runConfigurationSteps(const CommandLineRequests& requests, const std::string& program,
                                         CommandLineActions& actions);

// Reads and carries out a whole command line: the help (printed to standard output) or an error, each after the
// immediate requests that came before it, or the configuration. withSubsystems offers the options that need a
// subsystem. Returns the exit code when the process is to end.
std::optional<int> runCommandLine(int argc, char** argv, const char* trailer, bool withConsoleHandler,
                                  bool withSubsystems, CommandLineActions& actions, bool& tracePluginWarned);

}  // namespace dov::runtime
