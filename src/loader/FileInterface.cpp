#include "loader/FileInterface.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "loader/ObjectLoaderError.h"
#include "os/ErrorText.h"

struct RawFileInterface::Stream {
    std::filebuf buffer;
    bool atEnd = false;
};

RawFileInterface::RawFileInterface(const std::string& name) : FileInterface(name), stream_(std::make_unique<Stream>()) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) {
        throw std::runtime_error("unable to open file");
    }
    if (stream_->buffer.open(name, std::ios::in | std::ios::binary) == nullptr) {
        throw std::runtime_error("unable to open file");
    }
}

RawFileInterface::~RawFileInterface() = default;

int RawFileInterface::seek(std::int64_t offset, int origin) {
    std::ios::seekdir dir = origin == kSeekCur ? std::ios::cur : origin == kSeekEnd ? std::ios::end : std::ios::beg;
    stream_->atEnd = false;
    auto pos = stream_->buffer.pubseekoff(static_cast<std::streamoff>(offset), dir, std::ios::in);
    if (pos == std::streampos(std::streamoff(-1))) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

std::int64_t RawFileInterface::tell() {
    return static_cast<std::int64_t>(stream_->buffer.pubseekoff(0, std::ios::cur, std::ios::in));
}

int RawFileInterface::eof() {
    return stream_->atEnd ? 1 : 0;
}

std::size_t RawFileInterface::read(void* buffer, std::size_t count) {
    std::size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        // sgetn takes a streamsize; very large reads go in pieces.
        std::size_t piece = std::min<std::size_t>(count - done, std::size_t{1} << 30);
        auto got = static_cast<std::size_t>(stream_->buffer.sgetn(out + done, static_cast<std::streamsize>(piece)));
        done += got;
        if (got < piece) {
            stream_->atEnd = true;
            break;
        }
    }
    return done;
}

void RawFileInterface::rewind() {
    seek(0, kSeekSet);
}

std::uint64_t fileSize(FileInterface& file) {
    std::int64_t position = file.tell();
    if (file.seek(0, FileInterface::kSeekEnd) != 0) {
        throwFileError("fseek");
    }
    std::int64_t size = file.tell();
    if (file.seek(position, FileInterface::kSeekSet) != 0) {
        throwFileError("fseek");
    }
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

void throwFileError(const std::string& what) {
    std::string message = what + ": " + os::errorText(errno);
    if (what == "open") {
        throw ObjectLoaderErrorCouldNotOpenFile(message);
    }
    throw ObjectLoaderError(message);
}

namespace {

void printShortReadWarning(const FileInterface& file, std::uint64_t count, std::uint64_t position, std::uint64_t size,
                           std::uint64_t got) {
    std::printf("Warning: tried to read 0x%" PRIx64 " bytes from file '%s' at offset 0x%08" PRIx64
                " while file is only 0x%08" PRIx64 " bytes long (bytes successfully read: 0x%" PRIx64 ")!\n",
                count, file.name().c_str(), position, size, got);
}

}  // namespace

std::size_t readExact(void* buffer, std::size_t count, FileInterface& file) {
    std::int64_t position = file.tell();
    std::size_t got = file.read(buffer, count);
    if (got < count) {
        if (file.eof() == 0) {
            throwFileError("fread error");
        }
        printShortReadWarning(file, count, static_cast<std::uint64_t>(position), fileSize(file), got);
    }
    return got;
}

void checkFileRange(FileInterface& file, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    if (offset <= fileSize && size <= fileSize - offset) {
        return;
    }
    printShortReadWarning(file, size, offset, fileSize, offset < fileSize ? fileSize - offset : 0);
    throw ObjectLoaderError("file size does not match header information");
}

bool readFileRangeIfPresent(FileInterface& file, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize,
                            std::string& data) {
    if (offset > fileSize || size > fileSize - offset) {
        printShortReadWarning(file, size, offset, fileSize, offset < fileSize ? fileSize - offset : 0);
        return false;
    }
    data = readFileRange(file, offset, size, fileSize);
    return true;
}

std::string readFileRange(FileInterface& file, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    checkFileRange(file, offset, size, fileSize);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (file.seek(static_cast<std::int64_t>(offset), FileInterface::kSeekSet) != 0) {
        throwFileError("fseek");
    }
    if (readExact(data.data(), data.size(), file) != data.size()) {
        // The file shrank since its size was taken.
        throw ObjectLoaderError("file size does not match header information");
    }
    return data;
}

namespace {

// Line reads go in small blocks; the position is put back just after the newline.
constexpr std::size_t kLineBlock = 256;

}  // namespace

bool readLineString(std::string& line, FileInterface& file) {
    line.clear();
    char block[kLineBlock];
    bool any = false;
    for (;;) {
        std::size_t got = file.read(block, sizeof block);
        if (got == 0) {
            return any;
        }
        any = true;
        const void* newline = std::memchr(block, '\n', got);
        if (newline != nullptr) {
            auto used = static_cast<std::size_t>(static_cast<const char*>(newline) - block);
            line.append(block, used);
            file.seek(static_cast<std::int64_t>(used + 1) - static_cast<std::int64_t>(got), FileInterface::kSeekCur);
            return true;
        }
        line.append(block, got);
    }
}

char* readLine(char* buffer, std::size_t size, FileInterface& file) {
    if (size == 0) {
        return nullptr;
    }
    std::size_t used = 0;
    bool any = false;
    while (used + 1 < size) {
        char c;
        if (file.read(&c, 1) != 1) {
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        buffer[used++] = c;
    }
    buffer[used] = '\0';
    return any ? buffer : nullptr;
}
