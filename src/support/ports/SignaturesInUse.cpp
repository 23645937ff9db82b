// The connector classes of the signatures that the library's protocols use, instantiated once here so that each
// is known to build.
#include <map>
#include <string>

#include "interfaces/checkpoint/SerializationInterface.h"
#include "interfaces/nubix/RQInterface.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "support/ports/Connectors.h"
#include "support/util/Params.h"

namespace nubix {
class VEPU;
struct VEPUTargetInfo_t;
}  // namespace nubix

namespace hx {
class Runnable;
class SimulationEngine;
}  // namespace hx

namespace hx {

using nubix::VEPUReturn_t;

template class MasterConnector<void()>;
template class SlaveConnector<void()>;
template class PeerConnector0<void>;
template class MasterConnector<void(const std::string&)>;
template class SlaveConnector<void(const std::string&)>;
template class MasterConnector<std::string(const std::string&)>;
template class SlaveConnector<std::string(const std::string&)>;
template class SlaveConnector<VEPUReturn_t()>;
template class SlaveConnector<VEPUReturn_t(uint64_t)>;
template class SlaveConnector<VEPUReturn_t(unsigned int)>;
template class SlaveConnector<VEPUReturn_t(nubix::VEPU*, nubix::VEPUTargetInfo_t*)>;
template class SlaveConnector<VEPUReturn_t(Runnable&)>;
template class SlaveConnector<unsigned int()>;
template class SlaveConnector<void*()>;
template class SlaveConnector<bool()>;
template class SlaveConnector<void(void*)>;
template class MasterConnector<void(unsigned int)>;
template class SlaveConnector<nubix::RQInterface*()>;
template class SlaveConnector<void(const char*)>;
template class SlaveConnector<void(const Params&)>;
template class SlaveConnector<void(int)>;
template class SlaveConnector<void(SimulationEngine*)>;
template class SlaveConnector<void(std::map<std::string, nubix::RQInterface*>&, const std::string&)>;
template class MasterConnector<void(const std::string&, int)>;
template class SlaveConnector<void(const char*, cp::SerializationInterface*)>;

}  // namespace hx
