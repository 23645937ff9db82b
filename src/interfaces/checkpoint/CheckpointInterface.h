#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace cp {

class StreamInterface;

// A checkpoint participant: a component (or the engine) that saves its state into named streams and restores it
// from them. The component owns it; callers borrow it and the stream interface they hand over, which the
// participant uses only during the call. Thread: the simulation thread, one operation at a time.
//
// Failure: false. A participant built on the framework's checkpoint base reports the reasons as its
// "CHECKPOINT_MESSAGE" trace events, and lets exceptions of the participant's own body pass to the caller.
class CheckpointInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "CheckpointInterface0";
    static constexpr uint32_t kInterfaceRevision = 0;

    virtual bool save(StreamInterface* streams) = 0;
    virtual bool restore(StreamInterface* streams) = 0;
};

}  // namespace cp
