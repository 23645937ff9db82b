/*
 * Turns the exported functions into calls on the process's one engine. Nearly every body is a
 * lambda run through runtime::guardExported under the function's own name, and it fetches the
 * engine inside that guard. Most then forward their arguments unchanged; the others convert units
 * or parameter text, check a name, or cope with a missing scheduler, Kova instance or report
 * handler. Little state is kept here: the simulated-time limit sits in the SimLimit singleton and
 * one flag remembers a deprecation warning.
 */
#include "Framework/Runtime/ExportedApi.h"

#include <atomic>
#include <sstream>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Runtime/ApiGuard.h"
#include "Framework/Runtime/ApiVersion.h"
#include "Framework/Runtime/EngineSettings.h"
#include "Framework/Runtime/HostReporting.h"
#include "Framework/Runtime/Initialize.h"
#include "Framework/Runtime/ParameterListing.h"
#include "Framework/Runtime/SimLimit.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/scheduler/SchedulerInterfaceForComponents.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "support/process/TimeConversion.h"

namespace dov {
namespace {

// Looked up on each call and not cached, so every function that uses it also gets the check that
// dov_initialize has run. Some functions call it for that check alone and ignore the result.
SimulationEngine& engine() {
    return SimulationEngine::getSimulationEngine();
}

// Fetches the parameter as text, then converts it to the type of value. False therefore has two
// causes, a name the engine does not answer for or a text that does not convert; in the first case
// value is left untouched.
template <class T>
bool readParameter(const std::string& name, T& value) {
    std::string text;
    if (!engine().getParameter(name, text)) {
        return false;
    }
    return runtime::convertParameterText(text, value);
}

// The text goes through "%s", so a percent sign in it is not taken for a format directive. Without
// a report handler the warning is dropped. __FILE__ and __LINE__ name this helper, so only the
// text tells which function was called.
void reportDeprecation(const char* text) {
    if (dov_report_handler_if* reports = runtime::currentReportHandler()) {
        reports->report_warning(DOV_ID_CV_DEPRECATION, __FILE__, __LINE__, "%s", text);
    }
}

}  // namespace

// These members are defined here instead of in the class, so code that creates or copies such an
// object needs their symbols from this library. With a library that has no class of this name, the
// link fails.
dov_api_version_11_27::dov_api_version_11_27() noexcept = default;
dov_api_version_11_27::dov_api_version_11_27(const dov_api_version_11_27&) noexcept = default;
dov_api_version_11_27& dov_api_version_11_27::operator=(const dov_api_version_11_27&) noexcept = default;

// The strings are taken by value and captured by reference, so std::move empties the function's
// own parameter and leaves the host's string alone.
void dov_add_breakpoint(std::string instance, uint64_t address, bool threadIdGiven, uint32_t threadId) {
    return runtime::guardExported("dov_add_breakpoint", [&]() -> void {
        engine().addBreakpoint(std::move(instance), address, threadIdGiven, threadId, std::string());
    });
}

void dov_set_start_pc(std::string instance, uint64_t address) {
    return runtime::guardExported("dov_set_start_pc",
                                  [&]() -> void { engine().addStartPC(std::move(instance), address); });
}

void dov_dump(std::string instance, std::string file, std::string memorySpace, uint64_t address, uint64_t size) {
    return runtime::guardExported("dov_dump", [&]() -> void {
        engine().addDumpRequest(std::move(instance), std::move(file), std::move(memorySpace), address, size);
    });
}

void dov_check_registers(const std::string& file) {
    return runtime::guardExported("dov_check_registers", [&]() -> void { engine().checkRegisters(file); });
}

void dov_list_instances(const std::string& file) {
    return runtime::guardExported("dov_list_instances", [&]() -> void { engine().listInstances(file); });
}

void dov_list_memory(const std::string& file) {
    return runtime::guardExported("dov_list_memory", [&]() -> void { engine().listMemory(file); });
}

void dov_list_registers(const std::string& file) {
    return runtime::guardExported("dov_list_registers", [&]() -> void { engine().listRegisters(file); });
}

void dov_load_application(const std::string& pattern, const std::string& file) {
    return runtime::guardExported("dov_load_application", [&]() -> void { engine().loadApplication(pattern, file); });
}

void dov_load_application_all(const std::string& file) {
    return runtime::guardExported("dov_load_application_all", [&]() -> void { engine().loadApplicationAll(file); });
}

void dov_load_data(const std::string& pattern, const std::string& file, const std::string& location) {
    return runtime::guardExported("dov_load_data", [&]() -> void { engine().loadData(pattern, file, location); });
}

void dov_load_data_all(const std::string& file, const std::string& location) {
    return runtime::guardExported("dov_load_data_all", [&]() -> void { engine().loadDataAll(file, location); });
}

void dov_cpulimit(double seconds) {
    return runtime::guardExported("dov_cpulimit", [&]() -> void { engine().setCpuLimit(seconds); });
}

void dov_timelimit(double seconds) {
    return runtime::guardExported("dov_timelimit", [&]() -> void { engine().setTimeLimit(seconds); });
}

void dov_cyclelimit(uint64_t cycles) {
    return runtime::guardExported("dov_cyclelimit", [&]() -> void { engine().setCycleLimit(cycles); });
}

// Unlike the limits above, this one is not kept by the engine. SimLimit is given what it needs at
// this moment: the scheduler, which can be null, the simulation control, and the report handler
// that is current now.
void dov_simlimit(double seconds) {
    return runtime::guardExported("dov_simlimit", [&]() -> void {
        SimulationEngine& simulation = engine();
        SimLimit::instance().arm(seconds, simulation.scheduler(), &simulation.simControl(),
                                 runtime::currentReportHandler());
    });
}

uint64_t dov_get_error_count() {
    return runtime::guardExported("dov_get_error_count", [&]() -> uint64_t { return engine().getErrorCount(); });
}

std::vector<dov_exitcode_entry> dov_get_exitcode_list() {
    return runtime::guardExported("dov_get_exitcode_list",
                                  [&]() -> std::vector<dov_exitcode_entry> { return engine().getExitCodeList(); });
}

void dov_register_synchronous_thread(uint32_t threadId) {
    return runtime::guardExported("dov_register_synchronous_thread",
                                  [&]() -> void { engine().registerSynchronousThread(threadId); });
}

// Can only switch the mode on; the exported function takes no argument to switch it off.
void dov_set_single_evs() {
    return runtime::guardExported("dov_set_single_evs", [&]() -> void { engine().setSingleSubsystem(true); });
}

// The name becomes part of a plug-in specification, so its characters are checked first. The
// search set is built with the explicit length 3 because the constructor without a length stops at
// the NUL and would look for '|' and ';' only.
void dov_set_cpi_file(const std::string& file) {
    return runtime::guardExported("dov_set_cpi_file", [&]() -> void {
        // Called for its initialisation check alone, so that a call made too early ends there and
        // not with a complaint about the file name.
        engine();
        // '|' ends a value and ';' starts another entry of the plug-in list, which has no escape.
        if (file.find_first_of(std::string("|;\0", 3)) != std::string::npos) {
            if (dov_report_handler_if* reports = runtime::currentReportHandler()) {
                // "%s" prints up to the first NUL, so a name made of a, NUL and b appears as 'a'
                // in the message.
                reports->report_error(DOV_ID_LOAD_PLUGINS, __FILE__, __LINE__, "'%s': invalid CPI file name",
                                      file.c_str());
            }
            // A refused name leaves the plug-in list as it was, whether or not a handler was there
            // to take the error.
            return;
        }
        // For the file cpi.txt the specification is
        // "|cpi_file=cpi.txt|CPIPerClass=<<internal><CPIPerClass>>"; the name stands between two
        // '|', which is why it may not hold one itself.
        dov_load_plugin("|cpi_file=" + file + "|CPIPerClass=<<internal><CPIPerClass>>");
    });
}

void dov_print_statistics(bool on) {
    return runtime::guardExported("dov_print_statistics", [&]() -> void { engine().setPrintStatistics(on); });
}

void dov_set_kova_server_port_range(uint16_t minimum, uint16_t maximum) {
    return runtime::guardExported("dov_set_kova_server_port_range",
                                  [&]() -> void { engine().setKovaServerPortRange(minimum, maximum); });
}

uint16_t dov_get_kova_server_port() {
    return runtime::guardExported("dov_get_kova_server_port",
                                  [&]() -> uint16_t { return engine().getKovaServerPort(); });
}

// Here the empty text means stop, so it never reaches startKovaServer from this overload.
void dov_enable_kova_server(const std::string& specification) {
    return runtime::guardExported("dov_enable_kova_server", [&]() -> void {
        SimulationEngine& simulation = engine();
        if (specification.empty()) {
            runtime::stopKovaServer(simulation);
        } else {
            simulation.startKovaServer(specification);
        }
    });
}

// Starting passes an empty specification directly to the engine. It can't go through the text
// overload, which would take the same empty text as a request to stop.
void dov_enable_kova_server(bool on) {
    return runtime::guardExported("dov_enable_kova_server", [&]() -> void {
        SimulationEngine& simulation = engine();
        if (on) {
            simulation.startKovaServer(std::string());
        } else {
            runtime::stopKovaServer(simulation);
        }
    });
}

void dov_enable_kova_log(uint32_t level) {
    return runtime::guardExported("dov_enable_kova_log", [&]() -> void { runtime::enableKovaLog(engine(), level); });
}

// kova() can be null, so it is tested before global() is called on it. The lambda's declared
// result type gives both branches the interface pointer type.
kova::r0main::KovaConnectionInterface* dov_get_kova_connection_interface() {
    return runtime::guardExported("dov_get_kova_connection_interface", [&]() -> kova::r0main::KovaConnectionInterface* {
        EngineKova* kova = engine().kova();
        return kova != nullptr ? &kova->global() : nullptr;
    });
}

void dov_start_vepu_server(bool startServer, bool runAtOnce, bool allowDebugPlugin) {
    return runtime::guardExported("dov_start_vepu_server", [&]() -> void {
        runtime::enableDebug(engine(), startServer, runAtOnce, allowDebugPlugin);
    });
}

void dov_enable_vepu_log(bool on) {
    return runtime::guardExported("dov_enable_vepu_log", [&]() -> void { runtime::enableLogging(engine(), on); });
}

void dov_print_port_number(bool on) {
    return runtime::guardExported("dov_print_port_number", [&]() -> void { runtime::printPortNumber(engine(), on); });
}

nubix::RQInterface* dov_get_global_interface() {
    return runtime::guardExported("dov_get_global_interface",
                                  [&]() -> nubix::RQInterface* { return engine().context().getGlobalInterface(); });
}

void dov_register_vepu_target(nubix::VEPUTargetInfo_t* info, nubix::RQInterface* iface) {
    return runtime::guardExported("dov_register_vepu_target", [&]() -> void {
        // The engine is fetched before the null test, so a call made before initialisation ends
        // the process even when the record is null. The interface pointer is passed on without a
        // test.
        SimulationEngine& simulation = engine();
        if (info == nullptr) {
            return;
        }
        // A target of the host's own: the loaders and parameter requests find it among the model-side targets, and
        // the host reads its id and system name in its own record.
        simulation.debugLayer().targetManager().registerModelTarget(*info, iface);
    });
}

void dov_unregister_vepu_target(const std::string& instanceName) {
    return runtime::guardExported("dov_unregister_vepu_target", [&]() -> void {
        engine().debugLayer().targetManager().unregisterTarget(instanceName);
    });
}

void dov_load_trace_plugin(const std::string& specification) {
    return runtime::guardExported("dov_load_trace_plugin", [&]() -> void {
        engine();
        // exchange sets the flag and returns its old value in one step: the first call gets false
        // and warns, later ones get true, and two threads can't both be first. The flag is set
        // even when no report handler is there to receive the warning.
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true)) {
            reportDeprecation("dov_load_trace_plugin() is deprecated. Use dov_load_plugin() instead.");
        }
        dov_load_plugin(specification);
    });
}

