#pragma once

#include <cstdint>
#include <string>

#include "remote/VEPUConnServer.h"

namespace nubix {

// A connection server's host with no broker and no recorded targets, which ignores the shutdown notice and reports
// port as the listening port.
class NullConnServerHost final : public IConnServerHost {
public:
    VEPUBroker* broker() override { return nullptr; }
    bool targetInfo(const std::string&, VEPUTargetInfo_t&) override { return false; }
    void shutdownNotice(bool) override {}
    uint32_t listeningPort() override { return port; }

    uint32_t port = 0;
};

}  // namespace nubix
