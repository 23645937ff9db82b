#include "Framework/dov/DOVVEPUObjectLoader.h"

#include <cstdio>
#include <exception>

#include "Framework/dov/Report.h"
#include "loader/ObjectLoader.h"
#include "support/util/StringUtils.h"

namespace dov {

namespace {

constexpr const char* kId = "DOVVEPUObjectLoader";
constexpr const char* kFile = "Framework/dov/DOVVEPUObjectLoader";

}  // namespace

DOVVEPUObjectLoader::DOVVEPUObjectLoader(dov_report_handler_if& reports, std::string instanceName,
                                         nubix::RQInterface* iface)
    : m_reports(reports),
      m_loader(std::make_unique<ObjectLoader>(nullptr, this)),
      m_utils(reports, iface),
      m_instanceName(std::move(instanceName)) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "Created");
    m_loader->usePacketChunksUnlessTurnedOff();
}

DOVVEPUObjectLoader::~DOVVEPUObjectLoader() = default;

uint32_t DOVVEPUObjectLoader::loadFile(const std::string& fileName, uint32_t space) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "loadFile(%s, %d): %s: image started", hx::quoteCString(fileName).c_str(),
                    static_cast<int>(space), m_instanceName.c_str());
    m_space = space;
    m_ok = true;
    m_reason.clear();
    try {
        m_loader->loadFile(fileName);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown failure of the image loader");
    }
    return m_ok ? 1 : 0;
}

bool DOVVEPUObjectLoader::putPacket(std::uint32_t, std::uint64_t address, const std::uint8_t* data,
                                    std::uint32_t length, std::uint32_t, std::uint32_t) {
    if (m_utils.writeMemory(m_space, address, length, 1, data)) {
        return true;
    }
    char where[96];
    std::snprintf(where, sizeof where, "cannot write %u bytes at {%u, 0x%llx}", length, m_space,
                  static_cast<unsigned long long>(address));
    fail(where);
    return false;
}

void DOVVEPUObjectLoader::putProgramExecutionStartAddress(std::uint64_t address) {
    if (!m_utils.setPC(address)) {
        fail("cannot set the program counter: " + m_utils.getError());
    }
}

void DOVVEPUObjectLoader::fail(std::string reason) {
    DOV_DEBUG_TRACE(m_reports, kId, kFile, "%s: %s", m_instanceName.c_str(), reason.c_str());
    if (m_ok) {
        m_reason = std::move(reason);
    }
    m_ok = false;
}

}  // namespace dov
