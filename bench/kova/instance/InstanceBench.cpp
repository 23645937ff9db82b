// The instance library in one process: instance_ping round trips against registries of different sizes, event
// emission into streams and a buffer, memory_read of small and large blocks, and creating many instances.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaMessage.h"
#include "kova/codec/KovaRequestSender.h"
#include "kova/codec/U64Json.h"
#include "kova/codec/U64JsonReader.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/event/KovaInstanceEvent.h"
#include "kova/instance/memory/KovaInstanceMemory.h"

namespace {

using namespace kova::r0main;

int32_t call(KovaInstance& caller, uint64_t target, const char* method,
             const std::function<void(KovaU64JsonObjectWriter&)>& params = {}) {
    KovaRequest request;
    request.begin(method, target);
    if (params) {
        params(request.params());
    }
    return caller.nonThrowingCaller().call(request);
}

void BM_PingWithInstances(benchmark::State& state) {
    KovaGlobalInstance global;
    std::vector<std::unique_ptr<KovaInstance>> others;
    for (int64_t i = 0; i < state.range(0); ++i) {
        others.push_back(std::make_unique<KovaInstance>(&global, "component.n" + std::to_string(i), 2));
    }
    KovaInstance caller(&global, "client.caller", 2);
    const uint64_t target = others[others.size() / 2]->getInstanceId();
    for (auto _ : state) {
        if (call(caller, target, "instance_ping") != 0) {
            state.SkipWithError("ping failed");
            break;
        }
    }
}
BENCHMARK(BM_PingWithInstances)->Arg(10)->Arg(10000);

struct BufferSink {
    void take(KovaReceivedRequest& request) { request.setNullResponse(); }
};

// Events per second from one source into 0, 1 or 8 streams, as plain events, counters or into a buffer.
void BM_Emit(benchmark::State& state) {
    enum Mode { Plain, Counter, Buffer };
    const int64_t streams = state.range(0);
    const auto mode = static_cast<Mode>(state.range(1));
    KovaEventStreamSet set;
    KovaGlobalInstance global;
    KovaInstance producer(&global, "component.producer", 2);
    EventSourceEntry& source = producer.getBuilder().createInstanceEvent().addEventSource("TICK");
    source.info.addField("N", "uint", 8, "Counter.");
    source.createStream = [&](std::unique_ptr<EventStream>& stream, const EventSourceInfo&,
                              const std::vector<std::string>&) {
        stream = std::make_unique<KovaEventStream>(&set);
        return 0;
    };
    KovaInstance consumer(&global, "client.consumer", 2);
    uint64_t received = 0;
    consumer.registerEventCallback(
        [&](uint64_t, const KovaValueMap&, uint64_t, uint64_t, bool, std::string&) {
            ++received;
            return 0;
        },
        "ec_bench", "Counts events.");
    BufferSink sink;
    consumer.registerFunction(&sink, "ebc_bench", &BufferSink::take,
                              "{description:'Takes buffers.',args:{},retval:{type:'Null'}}");
    for (int64_t i = 0; i < streams; ++i) {
        int32_t code = 0;
        if (mode == Buffer) {
            code = call(consumer, producer.getInstanceId(), "eventBuffer_create", [&](KovaU64JsonObjectWriter& p) {
                KovaU64JsonObjectWriter infos = p.member("eventStreamInfos").beginArray();
                KovaU64JsonObjectWriter info = infos.element().beginObject();
                info.member("sInstId").putU64(producer.getInstanceId());
                info.member("evSrcId").putU64(source.info.evSrcId);
                info.end();
                infos.end();
                p.member("ebcFunc").putString("ebc_bench");
            });
        } else {
            code = call(consumer, producer.getInstanceId(), "eventStream_create", [&](KovaU64JsonObjectWriter& p) {
                p.member("evSrcId").putU64(source.info.evSrcId);
                p.member("ecInstId").putU64(consumer.getInstanceId());
                p.member("ecFunc").putString("ec_bench");
                if (mode == Counter) {
                    p.member("counter").putBool(true);
                }
            });
        }
        if (code != 0) {
            state.SkipWithError("subscription failed");
            return;
        }
    }
    uint64_t n = 0;
    for (auto _ : state) {
        set.beginEvent(++n, ~uint64_t{0});
        set.addU64Field("N", n);
        set.endEvent();
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
    benchmark::DoNotOptimize(received);
}
BENCHMARK(BM_Emit)->ArgsProduct({{0, 1, 8}, {0, 1, 2}});

void BM_MemoryRead(benchmark::State& state) {
    const auto bytes = static_cast<uint64_t>(state.range(0));
    KovaGlobalInstance global;
    KovaInstance component(&global, "component.memory", 2);
    std::vector<uint8_t> ram(bytes);
    MemorySpaceInfo& space = component.getBuilder().createInstanceMemory().addMemorySpace("ram");
    space.minAddr = 0;
    space.maxAddr = bytes - 1;
    space.read = [&](const MemorySpaceInfo&, uint64_t address, uint64_t width, uint64_t count, const KovaValueMap&,
                     MemoryReadResult& result) {
        result.data.resize((width * count + 7) / 8);
        std::memcpy(result.data.data(), ram.data() + address, width * count);
        return 0;
    };
    KovaInstance caller(&global, "client.reader", 2);
    for (auto _ : state) {
        const int32_t code = call(caller, component.getInstanceId(), "memory_read", [&](KovaU64JsonObjectWriter& p) {
            p.member("spaceId").putU64(space.spaceId);
            p.member("address").putU64(0);
            p.member("byteWidth").putU64(1);
            p.member("count").putU64(bytes);
        });
        if (code != 0) {
            state.SkipWithError("memory_read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemoryRead)->Arg(4)->Arg(16 << 20);

void BM_CreateInstances(benchmark::State& state) {
    for (auto _ : state) {
        KovaGlobalInstance global;
        std::vector<std::unique_ptr<KovaInstance>> instances;
        for (int64_t i = 0; i < state.range(0); ++i) {
            instances.push_back(std::make_unique<KovaInstance>(&global, "component.n" + std::to_string(i), 2));
            instances.back()->getBuilder().createInstanceMemory().addMemorySpace("ram");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateInstances)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
