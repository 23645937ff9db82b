#include <benchmark/benchmark.h>

#include <thread>

#include "Framework/Engine/EventQueue.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "support/process/AsyncEvent.h"

namespace {

struct IdleHost : dov::EventQueue::Host {
    void wakeSimulation() override {}
    bool hostRunning() override { return false; }
    bool rejectingWork() override { return false; }
    void reportInternalError(const char*) override {}
};

struct Nothing : hx::Runnable {
    void run() override {}
};

// The yardstick of the empty drain: five calls through a function pointer that the compiler cannot see through.
int g_sink = 0;
void touch() {
    benchmark::DoNotOptimize(++g_sink);
}
void (*volatile g_call)() = &touch;

void BM_FiveCallsThroughAFunctionPointer(benchmark::State& state) {
    for (auto _ : state) {
        g_call();
        g_call();
        g_call();
        g_call();
        g_call();
    }
}
BENCHMARK(BM_FiveCallsThroughAFunctionPointer);

// What a running model pays for asking whether work waits.
void BM_EmptyDrain(benchmark::State& state) {
    IdleHost host;
    dov::EventQueue queue(host);
    for (auto _ : state) {
        queue.drain(false);
    }
}
BENCHMARK(BM_EmptyDrain);

// What a model pays for asking whether it may call into the debug interfaces directly.
void BM_IsSynchronousThread(benchmark::State& state) {
    IdleHost host;
    dov::EventQueue queue(host);
    queue.registerSynchronousThread(dov::EventQueue::currentThreadId());
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.isSynchronousThread());
    }
}
BENCHMARK(BM_IsSynchronousThread);

// A debugger's call while the simulation is paused: it runs at once on the caller's thread.
void BM_RunnableWhilePaused(benchmark::State& state) {
    IdleHost host;
    dov::EventQueue queue(host);
    queue.setSimStarted(true);
    Nothing runnable;
    nubix::VEPUReturn_t status = nubix::VEPU_STATUS_OK;
    std::thread caller([&] {
        for (auto _ : state) {
            status = queue.runRunnable(runnable);
        }
    });
    caller.join();
    benchmark::DoNotOptimize(status);
}
BENCHMARK(BM_RunnableWhilePaused)->Iterations(100000);

}  // namespace
