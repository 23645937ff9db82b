#include "Framework/Engine/SubsystemList.h"

#include <algorithm>

#include "Framework/Engine/EngineSubsystem.h"

namespace dov {

SubsystemList::AddResult SubsystemList::add(EngineSubsystem* subsystem, const std::string& name, bool singleSubsystem,
                                            bool& wasEmpty) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    wasEmpty = m_entries.empty();
    for (const auto& entry : m_entries) {
        if (entry.first == name) {
            return AddResult::DuplicateName;
        }
    }
    if (singleSubsystem && !m_entries.empty()) {
        return AddResult::SecondInSingleMode;
    }
    m_entries.emplace_back(name, subsystem);
    return AddResult::Added;
}

bool SubsystemList::remove(EngineSubsystem* subsystem) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry.second == subsystem; });
    if (it == m_entries.end()) {
        return false;
    }
    m_entries.erase(it);
    return true;
}

bool SubsystemList::isRegistered(const EngineSubsystem* subsystem) const {
    if (subsystem == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const auto& entry) { return entry.second == subsystem; });
}

size_t SubsystemList::size() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_entries.size();
}

std::vector<EngineSubsystem*> SubsystemList::snapshot() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::vector<EngineSubsystem*> result;
    result.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        result.push_back(entry.second);
    }
    return result;
}

std::vector<std::pair<std::string, EngineSubsystem*>> SubsystemList::entries() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_entries;
}

bool SubsystemList::requestStop(const std::function<void()>& askHost) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_stopRequested.exchange(true, std::memory_order_acq_rel)) {
        return false;
    }
    for (const auto& entry : m_entries) {
        entry.second->interrupt();
    }
    if (askHost) {
        askHost();
    }
    return true;
}

}  // namespace dov
