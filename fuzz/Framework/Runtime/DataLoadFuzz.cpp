// Any location against a target with named spaces gives either a warning and no write, or writes that begin at the
// address of the location and follow each other without a gap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Framework/Runtime/TargetLoading.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUAddress.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "interfaces/nubix/VEPUTargetRecords.h"

namespace {

// Stands in for a core with two memory spaces and logs each write instead of storing it. The entry
// point resolves a location against it, loads the file through it, then compares the log with the
// resolved address.
class Target : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    nubix::VEPUReturn_t VEPUXfaceGetFeatures(nubix::VEPUTargetFeatures_t* features) override {
        features->nrMemSpaces = 2;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemGetSpaces(uint32_t, uint32_t, uint32_t* actual,
                                         nubix::VEPUMemSpaceInfo_t* spaces) override {
        std::strcpy(spaces[0].memSpaceName, "ram");
        spaces[0].memSpaceId = 0;
        // This name is a digit but differs from the id 9, so the text "7" matches a space's name
        // here and no space's id.
        std::strcpy(spaces[1].memSpaceName, "7");
        spaces[1].memSpaceId = 9;
        *actual = 2;
        return nubix::VEPU_STATUS_OK;
    }
    nubix::VEPUReturn_t VEPUMemWrite(nubix::VEPUAddress_t start, uint32_t units, uint32_t, const uint8_t*,
                                     uint32_t* written, uint8_t) override {
        // Only address and length are kept, so the later check covers neither the bytes nor the
        // space written to.
        writes.push_back({start.location.address, units});
        *written = units;
        return nubix::VEPU_STATUS_OK;
    }
    struct Write {
        uint64_t address;
        uint32_t units;
    };
    std::vector<Write> writes;
};

const std::string& dataFile() {
    static const std::string path = [] {
        std::string file = (std::filesystem::temp_directory_path() / "dov_data_load_fuzz.bin").string();
        // The temporary stream is destroyed at the end of this statement, so the file is complete
        // before its path is returned. It is written once per process.
        std::ofstream(file, std::ios::binary) << std::string(1300, 'd');
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string location(reinterpret_cast<const char*>(data), size);
    Target target;
    int warnings = 0;
    dov::runtime::LoadHooks hooks{[] { return false; }, [] {}, [&](const char*, const std::string&) { ++warnings; },
                                  [](const std::string&) {}};
    std::optional<dov::runtime::DataLocation> resolved =
        dov::runtime::resolveDataLocation(target, 2, dataFile(), location, "sys.core", hooks);
    // Exactly one outcome must hold: a location without a warning, or a warning without a
    // location. No location and zero warnings compares false with false and aborts.
    if (resolved.has_value() == (warnings != 0)) {
        std::abort();
    }
    warnings = 0;
    // The load gets the location text, not the resolved value, so the result above serves as an
    // independent expectation.
    dov::runtime::loadDataIntoTarget(target, dataFile(), location, "sys.core", hooks);
    if (!resolved) {
        if (!target.writes.empty()) {
            std::abort();
        }
        return 0;
    }
    // Writes of 1024 and 276 units from 0x100 must start at 0x100 and 0x500, leaving next at
    // 0x614. An empty log passes too.
    uint64_t next = resolved->address;
    for (const Target::Write& write : target.writes) {
        if (write.address != next) {
            std::abort();
        }
        next += write.units;
    }
    return 0;
}
