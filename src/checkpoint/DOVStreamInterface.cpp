/*
 * Keeps each checkpoint stream in a file whose path is built from directory, prefix and stream
 * name, and hands out integer handles for the open files. open checks the name and the location
 * and stores the file in streams_; read, write and close find it there by handle. A file that
 * could not be opened still gets a handle, so that failure shows at the first transfer. The two cp
 * functions work on any StreamInterface and move a whole text through open, a transfer loop and
 * close.
 */
#include "checkpoint/DOVStreamInterface.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <sstream>

#include "interfaces/nubix/RQInterfaceRegistry.h"

namespace dov {
namespace {

bool isStreamNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// Path separators and upper-case letters are refused, so a name cannot lead into another
// directory. Dots may pass because the prefix and a dash come first: ".." with prefix "cpu" gives
// the plain file name "cpu-..". An empty name is accepted and gives "cpu-".
bool isValidStreamName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (!isStreamNameChar(*c)) {
            return false;
        }
    }
    return true;
}

const char* fileModeOf(cp::StreamMode mode) {
    switch (mode) {
    case cp::StreamMode::Read:
        return "rb";
    case cp::StreamMode::Write:
        return "wb";
    case cp::StreamMode::Append:
        return "ab";
    }
    return nullptr;
}

}  // namespace

void DOVStreamInterface::FileCloser::operator()(std::FILE* file) const {
    std::fclose(file);
}

DOVStreamInterface::DOVStreamInterface(std::string directory, std::string prefix)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      registry_(std::make_unique<nubix::RQInterfaceRegistry>("DOVStreamInterface")) {
    registry_->RegisterInterface(kInterfaceName, kInterfaceRevision, this);
}

// Defined here because the header only forward-declares the registry, and unique_ptr needs the
// complete type to delete it.
DOVStreamInterface::~DOVStreamInterface() = default;

nubix::RQInterface* DOVStreamInterface::ObtainInterface(const char* name, uint32_t minRevision,
                                                        uint32_t* revisionFound) {
    return registry_->ObtainInterface(name, minRevision, revisionFound);
}

bool DOVStreamInterface::locationIsUsable() const {
    // The directory comes from clients: an empty one would mean the root, an embedded NUL would cut the path short.
    return !directory_.empty() && directory_.find('\0') == std::string::npos &&
           prefix_.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

int32_t DOVStreamInterface::open(const char* name, cp::StreamMode mode) {
    const char* fileMode = fileModeOf(mode);
    if (fileMode == nullptr || !isValidStreamName(name) || !locationIsUsable() ||
        nextHandle_ > static_cast<uint32_t>(INT32_MAX)) {
        return kInvalidHandle;
    }
    try {
        std::string path = directory_ + "/" + prefix_ + "-" + name;
        // The result of fopen is not tested: a null file is stored like an open one, and fileOf
        // then makes read and write return -1.
        File file(std::fopen(path.c_str(), fileMode));
        auto handle = static_cast<int32_t>(nextHandle_);
        streams_.emplace(handle, std::move(file));
        // Handles count upwards and are not reused, so a handle kept after close stays unknown
        // instead of reaching a later stream.
        ++nextHandle_;
        return handle;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return kInvalidHandle;
    }
}

void DOVStreamInterface::close(int32_t handle) {
    // Erasing the entry closes the file through FileCloser; an unknown handle changes nothing.
    streams_.erase(handle);
}

std::FILE* DOVStreamInterface::fileOf(int32_t handle) const {
    auto found = streams_.find(handle);
    return found == streams_.end() ? nullptr : found->second.get();
}

int32_t DOVStreamInterface::read(int32_t handle, void* buffer, uint32_t length) {
    std::FILE* file = fileOf(handle);
    if (file == nullptr || length >= kMaxTransfer || (buffer == nullptr && length != 0)) {
        return -1;
    }
    size_t got = std::fread(buffer, 1, length, file);
    // A short count alone means the end of the file, not a failure. At the end the result is 0,
    // which stops the loop in readWholeStream.
    if (got < length && std::ferror(file)) {
        return -1;
    }
    return static_cast<int32_t>(got);
}

int32_t DOVStreamInterface::write(int32_t handle, const void* buffer, uint32_t length) {
    std::FILE* file = fileOf(handle);
    if (file == nullptr || length >= kMaxTransfer || (buffer == nullptr && length != 0)) {
        return -1;
    }
    size_t put = std::fwrite(buffer, 1, length, file);
    // Bytes still in the buffer are not written yet: a full device must fail here, not in a close nobody checks.
    if (std::fflush(file) != 0 || std::ferror(file) || put != length) {
        return -1;
    }
    return static_cast<int32_t>(put);
}

}  // namespace dov

namespace cp {
namespace {

constexpr uint32_t kReadChunk = 1024;
// Below the transfer limit of read and write.
constexpr size_t kWritePiece = size_t{1} << 30;

}  // namespace

bool readWholeStream(StreamInterface& streams, const char* name, std::istringstream& in) {
    int32_t handle = streams.open(name, StreamMode::Read);
    if (handle == StreamInterface::kInvalidHandle) {
        return false;
    }
    std::string content;
    char chunk[kReadChunk];
    int32_t got;
    // A stream of 2500 bytes, for example, arrives from a file as 1024, 1024 and 452 bytes, and
    // then 0 ends the loop.
    while ((got = streams.read(handle, chunk, sizeof chunk)) > 0) {
        content.append(chunk, static_cast<size_t>(got));
    }
    streams.close(handle);
    // A failed read drops what had arrived, leaving the caller's stream as it was.
    if (got < 0) {
        return false;
    }
    in.str(std::move(content));
    // str replaces the text but not the state flags, so an end-of-file mark from earlier use would
    // block the next read.
    in.clear();
    return true;
}

bool writeWholeStream(StreamInterface& streams, const char* name, const std::string& text) {
    int32_t handle = streams.open(name, StreamMode::Write);
    if (handle == StreamInterface::kInvalidHandle) {
        return false;
    }
    // At least one call, so that a stream whose file could not be created fails even for an empty text.
    size_t done = 0;
    bool ok = true;
    do {
        size_t piece = std::min(text.size() - done, kWritePiece);
        int32_t put = streams.write(handle, text.data() + done, static_cast<uint32_t>(piece));
        // No progress on a non-empty piece would repeat forever, and a count above the piece would
        // carry done past the end, making the next text.size() - done wrap around.
        if (put < 0 || (put == 0 && piece != 0) || static_cast<size_t>(put) > piece) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    } while (done < text.size());
    streams.close(handle);
    return ok;
}

}  // namespace cp
