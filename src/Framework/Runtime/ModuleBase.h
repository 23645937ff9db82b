#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "interfaces/Export.h"

namespace hx {
class ComponentFactory;
class Port;
}  // namespace hx

namespace dov {

class EngineSubsystemBinding;
class ExportedVirtualSubsystem;

// The base of a host's SystemC module that takes part in the simulation: the module calls these from its own
// elaboration and simulation callbacks, and the engine runs its shared steps once however many modules call.
// Construct after dov_initialize; every call runs on the simulation thread.
class DOV_API dov_module_base {
protected:
    // Every ':' of the name becomes '_', with a warning.
    explicit dov_module_base(const std::string& name);
    ~dov_module_base();
    dov_module_base(const dov_module_base&) = delete;
    dov_module_base& operator=(const dov_module_base&) = delete;

    void before_end_of_elaboration();
    void end_of_elaboration();
    void start_of_simulation();
    void end_of_simulation();

    const std::string& module_name() const { return m_name; }

private:
    std::string m_name;
};

// The base of the module that stands for one exported virtual subsystem: it creates the subsystem from its
// factory, drives it through elaboration and start of simulation, and gives the module its ports, parameters and
// loads. The module calls end_of_elaboration and end_of_simulation of dov_module_base.
class DOV_API dov_evs_base : public dov_module_base {
public:
    // Names relative to the subsystem.
    bool get_parameter(const std::string& name, std::string& value) const;
    std::string get_parameter(const std::string& name) const;
    std::map<std::string, std::string> get_parameter_list() const;
    bool set_parameter(const std::string& name, const std::string& value);
    void load_application(const std::string& pattern, const std::string& file);
    void load_data(const std::string& pattern, const std::string& file, const std::string& location);

protected:
    dov_evs_base(const std::string& name, hx::ComponentFactory* factory);
    virtual ~dov_evs_base();

    void before_end_of_elaboration();
    void start_of_simulation();
    bool early_end_request() const { return false; }

    // A port of the network's top component; the shared null port while no network exists.
    hx::Port& find_hx_port(const std::string& name);
    hx::Port& find_hx_port(const std::string& name, uint32_t index);
    // Publish a port on the subsystem; false when the name is taken.
    bool publish_master_port(const std::string& name, hx::Port& port);
    bool publish_slave_port(const std::string& name, hx::Port& port);
    bool publish_master_port_index(const std::string& name, hx::Port& port, uint32_t index);
    bool publish_slave_port_index(const std::string& name, hx::Port& port, uint32_t index);

private:
    std::unique_ptr<EngineSubsystemBinding> m_binding;
    std::unique_ptr<ExportedVirtualSubsystem> m_evs;
};

}  // namespace dov