hx::v1_scheduler::SchedulerInterfaceForComponents* dov_get_curr_scheduler_mapping() {
    return runtime::guardExported(
        "dov_get_curr_scheduler_mapping",
        [&]() -> hx::v1_scheduler::SchedulerInterfaceForComponents* { return engine().scheduler(); });
}

// Converting seconds to ticks needs the scheduler, so without one the call does nothing and
// reports nothing. The tick overload below skips the conversion. A plain int argument matches both
// equally well and does not compile; write 5.0 for seconds or pass a uint64_t for ticks.
void dov_set_min_sync_latency(double seconds) {
    return runtime::guardExported("dov_set_min_sync_latency", [&]() -> void {
        hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = engine().scheduler();
        if (scheduler != nullptr) {
            scheduler->setMinSyncLatency(hx::secondsToTicks(seconds, scheduler));
        }
    });
}

void dov_set_min_sync_latency(uint64_t ticks) {
    return runtime::guardExported("dov_set_min_sync_latency", [&]() -> void {
        if (hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = engine().scheduler()) {
            scheduler->setMinSyncLatency(ticks);
        }
    });
}

// Reads the latency in ticks and converts it with the same scheduler. 0.0 can mean a latency of
// zero or no scheduler; dov_get_curr_scheduler_mapping tells the two apart.
double dov_get_min_sync_latency() {
    return runtime::guardExported("dov_get_min_sync_latency", [&]() -> double {
        hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = engine().scheduler();
        return scheduler != nullptr ? hx::ticksToSeconds(scheduler->getMinSyncLatency(nullptr), scheduler) : 0.0;
    });
}

