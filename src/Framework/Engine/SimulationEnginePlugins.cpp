// Plug-in loading, instantiation, registration and release of the simulation engine.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "interfaces/plugin/PluginInstance.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "plugins/hosting/TracePluginInstancesManager.h"
#include "plugins/hosting/TracePluginManager.h"
#include "support/plugin/ParameterAdapter.h"
#include "support/util/Environment.h"
#include "support/util/StringUtils.h"
#include "support/util/VEPUParameterValue.h"
#include "trace/HXTraceManager.h"

namespace dov {

namespace {

constexpr const char* kSourceFile = "Framework/Engine/DOVSimulationEngine";
constexpr const char* kVepuServerPlugin = "VEPUServer=<<internal><VEPUIPCRemoteConnection>>";
constexpr const char* kUnpredArchMsgPlugin = "UnpredArchMsg=<<internal><UnpredArchMsg>>";
constexpr const char* kVepuServerInstance = "REMOTE_CONNECTION.VEPUServer";
constexpr const char* kInstPrefetchInstance = "InstPrefetch.InstPrefetch";

bool pluginsVerbose() {
    return hx::isEnVarSet("CV_PLUGINS_VERBOSE") || hx::isEnVarSet("CV_TRACE_PLUGINS_VERBOSE");
}

// The text of a plug-in parameter's default; false for a type that has none.
bool defaultText(const nubix::VEPUParameterInfo_t& info, std::string& text) {
    switch (info.dataType) {
    case nubix::VEPU_PARAM_STRING:
        text = std::string(nubix::fieldText(info.defaultString));
        return true;
    case nubix::VEPU_PARAM_BOOL:
        text = std::to_string(info.defaultValue);
        return true;
    case nubix::VEPU_PARAM_INT:
        // A signed maximum below the signed minimum describes an unsigned range.
        text = info.maxValue < info.minValue ? std::to_string(static_cast<uint64_t>(info.defaultValue))
                                             : std::to_string(info.defaultValue);
        return true;
    default:
        return false;
    }
}

// Loading a Kova plug-in waits for its answers, and the wait runs queued client requests. Until the plug-ins'
// parameters are entered, those of the clients that describe or set instantiation parameters are put off: they
// would see the plug-in manager but not its parameters, and the parameter list would keep that for good.
class InstantiationRequestHold {
public:
    explicit InstantiationRequestHold(EngineKova* kova) : m_kova(kova) {
        if (m_kova != nullptr) {
            m_kova->holdInstantiationRequests();
        }
    }
    ~InstantiationRequestHold() {
        if (m_kova != nullptr) {
            m_kova->releaseInstantiationRequests();
        }
    }
    InstantiationRequestHold(const InstantiationRequestHold&) = delete;
    InstantiationRequestHold& operator=(const InstantiationRequestHold&) = delete;

private:
    EngineKova* m_kova;
};

}  // namespace

void SimulationEngine::loadPlugin(const std::string& name) {
    trace(__LINE__, "loadPlugin('%s')", name.c_str());
    if (m_pluginManager || m_pluginsDeleted) {
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_warning(name.c_str(), kSourceFile, __LINE__, "%s",
                                    "plug-in not loaded: dov_get_parameter() or dov_set_parameter() already called?");
        }
        return;
    }
    std::string value;
    if (hx::getEnVarIfSet("CV_PLUGINS", value)) {
        if (value.empty()) {
            std::fputs("Warning: CV_PLUGINS environment variable set with empty string\n", stderr);
            value = name;
        } else {
            value += ';';
            value += name;
        }
    } else {
        value = name;
    }
    hx::setEnVar("CV_PLUGINS", value.c_str());
    trace(__LINE__, "loadPlugin('%s'): CV_PLUGINS='%s'", name.c_str(), value.c_str());
}

void SimulationEngine::loadPlugins() {
    // After teardown a parameter access must not bring the plug-ins back.
    if (m_pluginManager || m_pluginsDeleted) {
        return;
    }
    loadPlugin(kVepuServerPlugin);
    loadPlugin(kUnpredArchMsgPlugin);
    if (tracing()) {
        std::string plugins;
        std::string tracePlugins;
        hx::getEnVarIfSet("CV_PLUGINS", plugins);
        hx::getEnVarIfSet("CV_TRACE_PLUGINS", tracePlugins);
        trace(__LINE__, "loadPlugins(): CV_PLUGINS='%s', CV_TRACE_PLUGINS='%s'", plugins.c_str(), tracePlugins.c_str());
    }
    const InstantiationRequestHold hold(m_kova.get());
    try {
        m_pluginManager = hx::TracePluginManager::create(m_builtinPlugins);
    } catch (const std::bad_alloc&) {
        m_pluginManager.reset();
    }
    if (!m_pluginManager) {
        if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_warning("load plug-ins failed", kSourceFile, __LINE__, "%s", m_name.c_str());
        }
        return;
    }
    m_pluginManager->setKovaInstance(m_kova ? &m_kova->instance() : nullptr);
    m_pluginManager->loadPlugins();

    std::vector<nubix::VEPUParameterInfo_t> infos;
    m_pluginManager->getParameterInfos(infos);
    if (!m_parameters) {
        return;
    }
    for (const nubix::VEPUParameterInfo_t& info : infos) {
        std::string text;
        const bool hasDefault = defaultText(info, text);
        m_parameters->addPluginParameter(info, std::string(nubix::fieldText(info.name)), text, hasDefault);
    }
}

