// Any sequence of life-cycle callbacks, host notifications, stop requests, queued work, resets and
// (un)registrations runs each once-only step at most once, and executes or cancels each queued event exactly once.
//
// Input: one operation a byte, the low four bits the operation and the rest its argument. The engine is made afresh
// for each input on the test host (without its simulation thread: the fuzzer's thread is the simulation thread),
// with three subsystems of which the sequence registers and unregisters any. Like a host, it drives each subsystem's
// connect and reset at most once; the calls without a subsystem may come any number of times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "FuzzHost.h"
#include "os/Environment.h"
#include "support/process/AsyncEvent.h"
#include "support/util/Environment.h"

namespace {

using enginefuzz::Host;
using enginefuzz::kBuiltins;

void expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "violated: %s\n", what);
        std::abort();
    }
}

// What happened to each queued event.
struct Ledger {
    std::vector<int> executed;
    std::vector<int> cancelled;
};

// Queued work that books its fate and, as the queue's events do, ends itself.
class Counted : public hx::AsyncEvent {
public:
    Counted(Ledger& ledger, size_t id) : m_ledger(ledger), m_id(id) {}
    bool execute() override {
        ++m_ledger.executed[m_id];
        delete this;
        return false;
    }
    void cancel() override {
        ++m_ledger.cancelled[m_id];
        delete this;
    }

private:
    Ledger& m_ledger;
    size_t m_id;
};

bool onceOnly(const std::string& step) {
    return step != "reset";  // a simulation reset resets the subsystems again
}

bool oncePhase(uint32_t phase) {
    return phase <= 12 || phase >= 19;  // 13 to 15 come with each simulation reset
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool environment = [] {
        os::unsetEnvironment("CV_PLUGINS");
        hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
        hx::setEnVar("CV_DOV_DISABLE_BANNER", "1");
        return true;
    }();
    (void)environment;

    Ledger ledger;
    {
        Host host;
        enginetest::RecordingEvents events;
        std::vector<std::unique_ptr<enginetest::TestSubsystem>> subsystems;
        for (const char* name : {"a", "b", "ab"}) {
            subsystems.push_back(std::make_unique<enginetest::TestSubsystem>(name));
        }
        auto engine = std::make_unique<dov::SimulationEngine>("fuzz", &host);
        engine->setBuiltinPlugins(kBuiltins);
        engine->setSimulationEvents(&events);
        engine->registerSubsystem(subsystems[0].get());
        std::vector<bool> connected(subsystems.size(), false);
        std::vector<bool> reset(subsystems.size(), false);
        auto firstTime = [&](std::vector<bool>& done, unsigned k) {
            if (k >= done.size()) {
                return true;
            }
            const bool first = !done[k];
            done[k] = true;
            return first;
        };

        for (size_t i = 0; i < size; ++i) {
            const unsigned op = data[i] & 0xF;
            const unsigned arg = data[i] >> 4;
            // arg 3 and above name no subsystem at all.
            enginetest::TestSubsystem* subsystem = arg < subsystems.size() ? subsystems[arg].get() : nullptr;
            switch (op) {
            case 0:
                engine->registerSubsystem(subsystem);
                break;
            case 1:
                engine->unregisterSubsystem(subsystem);
                break;
            case 2:
                if (firstTime(connected, arg)) {
                    engine->connect(subsystem);
                }
                break;
            case 3:
                engine->init();
                break;
            case 4:
                if (firstTime(reset, arg)) {
                    engine->reset(subsystem);
                }
                break;
            case 5:
                engine->end();
                break;
            case 6:
                engine->requestStop();
                break;
            case 7:
                engine->notify_running();
                break;
            case 8:
                engine->notify_stopped();
                break;
            case 9:
                engine->notify_idle();
                break;
            case 10:
                engine->process_pending_work();
                break;
            case 11:
            case 12: {
                ledger.executed.push_back(0);
                ledger.cancelled.push_back(0);
                engine->eventQueue().push(new Counted(ledger, ledger.executed.size() - 1), false, op == 12);
                break;
            }
            case 13:
                engine->vepuExecPortReset(arg & 1);
                break;
            case 14:
                engine->processAsyncMessages(false);
                break;
            default:
                engine->setCycleLimit(arg);
                break;
            }
        }
        // However the sequence ended, end and the engine's destruction leave nothing undecided.
        engine->end();
        engine.reset();

        for (const auto& subsystem : subsystems) {
            const std::vector<std::string> steps = subsystem->steps();
            for (const std::string& step : steps) {
                if (onceOnly(step)) {
                    size_t count = 0;
                    for (const std::string& other : steps) {
                        count += other == step ? 1 : 0;
                    }
                    expect(count == 1, step.c_str());
                }
            }
            expect(subsystem->interrupts() <= 1, "one interrupt");
        }
        const std::vector<uint32_t> phases = events.phases();
        for (uint32_t phase : phases) {
            if (oncePhase(phase)) {
                size_t count = 0;
                for (uint32_t other : phases) {
                    count += other == phase ? 1 : 0;
                }
                expect(count == 1, "a once-only phase");
            }
        }
        expect(host.shutdownCalls() <= 1, "one shutdown request");
    }
    for (size_t id = 0; id < ledger.executed.size(); ++id) {
        expect(ledger.executed[id] + ledger.cancelled[id] == 1, "each event executed or cancelled once");
    }
    return 0;
}