// Overloads can't differ in their result type alone, so the unnamed tag pointer exists to select
// the tick form. It is never read, and null will do.
uint64_t dov_get_min_sync_latency(hx::v1_scheduler::Tag<uint64_t>*) {
    return runtime::guardExported("dov_get_min_sync_latency", [&]() -> uint64_t {
        hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = engine().scheduler();
        return scheduler != nullptr ? scheduler->getMinSyncLatency(nullptr) : 0;
    });
}

// The deprecation is reported before the scheduler is tested, so the host sees it even when there
// is no scheduler and nothing is requested.
void dov_sync(double seconds) {
    return runtime::guardExported("dov_sync", [&]() -> void {
        hx::v1_scheduler::SchedulerInterfaceForComponents* scheduler = engine().scheduler();
        reportDeprecation("dov::dov_sync(): deprecated, use sc_core::sc_prim_channel::async_request_update() instead.");
        if (scheduler != nullptr) {
            scheduler->requestSync(hx::secondsToTicks(seconds, scheduler));
        }
    });
}

std::map<std::string, std::string> dov_get_parameter_infos() {
    return runtime::guardExported("dov_get_parameter_infos", [&]() -> std::map<std::string, std::string> {
        std::map<std::string, std::string> descriptions;
        for (const nubix::VEPUParameterInfo_t& info : engine().getVepuParameterInfos()) {
            // emplace leaves an existing entry alone. If core.clock comes first with "A" and again
            // with "B", the map keeps "A"; assigning through operator[] would keep "B".
            descriptions.emplace(info.name, info.description);
        }
        return descriptions;
    });
}

