#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "interfaces/checkpoint/StreamInterface.h"

namespace nubix {
class RQInterfaceRegistry;
}

namespace dov {

// Checkpoint streams as files: the stream name of a participant with prefix P is the file directory/P-name. Files
// are overwritten in place; the directory is not created. A directory that is empty or holds a NUL, and a prefix
// with '/', '\' or NUL, make every open fail. Every write is flushed before it returns, so a full device shows as a
// failed write. One participant, one operation, one thread; streams still open at destruction are closed then.
class DOVStreamInterface : public cp::StreamInterface {
public:
    DOVStreamInterface(std::string directory, std::string prefix);
    ~DOVStreamInterface() override;

    DOVStreamInterface(const DOVStreamInterface&) = delete;
    DOVStreamInterface& operator=(const DOVStreamInterface&) = delete;

    nubix::RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* revisionFound) override;
    int32_t open(const char* name, cp::StreamMode mode) override;
    void close(int32_t handle) override;
    int32_t read(int32_t handle, void* buffer, uint32_t length) override;
    int32_t write(int32_t handle, const void* buffer, uint32_t length) override;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const;
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    // The open file of handle, or null for an unknown handle or a file that could not be opened.
    std::FILE* fileOf(int32_t handle) const;
    bool locationIsUsable() const;

    std::string directory_;
    std::string prefix_;
    // Answers "StreamInterface0" with this object, and the registry names with itself.
    std::unique_ptr<nubix::RQInterfaceRegistry> registry_;
    std::map<int32_t, File> streams_;  // a null file: its open failed, and every transfer fails
    uint32_t nextHandle_ = 0;
};

}  // namespace dov

namespace cp {

// Reads the whole stream name into in, replacing its content. False when the stream cannot be opened or read.
bool readWholeStream(StreamInterface& streams, const char* name, std::istringstream& in);

// Writes text as the whole stream name (created or emptied). False unless every byte was written.
bool writeWholeStream(StreamInterface& streams, const char* name, const std::string& text);

}  // namespace cp
