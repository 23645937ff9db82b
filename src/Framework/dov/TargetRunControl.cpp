#include <algorithm>

#include "Framework/dov/DOVVEPUObjectLoader.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/DebugTargetController.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "Framework/dov/TargetReport.h"
#include "interfaces/host/MessageIds.h"
#include "interfaces/host/SimControl.h"
#include "interfaces/nubix/VEPU.h"
#include "support/util/StringUtils.h"

// Run control of a model-side target through the debug target controller, resets, the host's run and stop
// notifications, and the loading of application images once the model has been reset.

namespace dov {

using nubix::VEPUReturn_t;

bool DovVEPUTargetImpl::simulationRunning() const {
    return m_simcontrol.is_running();
}

void DovVEPUTargetImpl::halted(bool atDebugPoint) {
    if (DebugLayer* live = layer()) {
        if (dov_debug_control_if* control = m_control_if.load()) {
            live->controller().controlTargetHalted(control, atDebugPoint);
        }
    }
    execStop();
}

VEPUReturn_t DovVEPUTargetImpl::execContinue() {
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecContinue()");
    if (DebugLayer* live = layer()) {
        live->controller().broadcastRunOrStep(nullptr, 0);
    }
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUTargetImpl::execStop() {
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecStop()");
    if (DebugLayer* live = layer()) {
        live->controller().stopAllAtDebug(m_control_if.load());
    }
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUTargetImpl::execSetMode(uint32_t mode) {
    switch (mode) {
    case nubix::VEPU_EXECMODE_Stop:
        DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecSetMode(VEPU_EXECMODE_Stop)");
        return execStop();
    case nubix::VEPU_EXECMODE_Run:
        DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecSetMode(VEPU_EXECMODE_Run)");
        return execContinue();
    default:
        DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecSetMode(%u)", mode);
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
}

VEPUReturn_t DovVEPUTargetImpl::execGetMode(uint32_t* mode) {
    if (mode == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    if (simulationRunning()) {
        DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecGetMode(VEPU_EXECMODE_Run)");
        *mode = nubix::VEPU_EXECMODE_Run;
    } else {
        DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecGetMode(VEPU_EXECMODE_Stop)");
        *mode = nubix::VEPU_EXECMODE_Stop;
    }
    return nubix::VEPU_STATUS_OK;
}

VEPUReturn_t DovVEPUTargetImpl::execSingleStep(uint32_t count, bool stepCycle, bool stepOver) {
    if (stepCycle || stepOver) {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
    ModelCall call(*this);
    DebugLayer* live = layer();
    if (call.ifs().control == nullptr || live == nullptr) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    if (simulationRunning()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    return live->controller().broadcastRunOrStep(call.ifs().control, count) ? nubix::VEPU_STATUS_OK
                                                                            : nubix::VEPU_STATUS_TargetBusy;
}

VEPUReturn_t DovVEPUTargetImpl::execReset(uint32_t level) {
    if (level >= m_reset_levels.size()) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    if (simulationRunning()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    {
        std::lock_guard lock(m_state_mutex);
        m_pending_apps.clear();
        m_load_pending = false;
    }
    ModelCall call(*this);
    if (call.ifs().control != nullptr) {
        call.ifs().control->reset(level);
    }
    DebugLayer* live = layer();
    if (live == nullptr) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    const VEPUReturn_t status = live->services().requestReset(level);
    if (status == nubix::VEPU_STATUS_OK) {
        notifyReset(level);
    }
    return status;
}

VEPUReturn_t DovVEPUTargetImpl::execLoadApplication(const ModelInterfaces& ifs, const char* file, bool, bool,
                                                    const char* parameters) {
    if (file == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    if (parameters != nullptr) {
        return nubix::VEPU_STATUS_ArgNotSupported;
    }
    if (m_target_info.executesSoftware == 0 || ifs.control == nullptr) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    if (simulationRunning()) {
        return nubix::VEPU_STATUS_TargetBusy;
    }
    {
        std::lock_guard lock(m_state_mutex);
        m_pending_apps.emplace_back(file);
        m_load_pending = true;
    }
    const auto failures = loadPendingApplications(ifs.control);
    for (const auto& [failed, reason] : failures) {
        setError("VEPUExecLoadApplication", "%s: %s", failed.c_str(), reason.c_str());
    }
    return failures.empty() ? nubix::VEPU_STATUS_OK : nubix::VEPU_STATUS_GeneralError;
}

VEPUReturn_t DovVEPUTargetImpl::execUnloadApplication(const char* file) {
    DOV_DEBUG_TRACE(m_reports, kTargetId, kTargetFile, "VEPUExecUnloadApplication(%s)",
                    hx::quoteCString(file != nullptr ? file : "").c_str());
    if (file == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    if (m_target_info.executesSoftware == 0) {
        return nubix::VEPU_STATUS_CmdNotSupported;
    }
    std::lock_guard lock(m_state_mutex);
    auto it = std::find(m_loaded_apps.begin(), m_loaded_apps.end(), file);
    if (it != m_loaded_apps.end()) {
        m_loaded_apps.erase(it);
    }
    return nubix::VEPU_STATUS_OK;
}

std::vector<std::pair<std::string, std::string>> DovVEPUTargetImpl::loadPendingApplications(
    dov_debug_control_if* control) {
    std::vector<std::string> files;
    {
        std::lock_guard lock(m_state_mutex);
        if (!m_load_pending) {
            return {};
        }
        if (m_reset_done) {
            files.swap(m_pending_apps);
            m_load_pending = false;
        }
    }
    if (files.empty()) {
        if (m_reports.get_verbosity_level() >= dov_trace_verbosity) {
            m_reports.report_info_verbose(dov_trace_verbosity, DOV_ID_LOAD_APPLICATION, kTargetFile, __LINE__,
                                          "%s: app loading will start after reset_done notification",
                                          m_instanceName.c_str());
        }
        return {};
    }
    // The loader writes through this target's own VEPU; on the simulation thread those writes run at once.
    DOVVEPUObjectLoader loader(m_reports, m_instanceName,
                               m_vepu->ObtainInterface(nubix::VEPU::kInterfaceName, 0, nullptr));
    const uint32_t space = control->get_pc_memory_space();
    std::vector<std::pair<std::string, std::string>> failures;
    for (const std::string& file : files) {
        if (loader.loadFile(file, space) == 1) {
            std::lock_guard lock(m_state_mutex);
            m_loaded_apps.push_back(file);
        } else {
            failures.emplace_back(file, loader.reason());
        }
    }
    return failures;
}

void DovVEPUTargetImpl::stopAcknowledge(bool atDebugPoint) {
    if (!atDebugPoint) {
        warning("%s", "not at a debug-able point");
    }
    halted(atDebugPoint);
}

void DovVEPUTargetImpl::stepAcknowledge(bool atDebugPoint) {
    if (!atDebugPoint) {
        warning("%s", "not at a debug-able point");
    }
    halted(atDebugPoint);
}

void DovVEPUTargetImpl::resetDone() {
    {
        std::lock_guard lock(m_state_mutex);
        m_reset_done = true;
    }
    dov_debug_control_if* control = m_control_if.load();
    if (control == nullptr) {
        return;
    }
    for (const auto& [file, reason] : loadPendingApplications(control)) {
        m_reports.report_warning(DOV_ID_LOAD_APPLICATION, kTargetFile, __LINE__, "%s: %s: %s", m_instanceName.c_str(),
                                 file.c_str(), reason.c_str());
    }
}

void DovVEPUTargetImpl::notify_running() {
    notifyModeChange(nubix::VEPU_EXECMODE_Run, 0);
}

void DovVEPUTargetImpl::notify_stopped() {
    notifyModeChange(nubix::VEPU_EXECMODE_Stop, 0);
}

}  // namespace dov
