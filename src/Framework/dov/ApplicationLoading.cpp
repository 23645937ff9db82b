#include "Framework/dov/DovVEPUTargetImpl.h"

namespace dov {

bool DovVEPUTargetImpl::loadApplicationFile(const std::string&, uint32_t, std::string& reason) {
    reason = "this build has no image loader";
    return false;
}

}  // namespace dov
