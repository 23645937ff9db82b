#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dov {

// No data beside the callback object.
struct NoCallbackFlags {};

// Callback objects with per-entry data, in the order they were added. The same object may be added more than once.
//
// forEach calls a snapshot of the entries without holding the list's lock, so a callback may add or remove entries
// (itself included), or call back into whatever notified it. An entry removed after the snapshot was taken is not
// called any more.
//
// remove and clear return only when no other thread is inside a call of a removed entry; calls on the removing thread
// itself are not waited for, so a callback may remove itself. A caller of remove must therefore not hold a lock that
// a callback of the removed object takes, and two callbacks must not remove each other from two threads at once.
template <class T, class Flags = NoCallbackFlags>
class CallbackList {
public:
    CallbackList() = default;
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;

    // A null object is ignored.
    void add(T* object, const Flags& flags = Flags{}) {
        if (object == nullptr) {
            return;
        }
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::make_shared<Entry>(object, flags));
    }

    // Removes every entry of object; whether any was found.
    bool remove(T* object) {
        std::unique_lock lock(m_mutex);
        std::vector<std::shared_ptr<Entry>> removed;
        std::erase_if(m_entries, [&](const std::shared_ptr<Entry>& entry) {
            if (entry->object != object) {
                return false;
            }
            entry->removed = true;
            removed.push_back(entry);
            return true;
        });
        waitForOtherThreads(lock, removed);
        return !removed.empty();
    }

    void clear() {
        std::unique_lock lock(m_mutex);
        std::vector<std::shared_ptr<Entry>> removed;
        removed.swap(m_entries);
        for (auto& entry : removed) {
            entry->removed = true;
        }
        waitForOtherThreads(lock, removed);
    }

    // Calls fn(object, flags) for every entry, in order. An exception of fn passes on after the entry is released.
    template <class Fn>
    void forEach(Fn&& fn) {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(m_mutex);
            snapshot = m_entries;
        }
        const auto self = std::this_thread::get_id();
        for (const auto& entry : snapshot) {
            {
                std::lock_guard lock(m_mutex);
                if (entry->removed) {
                    continue;
                }
                entry->callers.push_back(self);
            }
            CallScope scope{*this, *entry, self};
            fn(entry->object, static_cast<const Flags&>(entry->flags));
        }
    }

    bool empty() const {
        std::lock_guard lock(m_mutex);
        return m_entries.empty();
    }

    size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    struct Entry {
        Entry(T* o, const Flags& f) : object(o), flags(f) {}
        T* object;  // borrowed
        Flags flags;
        bool removed = false;
        std::vector<std::thread::id> callers;  // one element per call in progress
    };

    // Ends one call of an entry, also when the callback throws.
    struct CallScope {
        CallbackList& list;
        Entry& entry;
        std::thread::id caller;
        ~CallScope() {
            std::lock_guard lock(list.m_mutex);
            auto it = std::find(entry.callers.begin(), entry.callers.end(), caller);
            if (it != entry.callers.end()) {
                entry.callers.erase(it);
            }
            if (entry.removed) {
                list.m_callsEnded.notify_all();
            }
        }
    };

    void waitForOtherThreads(std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Entry>>& removed) {
        const auto self = std::this_thread::get_id();
        m_callsEnded.wait(lock, [&] {
            return std::all_of(removed.begin(), removed.end(), [&](const std::shared_ptr<Entry>& entry) {
                return std::all_of(entry->callers.begin(), entry->callers.end(),
                                   [&](std::thread::id caller) { return caller == self; });
            });
        });
    }

    mutable std::mutex m_mutex;  // guards m_entries and every entry's removed flag and callers
    std::condition_variable m_callsEnded;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

}  // namespace dov
