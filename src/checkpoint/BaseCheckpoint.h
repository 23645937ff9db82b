#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "interfaces/checkpoint/CheckpointInterface.h"
#include "interfaces/checkpoint/SerializationInterface.h"

namespace cp {

class CheckpointEventSink;
class CheckpointTraceSources;

// The base of every checkpoint participant. A participant supplies only its fields, in checkpointState; the base
// opens one JSON document per stream the participant asks for (readManifest), writes a manifest of component name
// and version into every saved stream and checks it in every restored one, turns serialization errors into
// messages, and at the end writes each saved document to its stream. Saved streams are written even when the body
// failed; the operation then reports false. An exception other than a serialization error passes to the caller of
// save or restore, with every open serializer discarded.
//
// Thread: the caller's, one operation at a time. The component interface and the stream interface are borrowed.
class BaseCheckpoint : public CheckpointInterface, public SerializationInterface::Callback {
public:
    // The version every stream records; a restore accepts only its own.
    static constexpr uint32_t kVersion[3] = {11, 27, 31};

    explicit BaseCheckpoint(nubix::RQInterface* component);
    ~BaseCheckpoint() override;

    BaseCheckpoint(const BaseCheckpoint&) = delete;
    BaseCheckpoint& operator=(const BaseCheckpoint&) = delete;

    // Answered by the component given at construction.
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    bool save(StreamInterface* streams) override;
    bool restore(StreamInterface* streams) override;
    // The participant's own fields: calls readManifest for each stream and describes its state to the serializers.
    virtual void checkpointState(StreamInterface* streams, bool restoring) = 0;
    // What must hold for a restore, written into and checked against each stream's "preconditions". Nothing here.
    virtual void serializePreconditions(const char* streamName, SerializationInterface& serializer);
    // The name recorded in each stream: the component's target name, or empty.
    virtual std::string getComponentName();

    // The serializer of stream name for the running operation, owned by the base until the operation ends. Throws
    // hx::JSONValue::SerializationException when the stream cannot be read or parsed, its manifest does not match,
    // or the stream is already open in this operation.
    SerializationInterface* readManifest(const char* streamName);
    void emitCheckpointMessage(const char* text);
    // The kind of the operation running, or of the last one.
    bool isRestoring() const { return restoring_; }

    // Where the operations and messages are announced, in place of the participant's own trace sources; null drops
    // them. Borrowed.
    void setEventSink(CheckpointEventSink* sink) { events_ = sink; }

private:
    void reportMessage(const char* message) override { emitCheckpointMessage(message); }
    bool run(StreamInterface* streams, bool restoring);
    std::unique_ptr<SerializationInterface> openForRestore(const char* streamName);
    template <class Serializer>
    void describeManifest(Serializer& serializer, const char* streamName, std::string componentName);

    bool restoring_ = false;
    StreamInterface* streams_ = nullptr;
    nubix::RQInterface* component_;
    std::map<std::string, std::unique_ptr<SerializationInterface>> serializers_;
    // The participant's own sources, in the component's trace container when it has one.
    std::unique_ptr<CheckpointTraceSources> traceSources_;
    CheckpointEventSink* events_ = nullptr;
};

}  // namespace cp
