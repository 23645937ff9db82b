#include "Framework/dov/VEPUTargetManager.h"

#include <algorithm>

#include "Framework/dov/EngineServices.h"
#include "Framework/dov/Report.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"

namespace dov {

namespace {

constexpr const char* kId = "SimulationEngine";
constexpr const char* kFile = "Framework/dov/DOVVEPUTargetManager";

std::string text(const char (&field)[nubix::VEPU_TEXT_FIELD_SIZE]) {
    return std::string(nubix::fieldText(field));
}

}  // namespace

VEPUTargetManager::VEPUTargetManager(EngineServices& services) : m_services(services) {}

VEPUTargetManager::~VEPUTargetManager() {
    clearTargets();
}

bool VEPUTargetManager::registerTarget(std::unique_ptr<nubix::VEPUTargetInfo_t> record, nubix::RQInterface* iface,
                                       bool modelSide) {
    if (!record) {
        return false;
    }
    nubix::VEPUTargetInfo_t* raw = record.get();
    return enter(raw, std::move(record), iface, modelSide);
}

bool VEPUTargetManager::registerModelTarget(nubix::VEPUTargetInfo_t& record, nubix::RQInterface* iface) {
    return enter(&record, nullptr, iface, true);
}

bool VEPUTargetManager::enter(nubix::VEPUTargetInfo_t* record, std::unique_ptr<nubix::VEPUTargetInfo_t> owned,
                              nubix::RQInterface* iface, bool modelSide) {
    const std::string name = text(record->instanceName);
    nubix::VEPUTargetInfo_t copy;
    bool known = false;
    {
        std::lock_guard lock(m_mutex);
        known = m_infoByName.count(name) != 0;
        if (!known) {
            record->id = m_initialised ? m_nextId++ : static_cast<uint32_t>(m_targets.size());
            nubix::copyToField(record->systemName, "Hexgen:" + m_services.engineName());
            m_targets.push_back(Entry{record, std::move(owned)});
            m_infoByName[name] = record;
            m_nameById[record->id] = name;
            if (iface != nullptr) {
                m_instances[name] = iface;
                m_nameByInterface[iface] = name;
                if (modelSide) {
                    m_externalTargets[name] = iface;
                }
            }
            copy = *record;
        }
    }
    if (known) {
        // A refused record that the manager was to own is freed on the way out.
        m_services.reportHandler().report_warning(name.c_str(), kFile, __LINE__, "%s", "target already registered");
        return false;
    }
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile,
                    "registerTarget(%p, %p): instanceName='%s', id=%u, targetName='%s', componentType='%s', "
                    "version='%s'",
                    static_cast<void*>(record), static_cast<void*>(iface), name.c_str(), copy.id,
                    text(copy.targetName).c_str(), text(copy.componentType).c_str(), text(copy.version).c_str());
    return true;
}

void VEPUTargetManager::unregisterTarget(const std::string& instanceName) {
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "unregisterTarget('%s')", instanceName.c_str());
    std::unique_ptr<nubix::VEPUTargetInfo_t> freed;
    std::lock_guard lock(m_mutex);
    auto info = m_infoByName.find(instanceName);
    if (info == m_infoByName.end()) {
        return;
    }
    nubix::VEPUTargetInfo_t* record = info->second;
    if (auto instance = m_instances.find(instanceName); instance != m_instances.end()) {
        m_nameByInterface.erase(instance->second);
        m_instances.erase(instance);
    }
    m_externalTargets.erase(instanceName);
    if (auto id = m_nameById.find(record->id); id != m_nameById.end() && id->second == instanceName) {
        m_nameById.erase(id);
    }
    auto entry = std::find_if(m_targets.begin(), m_targets.end(), [&](const Entry& e) { return e.record == record; });
    if (entry != m_targets.end()) {
        freed = std::move(entry->owned);
        m_targets.erase(entry);
    }
    m_infoByName.erase(info);
}

void VEPUTargetManager::updateTargetInfo(const std::string& instanceName, const nubix::VEPUTargetInfo_t& record) {
    std::lock_guard lock(m_mutex);
    auto info = m_infoByName.find(instanceName);
    if (info == m_infoByName.end()) {
        return;
    }
    nubix::copyToField(info->second->targetName, nubix::fieldText(record.targetName));
    nubix::copyToField(info->second->description, nubix::fieldText(record.description));
}

void VEPUTargetManager::init(const std::vector<const InstanceMap*>& subsystemInstances) {
    std::vector<std::string> skipped;
    {
        std::lock_guard lock(m_mutex);
        for (const InstanceMap* instances : subsystemInstances) {
            if (instances != nullptr) {
                m_instances.insert(instances->begin(), instances->end());
            }
        }
        for (const auto& [name, iface] : m_instances) {
            m_nameByInterface[iface] = name;
        }
        m_nameById.clear();
        uint32_t next = 0;
        std::vector<Entry> kept;
        kept.reserve(m_targets.size());
        for (Entry& entry : m_targets) {
            std::string name = text(entry.record->instanceName);
            if (m_instances.count(name) == 0) {
                m_infoByName.erase(name);
                skipped.push_back(std::move(name));
                continue;  // an owned record is freed with the old list
            }
            entry.record->id = next;
            m_nameById[next] = name;
            ++next;
            kept.push_back(std::move(entry));
        }
        m_targets.swap(kept);
        m_nextId = next;
        m_initialised = true;
    }
    for (const std::string& name : skipped) {
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "init(): skipping '%s'", name.c_str());
    }
}

