#include "Framework/dov/DOVVEPUObjectLoader.h"
#include "Framework/dov/DovVEPUTargetImpl.h"
#include "interfaces/nubix/VEPU.h"

namespace dov {

bool DovVEPUTargetImpl::loadApplicationFile(const std::string& file, uint32_t space, std::string& reason) {
    // The loader writes through this target's own VEPU; on the simulation thread those writes run at once.
    DOVVEPUObjectLoader loader(m_reports, m_instanceName,
                               m_vepu->ObtainInterface(nubix::VEPU::kInterfaceName, 0, nullptr));
    if (loader.loadFile(file, space) == 1) {
        return true;
    }
    reason = loader.reason();
    return false;
}

}  // namespace dov
