// Loading a large data file into a target, and a subsystem's parameter store: construction, sets and a listing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Runtime/ComponentFactory.h"
#include "Framework/Runtime/ParameterListing.h"
#include "Framework/Runtime/SubsystemParameters.h"
#include "Framework/Runtime/TargetLoading.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUTargetRecords.h"

namespace {

// A target whose memory takes every write and keeps only a checksum.
class SinkTarget : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        features->nrMemSpaces = 1;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t, uint32_t units, uint32_t, const uint8_t* data,
                                     uint32_t* written, uint8_t) override {
        checksum += data[0] + units;
        *written = units;
        return nubix::VEPU_STATUS_OK;
    }
    uint64_t checksum = 0;
};

void loadDataFile(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::string path = (std::filesystem::temp_directory_path() / "dov_runtime_bench.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20, 'x');
        for (size_t written = 0; written < size; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    SinkTarget target;
    dov::runtime::LoadHooks hooks{[] { return false; }, [] {}, [](const char*, const std::string&) {},
                                  [](const std::string&) {}};
    for (auto _ : state) {
        dov::runtime::loadDataIntoTarget(target, path, "0x1000", "sys.core", hooks);
    }
    benchmark::DoNotOptimize(target.checksum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::filesystem::remove(path);
}
BENCHMARK(loadDataFile)->Arg(64)->Unit(benchmark::kMillisecond);

// One target with n integer parameters.
struct ManyParameters {
    explicit ManyParameters(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            std::string name = "p" + std::to_string(i);
            infos.emplace_back(static_cast<uint32_t>(i), name.c_str(), nubix::VEPU_PARAM_INT, "a parameter", 0, 0,
                               1000000, 5, "");
        }
        target.instancePath = "core";
        target.parameterCount = static_cast<uint32_t>(infos.size());
        target.parameters = infos.data();
    }
    std::vector<nubix::VEPUParameterInfo_t> infos;
    TargetInfo target;
};

dov::runtime::SubsystemParameters::Hooks quietHooks() {
    return {[](const std::string&) { return nullptr; }, [](const char*, const std::string&) {},
            [](const std::string&) {}, [](const char*, const std::string&) {}};
}

void constructParameters(benchmark::State& state) {
    ManyParameters many(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        dov::runtime::SubsystemParameters parameters("sys", quietHooks());
        parameters.addTarget(many.target);
        benchmark::DoNotOptimize(parameters.params().size());
    }
}
BENCHMARK(constructParameters)->Arg(10000)->Unit(benchmark::kMillisecond);

void setParameters(benchmark::State& state) {
    ManyParameters many(10000);
    dov::runtime::SubsystemParameters parameters("sys", quietHooks());
    parameters.addTarget(many.target);
    std::vector<std::string> names;
    for (size_t i = 0; i < 10000; ++i) {
        names.push_back("core.p" + std::to_string(i));
    }
    for (auto _ : state) {
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(parameters.setParameter(name, "42", true));
        }
    }
}
BENCHMARK(setParameters)->Unit(benchmark::kMillisecond);

void listParameters(benchmark::State& state) {
    ManyParameters many(10000);
    dov::runtime::ParameterValues values;
    for (const nubix::VEPUParameterInfo_t& info : many.infos) {
        values[info.name] = "0x10";
    }
    for (auto _ : state) {
        std::ostringstream text;
        dov::runtime::writeTextListing(text, many.infos, values);
        std::ostringstream json;
        dov::runtime::writeJsonListing(json, many.infos, values);
        benchmark::DoNotOptimize(text.str().size() + json.str().size());
    }
}
BENCHMARK(listParameters)->Unit(benchmark::kMillisecond);

}  // namespace
