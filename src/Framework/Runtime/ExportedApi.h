#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/host/ExitCodeEntry.h"

namespace nubix {
class RQInterface;
struct VEPUParameterInfo_t;
struct VEPUTargetInfo_t;
}  // namespace nubix

namespace kova::r0main {
class KovaConnectionInterface;
}

namespace hx::v1_scheduler {
class SchedulerInterfaceForComponents;
template <class Ticks>
class Tag;
}  // namespace hx::v1_scheduler

// The exported functions through which a host configures and queries the simulation. Each one reaches the
// process's engine; called before dov_initialize, each prints "Fatal: simulation not properly initialized: did you
// forget to call dov_initialize()?" on standard error and ends the process with status 1.
//
// Thread: the thread that called dov_initialize, or the simulation thread. The functions read and change the
// engine's configuration directly, without the queue that debugger threads go through, so a host that calls them
// from a thread of its own serialises those calls with the simulation itself.
//
// Ownership: texts, records and containers are copied in both directions. Returned interface pointers are borrowed
// from the engine, which lives until the process ends.
//
// Failure: problems are reported through the host's report handler; a function with a result also answers false,
// 0, null or an empty container. The parameter operations load the plug-ins first, so that their parameters exist.
namespace dov {

DOV_API void dov_add_breakpoint(std::string instance, uint64_t address, bool threadIdGiven, uint32_t threadId);
DOV_API void dov_set_start_pc(std::string instance, uint64_t address);
DOV_API void dov_dump(std::string instance, std::string file, std::string memorySpace, uint64_t address, uint64_t size);
DOV_API void dov_check_registers(const std::string& file);
DOV_API void dov_list_instances(const std::string& file);
DOV_API void dov_list_memory(const std::string& file);
DOV_API void dov_list_registers(const std::string& file);

DOV_API void dov_load_application(const std::string& pattern, const std::string& file);
DOV_API void dov_load_application_all(const std::string& file);
DOV_API void dov_load_data(const std::string& pattern, const std::string& file, const std::string& location);
DOV_API void dov_load_data_all(const std::string& file, const std::string& location);

DOV_API void dov_cpulimit(double seconds);
DOV_API void dov_timelimit(double seconds);
DOV_API void dov_cyclelimit(uint64_t cycles);
// Stops the simulation after that many simulated seconds; set once per process, not positive does nothing.
DOV_API void dov_simlimit(double seconds);

// The errors of the run. The count only grows and stays readable after the run, so that a host can end with status
// 1 when it is not 0. It counts exactly:
// - each error and fatal error that a subsystem's component sends through its control port, or a Kova client as a
//   log message;
// - a CPU-time or wall-clock limit that ended the run;
// - a Kova server that was asked for and did not start ("Starting Kova TCP server failed"); the run goes on, without
//   waiting for a debugger;
// - a plug-in registration that failed ("register plug-ins failed"), also that of the VEPU server; the run stops;
// - a cycle-limited step that the processor refused while no debugger was enabled; the run stops;
// - each listing and each memory dump that could not be written.
// Warnings, other reports made to the host's report handler directly, and the errors that end the process at once
// are not counted.
DOV_API uint64_t dov_get_error_count();
DOV_API std::vector<dov_exitcode_entry> dov_get_exitcode_list();
DOV_API void dov_register_synchronous_thread(uint32_t threadId);
DOV_API void dov_set_single_evs();
// Adds the built-in cycles-per-instruction plug-in with the file. A name holding '|', ';' or a NUL byte, which
// the plug-in list cannot carry, is refused with an error.
DOV_API void dov_set_cpi_file(const std::string& file);
DOV_API void dov_print_statistics(bool on);

DOV_API void dov_set_kova_server_port_range(uint16_t minimum, uint16_t maximum);
// The port of the last Kova server started (kept after it stops); 0 when none was.
DOV_API uint16_t dov_get_kova_server_port();
// Starts the Kova server with a connection specification; the empty text stops it.
DOV_API void dov_enable_kova_server(const std::string& specification);
// true starts the Kova server on the first free port of the configured range; false stops it.
DOV_API void dov_enable_kova_server(bool on);
// A literal would otherwise pick the bool form: text goes to the specification form, null counting as empty.
inline void dov_enable_kova_server(const char* specification) {
    dov_enable_kova_server(std::string(specification != nullptr ? specification : ""));
}
DOV_API void dov_enable_kova_log(uint32_t level);
// The connection face of the process's Kova global instance; null when the engine has no Kova instance.
DOV_API kova::r0main::KovaConnectionInterface* dov_get_kova_connection_interface();

// Requests the VEPU debug server (and whether the simulation runs at once, and whether a debug plug-in may attach).
DOV_API void dov_start_vepu_server(bool startServer, bool runAtOnce, bool allowDebugPlugin);
// Switches the logging of debugger calls.
DOV_API void dov_enable_vepu_log(bool on);
// Has the debug servers print their port numbers when they start.
DOV_API void dov_print_port_number(bool on);

// The global interface registry of the simulation.
DOV_API nubix::RQInterface* dov_get_global_interface();
// Registers a debug target of the host's own; a null record does nothing. The record and the interface are
// borrowed: the engine writes the target's id and system name into the record (and renumbers the id at the end of
// elaboration), and both must live until dov_unregister_vepu_target with the record's instance name. A record whose
// instance name is registered already is refused with a warning and not kept.
DOV_API void dov_register_vepu_target(nubix::VEPUTargetInfo_t* info, nubix::RQInterface* iface);
DOV_API void dov_unregister_vepu_target(const std::string& instanceName);
// Deprecated (warns on the first call of the process): as dov_load_plugin.
DOV_API void dov_load_trace_plugin(const std::string& specification);

// The host's scheduler, as the engine obtained it from the simulation control; null without one.
DOV_API hx::v1_scheduler::SchedulerInterfaceForComponents* dov_get_curr_scheduler_mapping();
DOV_API void dov_set_min_sync_latency(double seconds);
DOV_API void dov_set_min_sync_latency(uint64_t ticks);
DOV_API double dov_get_min_sync_latency();
// The latency in ticks. The scheduler is asked without a tag, whatever tag is passed.
DOV_API uint64_t dov_get_min_sync_latency(hx::v1_scheduler::Tag<uint64_t>* tag);
// Deprecated (warns on every call): asks the scheduler to synchronise after that many seconds.
DOV_API void dov_sync(double seconds);

DOV_API bool dov_set_parameter(const std::string& name, const std::string& value);
DOV_API void dov_load_params_file(const std::string& file);
DOV_API std::map<std::string, std::string> dov_get_parameter_list();
// Parameter name to description, over every parameter; of two descriptions of one name the first.
DOV_API std::map<std::string, std::string> dov_get_parameter_infos();
DOV_API std::vector<nubix::VEPUParameterInfo_t> dov_get_vepu_parameter_infos();
// The descriptions for the parameters of values, the problems found written to out.
DOV_API std::vector<nubix::VEPUParameterInfo_t> dov_query_vepu_parameter_infos(
    std::ostream& out, const std::map<std::string, std::string>& values);
DOV_API bool dov_get_parameter(const std::string& name, std::string& value);
DOV_API bool dov_get_parameter(const std::string& name, short& value);
DOV_API bool dov_get_parameter(const std::string& name, unsigned short& value);
DOV_API bool dov_get_parameter(const std::string& name, int& value);
DOV_API bool dov_get_parameter(const std::string& name, unsigned int& value);
DOV_API bool dov_get_parameter(const std::string& name, long& value);
DOV_API bool dov_get_parameter(const std::string& name, unsigned long& value);
DOV_API bool dov_get_parameter(const std::string& name, long long& value);
DOV_API bool dov_get_parameter(const std::string& name, unsigned long long& value);
DOV_API bool dov_get_parameter(const std::string& name, bool& value);

}  // namespace dov
