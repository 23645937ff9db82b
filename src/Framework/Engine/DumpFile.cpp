/*
 * Keeps a dump under a temporary name until it is complete. begin resolves the destination with
 * locate, clears it with removeOld and opens the stream that append fills; then commit or discard
 * ends the dump. Both take file_ and partial_ out of the object as they go, so a second call finds
 * nothing to do, and partial_ being equal to target_ marks a dump written in place.
 */
#include "Framework/Engine/DumpFile.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace dov {

namespace {

constexpr const char* kPartialSuffix = ".partial";

}  // namespace

// A directory counts as in place too, and begin then fails when it opens it. A destination that
// does not exist, or whose link cannot be resolved, keeps the name it was given.
DumpFile::Target DumpFile::locate(const std::string& destination) {
    std::error_code error;
    const std::filesystem::path path(destination);
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return {destination, true};
    }
    if (std::filesystem::is_regular_file(status)) {
        // Through a symbolic link, the file that it names is replaced, not the link.
        const std::filesystem::path named = std::filesystem::canonical(path, error);
        if (!error) {
            return {named.string(), false};
        }
    }
    return {destination, false};
}

bool DumpFile::removeOld(const Target& target) {
    std::error_code error;
    if (target.inPlace) {
        return true;
    }
    // A partial file that a killed run left behind goes too.
    std::filesystem::remove(target.path + kPartialSuffix, error);
    if (!std::filesystem::is_regular_file(target.path, error)) {
        return true;
    }
    // A file that may not be written is not replaced either.
    std::FILE* probe = std::fopen(target.path.c_str(), "ab");
    // Append mode tests for write access without truncating. The test is needed because on POSIX
    // systems removing a file depends on the directory's permissions, not on the file's.
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    return std::remove(target.path.c_str()) == 0;
}

bool DumpFile::clear(const std::string& destination) {
    return removeOld(locate(destination));
}

bool DumpFile::begin(const std::string& destination) {
    // Has to come before target_ is overwritten, since discard compares the old partial_ with the
    // old target_ to decide whether to delete.
    discard();
    const Target target = locate(destination);
    target_ = target.path;
    if (!removeOld(target)) {
        return false;
    }
    const std::string partial = target.inPlace ? target_ : target_ + kPartialSuffix;
    file_ = std::fopen(partial.c_str(), "wb");
    if (file_ != nullptr) {
        partial_ = partial;
    }
    return file_ != nullptr;
}

bool DumpFile::append(const uint8_t* data, size_t size) {
    return file_ != nullptr && std::fwrite(data, 1, size, file_) == size;
}

bool DumpFile::commit() {
    if (file_ == nullptr) {
        return false;
    }
    // Closing flushes the buffered bytes, so a full disk may show only here; the file is renamed
    // only if this succeeds.
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    const std::string partial = std::exchange(partial_, std::string());
    // Written in place: there is nothing to rename, and going on to the removal below could delete
    // the device or pipe itself.
    if (partial == target_) {
        return closed;
    }
    if (closed && std::rename(partial.c_str(), target_.c_str()) == 0) {
        return true;
    }
    std::remove(partial.c_str());
    return false;
}

void DumpFile::discard() {
    if (file_ != nullptr) {
        std::fclose(std::exchange(file_, nullptr));
    }
    const std::string partial = std::exchange(partial_, std::string());
    if (!partial.empty() && partial != target_) {
        std::remove(partial.c_str());
    }
}

}  // namespace dov
