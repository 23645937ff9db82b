/*
 * Saves or restores the state of one component as JSON documents, one per named stream. save() and
 * restore() wrap run() in trace events; run() sets the direction and the streams, then calls
 * checkpointState(), during which readManifest() opens a serializer for each stream. Every
 * document starts with a manifest of component name, version and preconditions, which a save
 * writes and a restore checks before any state can be read. A save collects its documents in
 * memory and writes them after checkpointState() has ended. The open serializers and the stream
 * pointer are shared state that lasts for one run only.
 */
#include "checkpoint/BaseCheckpoint.h"

#include <sstream>

#include "checkpoint/CheckpointEventSink.h"
#include "checkpoint/CheckpointTraceSources.h"
#include "checkpoint/DOVStreamInterface.h"
#include "checkpoint/JSONSerialization.h"
#include "interfaces/nubix/VEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "support/json/JSONReader.h"
#include "support/json/JSONWriter.h"
#include "trace/ComponentTrace.h"

namespace cp {
namespace {

using Exception = hx::JSONValue::SerializationException;

// Reads the stream up to its end or to the first other character, so it consumes what it checks.
// Only the four whitespace characters of JSON count; an empty rest is accepted.
bool onlyWhitespaceLeft(std::istream& in) {
    for (int c = in.get(); c != std::istream::traits_type::eof(); c = in.get()) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

BaseCheckpoint::BaseCheckpoint(nubix::RQInterface* component)
    : component_(component), traceSources_(std::make_unique<CheckpointTraceSources>()) {
    // events_ does not own the sink; traceSources_ does. The lookup below runs this class's
    // ObtainInterface even if a derived class overrides it, since the object is still under
    // construction.
    events_ = traceSources_.get();
    // The name promises the container's type.
    if (auto* container =
            static_cast<hx::ComponentTrace*>(ObtainInterface(hx::ComponentTrace::kContainerName, 0, nullptr))) {
        traceSources_->addTo(*container);
    }
}

BaseCheckpoint::~BaseCheckpoint() = default;

// Passes lookups on to the component, which is what lets getComponentName() search through this
// object. Without a component the result is null and revisionFound is left untouched.
nubix::RQInterface* BaseCheckpoint::ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) {
    return component_ != nullptr ? component_->ObtainInterface(name, minRevision, revisionFound) : nullptr;
}

// By default there are no preconditions, and the manifest holds an empty object. An override runs
// on both paths: with the writer it records values, with the checker it compares them.
void BaseCheckpoint::serializePreconditions(const char*, SerializationInterface&) {}

std::string BaseCheckpoint::getComponentName() {
    // A missing target or a failed query gives an empty name, which goes into the manifest and is
    // compared on restore like any other.
    nubix::VEPU* target = nubix::obtain<nubix::VEPU>(this);
    if (target == nullptr) {
        return std::string();
    }
    nubix::VEPUTargetInfo_t info;
    if (target->VEPUGetTargetInfo(&info) != nubix::VEPU_STATUS_OK) {
        return std::string();
    }
    // The model fills the record; its text need not be terminated.
    return std::string(nubix::fieldText(info.targetName, nubix::VEPU_TEXT_FIELD_SIZE - 1));
}

void BaseCheckpoint::emitCheckpointMessage(const char* text) {
    if (events_ != nullptr) {
        events_->message(text != nullptr ? text : "");
    }
}

bool BaseCheckpoint::save(StreamInterface* streams) {
    if (events_ != nullptr) {
        events_->saveStart();
    }
    bool ok = run(streams, false);
    // Sent after a failed save as well, when run() returned false.
    if (events_ != nullptr) {
        events_->saveEnd();
    }
    return ok;
}

bool BaseCheckpoint::restore(StreamInterface* streams) {
    if (events_ != nullptr) {
        events_->restoreStart();
    }
    bool ok = run(streams, true);
    if (events_ != nullptr) {
        events_->restoreEnd();
    }
    return ok;
}

// A serialization error becomes a message and the result false; any other exception is passed on
// after the run's state has been cleared.
bool BaseCheckpoint::run(StreamInterface* streams, bool restoring) {
    restoring_ = restoring;
    streams_ = streams;
    bool ok = true;
    try {
        checkpointState(streams, restoring);
    } catch (const Exception& e) {
        emitCheckpointMessage((std::string("Error: ") + e.what()).c_str());
        ok = false;
    } catch (...) {
        // A later operation must not find these streams open.
        serializers_.clear();
        streams_ = nullptr;
        throw;
    }
    if (!restoring) {
        hx::JSONCheckpointWriter writer(false, true);
        for (const auto& [name, serializer] : serializers_) {
            // Every serializer of a save is a writer.
            const auto& document = static_cast<const JSONWritingSerialization&>(*serializer).document();
            std::ostringstream text;
            writer.write(text, document);
            // One failing stream does not stop the rest: if the first of two cannot be written,
            // the second still is, and the result is false.
            if (streams == nullptr || !writeWholeStream(*streams, name.c_str(), text.str())) {
                ok = false;
            }
        }
    }
    // Ends the life of every serializer that readManifest() returned, so checkpointState() must
    // not keep those pointers for later.
    serializers_.clear();
    streams_ = nullptr;
    return ok;
}

// Writing and checking share this one sequence, so a field added here is both saved and verified.
// The elements of the version array have no name and follow the order of kVersion.
template <class Serializer>
void BaseCheckpoint::describeManifest(Serializer& serializer, const char* streamName, std::string componentName) {
    serializer.field("component", componentName);
    serializer.start_array("version", nullptr);
    for (uint32_t part : kVersion) {
        serializer.field(nullptr, part);
    }
    serializer.end_array("version");
    serializer.start_object("preconditions");
    serializePreconditions(streamName, serializer);
    serializer.end_object("preconditions");
}

std::unique_ptr<SerializationInterface> BaseCheckpoint::openForRestore(const char* streamName) {
    std::istringstream in;
    if (streams_ == nullptr || !readWholeStream(*streams_, streamName, in)) {
        throw Exception("Failed to read stream");
    }
    hx::JSONValue document;
    hx::JSONStreamReader reader(in);
    // Text after the document means the file is not what a save wrote.
    if (!reader.parse(document, true) || !onlyWhitespaceLeft(in)) {
        throw Exception("Error parsing JSON");
    }
    // The checker takes over the parsed document and releases it to the reader only after the
    // manifest has matched, so the text is parsed once.
    JSONCheckingSerialization checker(this, std::move(document));
    describeManifest(checker, streamName, getComponentName());
    if (!checker.isConsistent()) {
        throw Exception("Checkpointing preconditions do not hold true");
    }
    return std::make_unique<JSONReadingSerialization>(this, checker.releaseDocument());
}

SerializationInterface* BaseCheckpoint::readManifest(const char* streamName) {
    std::string name = streamName != nullptr ? streamName : "";
    std::unique_ptr<SerializationInterface> serializer;
    if (restoring_) {
        serializer = openForRestore(name.c_str());
    } else {
        auto writer = std::make_unique<JSONWritingSerialization>(this);
        describeManifest(*writer, name.c_str(), getComponentName());
        serializer = std::move(writer);
    }
    // Each name can be opened once per run; a second call with the same name throws, and a null
    // name counts as the empty one. The returned pointer stays valid while more streams are
    // opened, because the map holds the serializers through unique_ptr.
    auto [entry, added] = serializers_.try_emplace(name, std::move(serializer));
    if (!added) {
        throw Exception("Stream \"" + name + "\" is already open");
    }
    return entry->second.get();
}

}  // namespace cp
