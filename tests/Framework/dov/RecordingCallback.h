#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUCallbackObj.h"
#include "interfaces/nubix/VEPUEnumerations.h"

namespace dov::test {

// A debugger's callback object: records what it is told, and runs a hook on each notification.
class RecordingCallback : public nubix::VEPUCallbackObj {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t bpt) override {
        record("mode " + std::to_string(mode) + " " + std::to_string(bpt));
    }
    void reset(uint32_t level) override { record("reset " + std::to_string(level)); }
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t reason) override { record("refresh " + std::to_string(reason)); }

    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    static std::array<uint8_t, 16> all() {
        std::array<uint8_t, 16> flags{};
        flags.fill(1);
        return flags;
    }

    std::function<void(const std::string&)> hook;

private:
    void record(const std::string& event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        if (hook) {
            hook(event);
        }
    }

    mutable std::mutex m_mutex;  // guards m_events
    std::vector<std::string> m_events;
};

}  // namespace dov::test
