#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dov {

class EngineSubsystem;

// The registered subsystems, in registration order, and the request to stop the run.
//
// One recursive mutex covers every change of the list and the whole of a stop request, so that the subsystems are
// interrupted once, the host is asked once, and unregistering waits for a request that is under way. The walks of
// the life cycle work on a snapshot and call no subsystem under the mutex.
class SubsystemList {
public:
    enum class AddResult { Added, DuplicateName, SecondInSingleMode };

    // wasEmpty tells whether subsystem is the first one.
    AddResult add(EngineSubsystem* subsystem, const std::string& name, bool singleSubsystem, bool& wasEmpty);
    // Removes subsystem when it is the one registered under its name; false otherwise.
    bool remove(EngineSubsystem* subsystem);
    bool isRegistered(const EngineSubsystem* subsystem) const;
    size_t size() const;
    bool empty() const { return size() == 0; }
    std::vector<EngineSubsystem*> snapshot() const;
    std::vector<std::pair<std::string, EngineSubsystem*>> entries() const;

    // The subsystem a path belongs to and the path inside it (null when none): the subsystem whose name is the
    // path, or is followed in it by '.'. With singleSubsystem and one subsystem, any other path belongs to it
    // unchanged.
    std::pair<EngineSubsystem*, std::string> findSubsystem(const std::string& path, bool singleSubsystem) const;

    // The first call interrupts every subsystem and then calls askHost; later calls do nothing and return false.
    bool requestStop(const std::function<void()>& askHost);
    bool stopRequested() const noexcept { return m_stopRequested.load(std::memory_order_acquire); }

private:
    mutable std::recursive_mutex m_mutex;  // guards m_entries, and is held through a whole stop request
    std::vector<std::pair<std::string, EngineSubsystem*>> m_entries;  // subsystems borrowed
    std::atomic<bool> m_stopRequested{false};
};

}  // namespace dov
