// The engine's hot paths seen from outside: a debugger's Kova request and runnable from its own thread while the
// test host's simulation thread runs or is paused, and a parameter file of 10,000 assignments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "Framework/Engine/EngineKova.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/Engine/TestHost.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaTestClient.h"
#include "os/Environment.h"
#include "plugins/builtin/unpredarchmsg/UnpredArchMsgPlugin.h"
#include "plugins/hosting/TracePluginManager.h"
#include "remote/VEPUIPCRemoteConnection.h"
#include "support/process/AsyncEvent.h"
#include "support/util/Environment.h"

namespace {

namespace kv = kova::r0main;

// The built-in plug-ins that the engine always names.
const hx::BuiltinPlugin kBuiltins[] = {
    {"UnpredArchMsg", &dov::builtin::UnpredArchMsg},
    {"VEPUIPCRemoteConnection", &VEPUIPCRemoteConnection::pluginFactory},
};

// A running engine on the test host's simulation thread with one subsystem; paused or running as asked.
class Run {
public:
    explicit Run(bool running) {
        os::unsetEnvironment("CV_PLUGINS");
        hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
        hx::setEnVar("CV_DOV_DISABLE_BANNER", "1");
        engine = std::make_unique<dov::SimulationEngine>("bench", &host);
        engine->setBuiltinPlugins(kBuiltins);
        engine->registerSubsystem(&sys);
        engine->debugLayer().incrementSelectionCount();  // a debugger holds the run: a pause does not end it
        std::promise<void> started;
        host.startSimulationThread(
            [&] {
                engine->connect(&sys);
                engine->init();
                engine->reset(&sys);
                started.set_value();
            },
            [&] { engine->end(); });
        started.get_future().wait();
        if (running) {
            host.run();
        } else {
            host.stop();
        }
        enginetest::waitFor([&] { return host.is_running() == running; });
    }
    ~Run() {
        host.shutdown();
        host.joinSimulationThread();
    }

    enginetest::TestHost host;
    enginetest::TestSubsystem sys{"sys"};
    std::unique_ptr<dov::SimulationEngine> engine;
};

void kovaRequest(benchmark::State& state, bool running) {
    Run run(running);
    std::thread debugger([&] {
        kv::KovaInstance caller(&run.engine->kova()->global(), "bench.client", kv::KovaInstance::kThrowOnFailure);
        for (auto _ : state) {
            const kv::test::Answer answer = kv::test::call(caller, 1, "simulationTime_get");
            benchmark::DoNotOptimize(answer.code);
        }
    });
    debugger.join();
}

// A request to the engine's instance, served on the simulation thread and answered to the debugger's thread.
void BM_KovaRequestWhilePaused(benchmark::State& state) {
    kovaRequest(state, false);
}
void BM_KovaRequestWhileRunning(benchmark::State& state) {
    kovaRequest(state, true);
}
BENCHMARK(BM_KovaRequestWhilePaused)->UseRealTime();
BENCHMARK(BM_KovaRequestWhileRunning)->UseRealTime();

struct Nothing : hx::Runnable {
    void run() override {}
};

void runnable(benchmark::State& state, bool running) {
    Run run(running);
    Nothing work;
    std::thread debugger([&] {
        for (auto _ : state) {
            benchmark::DoNotOptimize(run.engine->runRunnable(work));
        }
    });
    debugger.join();
}

// Paused, the runnable runs at once on the debugger's thread; running, it waits for the next drain.
void BM_RunnableFromAnotherThreadWhilePaused(benchmark::State& state) {
    runnable(state, false);
}
void BM_RunnableFromAnotherThreadWhileRunning(benchmark::State& state) {
    runnable(state, true);
}
BENCHMARK(BM_RunnableFromAnotherThreadWhilePaused)->UseRealTime();
BENCHMARK(BM_RunnableFromAnotherThreadWhileRunning)->UseRealTime();

// A model-side target "top.cpu" with 50 run-time integer parameters "p0" to "p49".
class ParameterTarget : public nubix::UnsupportedVEPU {
public:
    static constexpr uint32_t kCount = 50;

    ParameterTarget() {
        for (uint32_t k = 0; k < kCount; ++k) {
            const std::string name = "p" + std::to_string(k);
            m_infos[k] =
                nubix::VEPUParameterInfo_t(k, name.c_str(), nubix::VEPU_PARAM_INT, "value", 1, 0, 1 << 30, 0, "");
        }
    }
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* info) override {
        *info = nubix::VEPUTargetInfo_t{};
        nubix::copyToField(info->instanceName, "top.cpu");
        info->numberOfParameters = kCount;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t count, uint32_t* actual,
                                          nubix::VEPUParameterInfo_t* params) override {
        *actual = 0;
        for (uint32_t k = start; k < kCount && *actual < count; ++k) {
            params[(*actual)++] = m_infos[k];
        }
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUGetParameterInfo(const char* name, nubix::VEPUParameterInfo_t* param) override {
        for (const auto& info : m_infos) {
            if (nubix::fieldText(info.name) == name) {
                *param = info;
                return nubix::VEPU_STATUS_OK;
            }
        }
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t count, const nubix::VEPUParameterValue_t* values,
                                          nubix::VEPUFactoryErrorMessage_t*) override {
        for (uint32_t k = 0; k < count; ++k) {
            m_values[values[k].parameterID % kCount] = values[k].intValue;
        }
        return nubix::VEPU_STATUS_OK;
    }

private:
    nubix::VEPUParameterInfo_t m_infos[kCount];
    int64_t m_values[kCount] = {};
};

// A subsystem that takes any setting.
class Settable : public enginetest::TestSubsystem {
public:
    using TestSubsystem::TestSubsystem;
    bool setParameter(const std::string& name, const std::string& value, bool) override {
        m_values[name] = value;
        return true;
    }

private:
    std::map<std::string, std::string> m_values;
};

// 10,000 assignments, half to a model-side target's parameters and half to a subsystem's, each applied as the
// file is read.
void BM_ParameterFileOf10000Assignments(benchmark::State& state) {
    os::unsetEnvironment("CV_PLUGINS");
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    hx::setEnVar("CV_DOV_DISABLE_BANNER", "1");
    enginetest::TestHost host;
    dov::SimulationEngine engine("bench", &host);
    engine.setBuiltinPlugins(kBuiltins);
    ParameterTarget target;
    nubix::VEPUTargetInfo_t record;
    nubix::copyToField(record.instanceName, "top.cpu");
    engine.debugLayer().targetManager().registerModelTarget(record, &target);
    Settable sys("sys");
    engine.registerSubsystem(&sys);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("engine_bench_" + std::to_string(reinterpret_cast<uintptr_t>(&engine)) + ".params");
    {
        std::ofstream out(file);
        for (int k = 0; k < 10000; ++k) {
            if (k % 2 == 0) {
                out << "top.cpu.p" << k % ParameterTarget::kCount << " = " << k << "\n";
            } else {
                out << "sys.block" << k % 100 << ".register" << k << " = 0x" << std::hex << k * 7919 << std::dec
                    << "  # value " << k << "\n";
            }
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.applyParamsFile(file.string()));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    std::filesystem::remove(file);
}
BENCHMARK(BM_ParameterFileOf10000Assignments)->Unit(benchmark::kMillisecond);

}  // namespace
