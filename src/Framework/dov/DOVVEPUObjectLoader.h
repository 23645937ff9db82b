#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Framework/dov/VEPUUtils.h"
#include "loader/ObjectLoaderInterface.h"

class ObjectLoader;

namespace nubix {
class RQInterface;
}

namespace dov {

class dov_report_handler_if;

// Puts images into one target: it owns an image loader whose data packets and start address it writes into the
// target's memory and program counter through its VEPU.
//
// Thread: one at a time; the target is called directly (a model-side target loads on the simulation thread).
class DOVVEPUObjectLoader : public ObjectLoaderInterface {
public:
    DOVVEPUObjectLoader(dov_report_handler_if& reports, std::string instanceName, nubix::RQInterface* iface);
    ~DOVVEPUObjectLoader() override;
    DOVVEPUObjectLoader(const DOVVEPUObjectLoader&) = delete;
    DOVVEPUObjectLoader& operator=(const DOVVEPUObjectLoader&) = delete;

    // Loads the file into the memory space: 1 when every part of the image was written, else 0, with the first
    // reason kept for reason(). A packet that fails does not stop the rest of the image.
    uint32_t loadFile(const std::string& fileName, uint32_t space);
    const std::string& reason() const { return m_reason; }

    bool putPacket(std::uint32_t memSpaceId, std::uint64_t address, const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t flags, std::uint32_t type) override;
    void putSymbol(std::uint32_t, const char*, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) override {}
    void putProgramExecutionStartAddress(std::uint64_t address) override;
    void putSourceReference(std::uint32_t, std::uint64_t, const char*, std::uint32_t) override {}

private:
    void fail(std::string reason);

    dov_report_handler_if& m_reports;
    std::unique_ptr<ObjectLoader> m_loader;
    VEPUUtils m_utils;
    const std::string m_instanceName;
    bool m_ok = true;
    uint32_t m_space = 0;
    std::string m_reason;
};

}  // namespace dov