void VEPUTargetManager::clearTargets() {
    std::vector<Entry> targets;
    std::lock_guard lock(m_mutex);
    targets.swap(m_targets);
    m_nameByInterface.clear();
    m_infoByName.clear();
    m_nameById.clear();
    m_externalTargets.clear();
    m_instances.clear();
}

nubix::VEPUReturn_t VEPUTargetManager::GetTargetInfos(uint32_t start, uint32_t desired, nubix::VEPUTargetInfo_t* out,
                                                      uint32_t* actual, bool singleSubsystem) {
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "GetTargetInfos(desiredNumberOfTargetInfos=%u)", desired);
    if (out == nullptr || actual == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *actual = 0;
    uint32_t copied = 0;
    {
        std::lock_guard lock(m_mutex);
        if (start >= m_targets.size()) {
            return nubix::VEPU_STATUS_OK;
        }
        const size_t count = std::min<size_t>(desired, m_targets.size() - start);
        for (size_t i = 0; i < count; ++i) {
            out[i] = *m_targets[start + i].record;
        }
        copied = static_cast<uint32_t>(count);
    }
    for (uint32_t i = 0; i < copied; ++i) {
        nubix::VEPUTargetInfo_t& info = out[i];
        DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile,
                        "GetTargetInfos(%p): instanceName='%s', id=%u, targetName='%s', executesSoftware=%s, "
                        "componentType='%s'",
                        static_cast<void*>(&info), text(info.instanceName).c_str(), info.id,
                        text(info.targetName).c_str(), info.executesSoftware ? "true" : "false",
                        text(info.componentType).c_str());
        if (singleSubsystem) {
            std::string name = text(info.instanceName);
            if (size_t dot = name.find('.'); dot != std::string::npos) {
                nubix::copyToField(info.instanceName, std::string_view(name).substr(dot + 1));
            }
        }
    }
    *actual = copied;
    return nubix::VEPU_STATUS_OK;
}

nubix::VEPUReturn_t VEPUTargetManager::vepuExecPortGetTargetInfo(nubix::RQInterface* vepu,
                                                                 nubix::VEPUTargetInfo_t* out) {
    DOV_DEBUG_TRACE(m_services.reportHandler(), kId, kFile, "vepuExecPortGetTargetInfo(vepu=%p, targetInfo=%p)",
                    static_cast<void*>(vepu), static_cast<void*>(out));
    if (vepu == nullptr || out == nullptr) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    std::lock_guard lock(m_mutex);
    auto name = m_nameByInterface.find(vepu);
    if (name == m_nameByInterface.end()) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    auto info = m_infoByName.find(name->second);
    if (info == m_infoByName.end()) {
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    *out = *info->second;
    return nubix::VEPU_STATUS_OK;
}

bool VEPUTargetManager::isRegistered(const std::string& instanceName) const {
    std::lock_guard lock(m_mutex);
    return m_infoByName.count(instanceName) != 0;
}

std::vector<nubix::VEPUTargetInfo_t> VEPUTargetManager::getTargetInfoList() const {
    std::lock_guard lock(m_mutex);
    std::vector<nubix::VEPUTargetInfo_t> list;
    list.reserve(m_targets.size());
    for (const Entry& entry : m_targets) {
        list.push_back(*entry.record);
    }
    return list;
}

InstanceMap VEPUTargetManager::getExternalTargets() const {
    std::lock_guard lock(m_mutex);
    return m_externalTargets;
}

std::unordered_map<uint32_t, std::string> VEPUTargetManager::getIdTable() const {
    std::lock_guard lock(m_mutex);
    return m_nameById;
}

nubix::RQInterface* VEPUTargetManager::findTarget(uint32_t id) const {
    std::lock_guard lock(m_mutex);
    auto name = m_nameById.find(id);
    if (name == m_nameById.end()) {
        return nullptr;
    }
    auto instance = m_instances.find(name->second);
    return instance == m_instances.end() ? nullptr : instance->second;
}

std::optional<std::string> VEPUTargetManager::nameOf(nubix::RQInterface* iface) const {
    std::lock_guard lock(m_mutex);
    auto name = m_nameByInterface.find(iface);
    if (name == m_nameByInterface.end()) {
        return std::nullopt;
    }
    return name->second;
}

nubix::RQInterface* VEPUTargetManager::findInstance(const std::string& instanceName) const {
    std::lock_guard lock(m_mutex);
    auto instance = m_instances.find(instanceName);
    return instance == m_instances.end() ? nullptr : instance->second;
}

InstanceMap VEPUTargetManager::instances() const {
    std::lock_guard lock(m_mutex);
    return m_instances;
}

}  // namespace dov
