#include "Framework/Runtime/ModuleBase.h"

#include <algorithm>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Runtime/EngineBinding.h"
#include "Framework/Runtime/ExportedVirtualSubsystem.h"
#include "Framework/Runtime/HostReporting.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "support/ports/Port.h"

namespace dov {
namespace {

void trace(const char* category, const char* callback, const std::string& name) {
    if (runtime::isTracing()) {
        runtime::currentReportHandler()->report_info_verbose(dov_trace_verbosity, category, __FILE__, __LINE__,
                                                             "%s('%s')", callback, name.c_str());
    }
}

std::string sanitised(const std::string& name) {
    std::string result = name;
    std::replace(result.begin(), result.end(), ':', '_');
    if (result != name) {
        dov_get_curr_report_handler()->report_warning(DOV_ID_ILLEGAL_CHARACTERS, __FILE__, __LINE__,
                                                      "'%s' substituted by '%s'", name.c_str(), result.c_str());
    }
    return result;
}

}  // namespace

dov_module_base::dov_module_base(const std::string& name) : m_name(sanitised(name)) {}

dov_module_base::~dov_module_base() = default;

void dov_module_base::before_end_of_elaboration() {
    trace("dov_module_base", "before_end_of_elaboration", m_name);
    SimulationEngine::getSimulationEngine().connect(nullptr);
}

void dov_module_base::end_of_elaboration() {
    trace("dov_module_base", "end_of_elaboration", m_name);
    SimulationEngine::getSimulationEngine().init();
}

void dov_module_base::start_of_simulation() {
    trace("dov_module_base", "start_of_simulation", m_name);
    SimulationEngine::getSimulationEngine().reset(nullptr);
}

void dov_module_base::end_of_simulation() {
    trace("dov_module_base", "end_of_simulation", m_name);
    SimulationEngine::getSimulationEngine().end();
}

dov_evs_base::dov_evs_base(const std::string& name, hx::ComponentFactory* factory)
    : dov_module_base(name),
      m_binding(std::make_unique<EngineSubsystemBinding>(SimulationEngine::getSimulationEngine())),
      m_evs(std::make_unique<ExportedVirtualSubsystem>(module_name(), factory, *m_binding)) {}

dov_evs_base::~dov_evs_base() {
    m_evs.reset();
}

void dov_evs_base::before_end_of_elaboration() {
    trace("dov_evs_base", "before_end_of_elaboration", module_name());
    SimulationEngine::getSimulationEngine().connect(m_binding.get());
}

void dov_evs_base::start_of_simulation() {
    trace("dov_evs_base", "start_of_simulation", module_name());
    SimulationEngine::getSimulationEngine().reset(m_binding.get());
}

hx::Port& dov_evs_base::find_hx_port(const std::string& name) {
    hx::ComponentWithPorts* network = m_evs ? m_evs->network() : nullptr;
    return network != nullptr ? *network->findPort(name) : *hx::getNullPort();
}

hx::Port& dov_evs_base::find_hx_port(const std::string& name, uint32_t index) {
    hx::ComponentWithPorts* network = m_evs ? m_evs->network() : nullptr;
    return network != nullptr ? *network->findPort(name, static_cast<int>(index)) : *hx::getNullPort();
}

bool dov_evs_base::publish_master_port(const std::string& name, hx::Port& port) {
    return m_evs && m_evs->publishPeerPort(name, &port);
}

bool dov_evs_base::publish_slave_port(const std::string& name, hx::Port& port) {
    return publish_master_port(name, port);
}

bool dov_evs_base::publish_master_port_index(const std::string& name, hx::Port& port, uint32_t index) {
    return m_evs && m_evs->publishPeerPort(name, &port, static_cast<int>(index));
}

bool dov_evs_base::publish_slave_port_index(const std::string& name, hx::Port& port, uint32_t index) {
    return publish_master_port_index(name, port, index);
}

bool dov_evs_base::get_parameter(const std::string& name, std::string& value) const {
    return m_evs && m_evs->getParameter(name, value);
}

std::string dov_evs_base::get_parameter(const std::string& name) const {
    std::string value;
    return get_parameter(name, value) ? value : std::string();
}

std::map<std::string, std::string> dov_evs_base::get_parameter_list() const {
    return m_evs ? m_evs->getParameterList() : std::map<std::string, std::string>();
}

bool dov_evs_base::set_parameter(const std::string& name, const std::string& value) {
    return m_evs && m_evs->setParameter(name, value, true);
}

void dov_evs_base::load_application(const std::string& pattern, const std::string& file) {
    if (m_evs) {
        m_evs->loadApplication(pattern, file);
    }
}

void dov_evs_base::load_data(const std::string& pattern, const std::string& file, const std::string& location) {
    if (m_evs) {
        m_evs->loadData(pattern, file, location);
    }
}

}  // namespace dov
