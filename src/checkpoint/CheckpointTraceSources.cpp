/*
 * Sets up five event sources that announce checkpoint operations: the constructor gives them names
 * and descriptions, and addTo registers them with a component's trace container.
 */
#include "checkpoint/CheckpointTraceSources.h"

#include "trace/ComponentTrace.h"

namespace cp {

namespace {

constexpr uint32_t kStringField = 5;
constexpr uint16_t kMessageMaxSize = 1024;

}  // namespace

CheckpointTraceSources::CheckpointTraceSources() {
    const struct {
        hx::EventSourceBase* source;
        const char* name;
        const char* description;
    } table[] = {
        {&saveStart_, "CHECKPOINT_SAVE_START", "Checkpoint save about to start"},
        {&saveEnd_, "CHECKPOINT_SAVE_END", "Checkpoint save completed"},
        {&restoreStart_, "CHECKPOINT_RESTORE_START", "Checkpoint restore about to start"},
        {&restoreEnd_, "CHECKPOINT_RESTORE_END", "Checkpoint restore completed"},
        {&message_, "CHECKPOINT_MESSAGE", "Report error messages from the checkpointing process"},
    };
    for (const auto& entry : table) {
        entry.source->setName(entry.name);
        entry.source->setDescription(entry.description);
    }
    // Of the five sources, this is the one whose event carries a value, so it alone declares a
    // field. The size counts the terminating NUL: 1023 bytes of text fill the 1024.
    message_.addField("message", "Message contents.", kStringField, 0, kMessageMaxSize);
}

void CheckpointTraceSources::addTo(hx::ComponentTrace& container) {
    for (hx::EventSourceBase* source :
         {static_cast<hx::EventSourceBase*>(&saveStart_), static_cast<hx::EventSourceBase*>(&saveEnd_),
          static_cast<hx::EventSourceBase*>(&restoreStart_), static_cast<hx::EventSourceBase*>(&restoreEnd_),
          static_cast<hx::EventSourceBase*>(&message_)}) {
        // The container receives pointers to members of this object, not sources of its own.
        container.addTraceSource(source);
    }
}

}  // namespace cp
