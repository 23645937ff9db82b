#include "Framework/Engine/SubsystemList.h"

#include <algorithm>
#include <optional>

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

std::pair<EngineSubsystem*, std::string> SubsystemList::findSubsystem(const std::string& path,
                                                                      bool singleSubsystem) const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto inside = [&](const std::string& name) -> std::optional<std::string> {
        if (path == name) {
            return std::string();
        }
        if (path.size() > name.size() && path.compare(0, name.size(), name) == 0 && path[name.size()] == '.') {
            return path.substr(name.size() + 1);
        }
        return std::nullopt;
    };
    if (singleSubsystem && m_entries.size() == 1) {
        std::optional<std::string> rest = inside(m_entries.front().first);
        return {m_entries.front().second, rest ? *rest : path};
    }
    for (const auto& [name, subsystem] : m_entries) {
        if (std::optional<std::string> rest = inside(name)) {
            return {subsystem, *rest};
        }
    }
    return {nullptr, path};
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
