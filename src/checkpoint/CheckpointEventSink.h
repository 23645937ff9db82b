#pragma once

namespace cp {

// Where a checkpoint participant announces its operations: the start and end of each save and restore, and its
// messages (texts up to 1023 bytes reach consumers whole). Borrowed by the participant; called on the thread of the
// operation.
class CheckpointEventSink {
public:
    virtual void saveStart() = 0;
    virtual void saveEnd() = 0;
    virtual void restoreStart() = 0;
    virtual void restoreEnd() = 0;
    virtual void message(const char* text) = 0;
    virtual ~CheckpointEventSink() = default;
};

}  // namespace cp
