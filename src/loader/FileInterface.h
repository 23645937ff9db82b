#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A seekable file as the format loaders read it. Positions and offsets are 64-bit on every system.
class FileInterface {
public:
    // Origins of seek, with the values of the standard seek.
    static constexpr int kSeekSet = 0;
    static constexpr int kSeekCur = 1;
    static constexpr int kSeekEnd = 2;

    explicit FileInterface(std::string name) : name_(std::move(name)) {}
    virtual ~FileInterface() = default;

    // 0 on success.
    virtual int seek(std::int64_t offset, int origin) = 0;
    virtual std::int64_t tell() = 0;
    // Non-zero once a read came short at the end of the file; a seek or rewind clears it.
    virtual int eof() = 0;
    // The number of bytes read; fewer than count only at the end of the file or on an error.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    virtual void rewind() = 0;

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// A regular file on disk, opened for binary reading. Anything that is not a regular file (a directory, a FIFO, a
// device) is refused, because reading it would block or never end.
class RawFileInterface : public FileInterface {
public:
    // Throws std::runtime_error "unable to open file".
    explicit RawFileInterface(const std::string& name);
    ~RawFileInterface() override;

    int seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    int eof() override;
    std::size_t read(void* buffer, std::size_t count) override;
    void rewind() override;

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// The size of the file; the position is kept. Throws ObjectLoaderError ("fseek") when the file cannot seek.
std::uint64_t fileSize(FileInterface& file);

// Throws ObjectLoaderErrorCouldNotOpenFile with what + ": " + the system's error text when what is "open", else
// ObjectLoaderError with the same text.
[[noreturn]] void throwFileError(const std::string& what);

// Reads count bytes at the current position. A short read before the end of the file throws ("fread error"); at
// the end it prints the short-read warning and returns the number of bytes read.
std::size_t readExact(void* buffer, std::size_t count, FileInterface& file);

// Reads size bytes at offset. When the range reaches past fileSize (checked without overflow, before anything is
// allocated) it prints the short-read warning and throws ObjectLoaderError "file size does not match header
// information".
std::string readFileRange(FileInterface& file, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize);

// As readFileRange, but a range past the end prints the warning and gives false instead of an error.
bool readFileRangeIfPresent(FileInterface& file, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize,
                            std::string& data);

// Throws the error of readFileRange when offset + size lies past fileSize; otherwise does nothing.
void checkFileRange(FileInterface& file, std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize);

// Reads up to a newline (not stored), the end of the file or size - 1 characters, and terminates the buffer.
// Returns null when not even one character could be read.
char* readLine(char* buffer, std::size_t size, FileInterface& file);

// Reads a whole line, of any length, without its newline. False when not even one character could be read.
bool readLineString(std::string& line, FileInterface& file);
