#pragma once

#include <cstdint>

#include "interfaces/nubix/RQInterface.h"

namespace cp {

// How open opens a stream.
enum class StreamMode : uint32_t {
    Read = 0,
    // Creates the stream or empties it.
    Write = 1,
    Append = 2,
};

// Named byte streams of one checkpoint participant, handed to it for the duration of one save or restore. Stream
// names consist of 'a' to 'z', '0' to '9', '.' and '_'.
//
// Failure: operations report failure only as kInvalidHandle or -1 results and throw nothing. A handle is valid from a
// successful open until its close; handles are not reused. Streams still open when the object is destroyed are
// closed then. Thread: one thread at a time, that of the participant's operation.
class StreamInterface : public nubix::RQInterface {
public:
    static constexpr const char* kInterfaceName = "StreamInterface0";
    static constexpr uint32_t kInterfaceRevision = 0;
    static constexpr int32_t kInvalidHandle = -1;
    // read and write refuse lengths of this or more.
    static constexpr uint32_t kMaxTransfer = 0x7FFFFFFF;

    // A handle for the stream name; kInvalidHandle for a null name, one outside the alphabet or a mode outside
    // StreamMode. A
    // stream whose file cannot be opened may still get a handle, whose first read or write then fails.
    virtual int32_t open(const char* name, StreamMode mode) = 0;
    // Closes the stream and forgets the handle; an unknown handle is ignored.
    virtual void close(int32_t handle) = 0;
    // Reads up to length bytes into buffer: the number read, 0 at the end of the stream, -1 on failure.
    virtual int32_t read(int32_t handle, void* buffer, uint32_t length) = 0;
    // Writes up to length bytes from buffer: the number by which the stream advanced, -1 on failure.
    virtual int32_t write(int32_t handle, const void* buffer, uint32_t length) = 0;
};

}  // namespace cp
