#include "Framework/Runtime/Initialize.h"

#include "Framework/Runtime/BuiltinPlugins.h"

#include <cstdio>
#include <cstdlib>

#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Runtime/ApiGuard.h"
#include "Framework/Runtime/ConsoleControl.h"
#include "Framework/Runtime/HostReporting.h"
#include "Framework/Runtime/TranslatorSettings.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/ReportHandler.h"
#include "interfaces/host/SimControl.h"
#include "support/process/Banner.h"
#include "support/util/Environment.h"

namespace dov {
namespace {

constexpr const char* kTraceId = "dov_initialize()";

[[noreturn]] void fatalStart(const char* message, const char* function, const std::string& identifier) {
    std::fprintf(stderr, "\nFatal: %s%s(%s)\n", message, function, identifier.c_str());
    std::fflush(stderr);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): the process ends here
}

void trace(const std::string& text) {
    if (runtime::isTracing()) {
        runtime::currentReportHandler()->report_info_verbose(dov_trace_verbosity, kTraceId, __FILE__, __LINE__, "%s",
                                                             text.c_str());
    }
}

}  // namespace

void dov_initialize(const std::string& identifier, dov_simcontrol_if* simControl) {
    runtime::guardExported("dov_initialize", [&] {
        if (simControl == nullptr) {
            fatalStart(DOV_ID_INVALID_SIMCONTROL, "initialize", identifier);
        }
        dov_report_handler_if* reports = simControl->get_report_handler();
        if (reports == nullptr) {
            fatalStart(DOV_ID_GET_REPORT_HANDLER, "dov_initialize", identifier);
        }
        runtime::setCurrentReportHandler(reports);
        trace("id=" + identifier);
        std::string proxying;
        if (!hx::getEnVarIfSet("CV_DOV_DISABLE_VEPU_PROXYING", proxying) || proxying.empty()) {
            hx::setEnVar("CV_DOV_DISABLE_VEPU_PROXYING", "0");
        }
        if (runtime::isTracing()) {
            trace("\n\n" + hx::makeVersionBanner());
        }
        runtime::traceStartupEnvironment(identifier.c_str());
        SimulationEngine::create(identifier, simControl);
        SimulationEngine::getSimulationEngine().setBuiltinPlugins(runtime::builtinPlugins());
        runtime::ConsoleControl::instance().setHooks({
            [] { SimulationEngine::getSimulationEngine().requestStop(); },
            [] { SimulationEngine::getSimulationEngine().consoleBreakEnd(); },
            [] { SimulationEngine::destroy(); },
            [] { return SimulationEngine::getSimulationEngine().getErrorCount() != 0; },
        });
        dov_load_plugin("InstPrefetch=<<internal><InstPrefetch>>");
        runtime::applyTranslatorEnvironment("dov::dov_initialize()");
    });
}

dov_simcontrol_if* dov_get_curr_simcontrol() {
    return &SimulationEngine::getSimulationEngine().simControl();
}

void dov_load_plugin(const std::string& specification) {
    SimulationEngine::getSimulationEngine().loadPlugin(specification);
}

}  // namespace dov
