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

// What a running model pays for asking whether work waits.
void BM_EmptyDrain(benchmark::State& state) {
    IdleHost host;
    dov::EventQueue queue(host);
    for (auto _ : state) {
        queue.drain(false);
        benchmark::DoNotOptimize(queue.isSynchronousThread());
    }
}
BENCHMARK(BM_EmptyDrain);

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