bool SimulationEngine::instantiatePlugins() {
    trace(__LINE__, "instantiatePlugins()");
    if (!m_pluginManager) {
        return false;
    }
    if (m_pluginInstances) {
        return true;
    }
    std::vector<nubix::VEPUParameterInfo_t> infos;
    m_pluginManager->getParameterInfos(infos);
    std::vector<nubix::VEPUParameterValue_t> values;
    values.reserve(infos.size());
    for (const nubix::VEPUParameterInfo_t& info : infos) {
        nubix::VEPUParameterValue_t& value = values.emplace_back();
        value.parameterID = info.id;
        value.dataType = info.dataType;
        value.intValue = info.defaultValue;
        nubix::copyToField(value.stringValue, nubix::fieldText(info.defaultString));
        const std::string name(nubix::fieldText(info.name));
        const std::string* text = m_parameters ? m_parameters->pluginParameters().find(name) : nullptr;
        if (text == nullptr) {
            continue;
        }
        nubix::VEPUParameterValue_t converted = value;
        if (hx::stringToVEPUParameterValue(converted, *text) == nubix::VEPU_STATUS_OK) {
            value = converted;
        } else if (dov_report_handler_if* handler = reportHandlerOrNull()) {
            handler->report_warning("parameter error", kSourceFile, __LINE__,
                                    "'%s': invalid parameter value: '%s', default value will be used instead",
                                    name.c_str(), text->c_str());
        }
    }

    std::vector<TQX::v1::PluginInstance*> made;
    m_pluginManager->instantiatePlugins(made, values);
    const bool verbose = pluginsVerbose();
    std::vector<TQX::v1::PluginInstance*> kept;
    for (TQX::v1::PluginInstance* instance : made) {
        const char* raw = instance != nullptr ? instance->GetName() : nullptr;
        const std::string name = raw != nullptr ? raw : "";
        if ((!m_vepuServerRequested && hx::startsWith(name, kVepuServerInstance)) ||
            (m_subsystems.empty() && hx::startsWith(name, kInstPrefetchInstance))) {
            // Unwanted built-in instances end at once: nobody else holds them.
            if (instance != nullptr) {
                instance->Release();
            }
            continue;
        }
        if (verbose) {
            std::cout << "Registering plug-in '" << name << "'.\n" << std::flush;
        }
        kept.push_back(instance);
    }
    m_pluginInstances = std::make_unique<hx::TracePluginInstancesManager>(std::move(kept));

    for (const auto& [name, adapter] : m_pluginInstances->GetParameterInterfaces()) {
        auto record = std::make_unique<nubix::VEPUTargetInfo_t>();
        nubix::copyToField(record->targetName, name);
        nubix::copyToField(record->instanceName, name);
        nubix::copyToField(record->componentType, "Plugin");
        nubix::copyToField(record->systemName, getSystemName());
        if (verbose) {
            std::cout << "Adding plug-in '" << name << "' as target.\n" << std::flush;
        }
        if (m_debug->targetManager().registerTarget(std::move(record), adapter)) {
            m_pluginTargets.push_back(name);
        }
    }

    nubix::RQInterface* global = m_context.getGlobalInterface();
    if (!m_pluginInstances->RegisterInstances(global, 0)) {
        reportRegistrationFailure("INITIAL_PLUGIN_LOADING_COMPLETE");
        return false;
    }
    if (!m_pluginInstances->RegisterInstances(global, 1)) {
        reportRegistrationFailure("PLUGINS_CONNECT_TO_PLUGINS");
        return false;
    }
    return true;
}

bool SimulationEngine::registerPlugins() {
    trace(__LINE__, "registerPlugins()");
    if (m_pluginInstances && m_pluginInstances->RegisterInstances(m_context.getGlobalInterface())) {
        return true;
    }
    reportRegistrationFailure("RegisterInstances");
    requestStop();
    return false;
}

void SimulationEngine::reportRegistrationFailure(const char* phase) {
    // The run stops without simulating what was asked for, so the host's exit status has to show it.
    ++m_errorCount;
    if (dov_report_handler_if* handler = reportHandlerOrNull()) {
        handler->report_error(DOV_ID_REGISTER_PLUGINS, kSourceFile, __LINE__, "%s (during %s)", m_name.c_str(), phase);
    }
}

void SimulationEngine::releasePlugins() {
    trace(__LINE__, "releasePlugins()");
    if (m_pluginInstances) {
        m_pluginInstances->ReleaseInstances();
        m_pluginsReleased = true;
    }
}

void SimulationEngine::deletePlugins() {
    trace(__LINE__, "deletePlugins()");
    m_pluginsDeleted = true;
    if (m_pluginInstances && !m_pluginsReleased) {
        // Instances that were never released may still run: their libraries stay loaded.
        (void)m_pluginInstances.release();
        (void)m_pluginManager.release();
        return;
    }
    // The plug-ins' debug targets die with the instances manager, so debuggers must not find them afterwards.
    for (const std::string& name : m_pluginTargets) {
        m_debug->targetManager().unregisterTarget(name);
    }
    m_pluginTargets.clear();
    m_pluginInstances.reset();
    m_tqxInterfaceRegistry.UnregisterInterface(TQX::v1::SystemTraceInterface::kInterfaceName);
    if (m_traceManager) {
        m_systemTrace = nullptr;
        m_traceManager.reset();
    }
    m_pluginManager.reset();
}

}  // namespace dov
