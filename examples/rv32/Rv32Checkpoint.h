#pragma once

#include "Rv32Core.h"
#include "checkpoint/BaseCheckpoint.h"

namespace rv32 {

// Saves and restores one core: its registers, PC and instruction count, and the RAM pages that were written, in the
// stream "state". A restore reads the whole stream before it changes the core, so a broken checkpoint leaves the core
// as it was; pages written after the save read as zero again.
//
// Borrows the core, which must outlive it. Thread: the simulation thread, between two slices of the core.
class Rv32Checkpoint : public cp::BaseCheckpoint {
public:
    // component is the core's debug target, whose name the streams record.
    Rv32Checkpoint(Rv32Core& core, nubix::RQInterface* component) : BaseCheckpoint(component), core_(core) {}

    void checkpointState(cp::StreamInterface* streams, bool restoring) override;

private:
    Rv32Core& core_;
};

}  // namespace rv32
