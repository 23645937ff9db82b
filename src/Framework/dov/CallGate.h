#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace dov {

// Lets calls into an object that may go away pass until the gate is closed; closing waits for the calls in progress
// on other threads (those of the closing thread are its own, and go on). Calls may nest.
class CallGate {
public:
    // Begins a call; false once the gate is closed, and the call must then not touch what the gate protects.
    bool enter() {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return false;
        }
        m_callers.push_back(std::this_thread::get_id());
        return true;
    }

    // Ends a call that enter admitted.
    void leave() {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_callers.begin(), m_callers.end(), std::this_thread::get_id());
        if (it != m_callers.end()) {
            m_callers.erase(it);
        }
        if (m_closed) {
            m_left.notify_all();
        }
    }

    void close() {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        const auto self = std::this_thread::get_id();
        m_left.wait(lock, [&] {
            return std::all_of(m_callers.begin(), m_callers.end(), [&](std::thread::id id) { return id == self; });
        });
    }

private:
    std::mutex m_mutex;  // guards m_closed and m_callers
    std::condition_variable m_left;
    bool m_closed = false;
    std::vector<std::thread::id> m_callers;  // one element per call in progress
};

// One admitted call, for the life of a scope.
class GatedCall {
public:
    explicit GatedCall(CallGate& gate) : m_gate(gate), m_admitted(gate.enter()) {}
    ~GatedCall() {
        if (m_admitted) {
            m_gate.leave();
        }
    }
    GatedCall(const GatedCall&) = delete;
    GatedCall& operator=(const GatedCall&) = delete;

    bool admitted() const { return m_admitted; }

private:
    CallGate& m_gate;
    const bool m_admitted;
};

}  // namespace dov
