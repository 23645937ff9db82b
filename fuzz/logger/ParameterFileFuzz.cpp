// Arbitrary parameter files: a logger is always made, its calls reach the target, and its log is well-formed.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "LogChecks.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "logger/VEPULogger.h"

namespace {

class Target final : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint64_t VEPUGetPC() override {
        ++calls;
        return 0x1234;
    }
    nubix::VEPUReturn_t VEPUExecStop() override {
        ++calls;
        return nubix::VEPU_STATUS_OK;
    }
    unsigned calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string parameterFile = (logger_fuzz::logDirectory() / "parameters.txt").string();
    {
        std::ofstream out(parameterFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Target target;
    std::string fileName;
    {
        VEPU2Logger::VEPULogger logger(&target, (logger_fuzz::logDirectory() / "VEPUlog-params").string(),
                                       parameterFile);
        fileName = logger.logFileName();
        if (logger.VEPUGetPC() != 0x1234 || logger.VEPUExecStop() != nubix::VEPU_STATUS_OK) {
            std::abort();
        }
        logger.VEPUGetPC();
        logger_fuzz::requireWellFormed(fileName);
    }
    if (target.calls != 3) {
        std::abort();
    }
    logger_fuzz::requireWellFormed(fileName);
    std::filesystem::remove(fileName);
    return 0;
}
