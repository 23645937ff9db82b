#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interfaces/Export.h"
#include "interfaces/host/ExitCodeEntry.h"

// The exported functions through which a host configures and queries the simulation. Each one reaches the
// process's engine; called before dov_initialize, each ends the process with the not-initialised text.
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

DOV_API uint64_t dov_get_error_count();
DOV_API std::vector<dov_exitcode_entry> dov_get_exitcode_list();
DOV_API void dov_register_synchronous_thread(uint32_t threadId);
DOV_API void dov_set_single_evs();
// Adds the built-in cycles-per-instruction plug-in with the file. A name holding '|', ';' or a NUL byte, which
// the plug-in list cannot carry, is refused with an error.
DOV_API void dov_set_cpi_file(const std::string& file);
DOV_API void dov_print_statistics(bool on);

DOV_API void dov_set_kova_server_port_range(uint16_t minimum, uint16_t maximum);
DOV_API uint16_t dov_get_kova_server_port();

DOV_API bool dov_set_parameter(const std::string& name, const std::string& value);
DOV_API void dov_load_params_file(const std::string& file);
DOV_API std::map<std::string, std::string> dov_get_parameter_list();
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