// Returns the records as the engine lists them, with the fields that the map form above leaves out
// and without merging equal names.
std::vector<nubix::VEPUParameterInfo_t> dov_get_vepu_parameter_infos() {
    return runtime::guardExported("dov_get_vepu_parameter_infos", [&]() -> std::vector<nubix::VEPUParameterInfo_t> {
        return engine().getVepuParameterInfos();
    });
}

std::vector<nubix::VEPUParameterInfo_t> dov_query_vepu_parameter_infos(
    std::ostream& out, const std::map<std::string, std::string>& values) {
    SimulationEngine& simulation = engine();
    std::vector<nubix::VEPUParameterInfo_t> infos;
    // The engine's query takes a map it may change, so it works on a copy and the host's values
    // stay as they were.
    std::map<std::string, std::string> query = values;
    simulation.queryVepuParameterInfos(infos, query, out);
    return infos;
}

bool dov_set_parameter(const std::string& name, const std::string& value) {
    return runtime::guardExported("dov_set_parameter", [&]() -> bool { return engine().setParameter(name, value); });
}

void dov_load_params_file(const std::string& file) {
    return runtime::guardExported("dov_load_params_file", [&]() -> void { engine().loadParamsFile(file); });
}

std::map<std::string, std::string> dov_get_parameter_list() {
    return runtime::guardExported("dov_get_parameter_list",
                                  [&]() -> std::map<std::string, std::string> { return engine().getParameterList(); });
}

// The text form needs no conversion and gives the engine's answer directly; the overloads below go
// through readParameter.
bool dov_get_parameter(const std::string& name, std::string& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return engine().getParameter(name, value); });
}
// The overloads follow the built-in integer types, not the fixed-width names. A non-const
// reference binds only to its exact type, so each of these types needs its own overload; uint64_t
// then works whether the platform defines it as unsigned long or as unsigned long long.
bool dov_get_parameter(const std::string& name, short& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, unsigned short& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, int& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, unsigned int& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, long& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, unsigned long& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, long long& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
bool dov_get_parameter(const std::string& name, unsigned long long& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}
// Which texts count as true or false is decided by runtime::convertParameterText; a text it
// refuses makes the function return false, which must not be mistaken for the parameter's value.
bool dov_get_parameter(const std::string& name, bool& value) {
    return runtime::guardExported("dov_get_parameter", [&]() -> bool { return readParameter(name, value); });
}

}  // namespace dov
