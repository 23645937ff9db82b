#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dov {

// One memory dump's file, which holds the whole dump or is not there. The bytes go to a partial file beside the
// destination, which takes the destination's name only when the dump is whole: a dump that failed, or that the end
// of the process cut short, leaves no file that could pass for the memory. The old destination goes when the dump
// begins, so that a result of an earlier run cannot either. A destination that exists and is no regular file (a
// device, a pipe) is written in place.
//
// Thread: not thread-safe; its owner serialises the calls.
class DumpFile {
public:
    DumpFile() = default;
    ~DumpFile() { discard(); }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    // Drops a dump under way, then starts one into destination. False when the destination may not be replaced
    // or the partial file cannot be made; nothing is under way then.
    bool begin(const std::string& destination);
    // False when the bytes could not be written, or when no dump is under way.
    bool append(const uint8_t* data, size_t size);
    // Closes the partial file and gives it the destination's name. False when either fails, or when no dump is
    // under way; nothing is left of the dump then.
    bool commit();
    // Drops the dump under way, if any: its partial file goes.
    void discard();

    // Removes what an earlier run left at destination, as begin does, for a dump that does not begin. False when
    // a file there may not be replaced.
    static bool clear(const std::string& destination);

private:
    struct Target {
        std::string path;  // the destination, or the file that its symbolic link names
        bool inPlace;      // a device or a pipe, written as it is
    };
    static Target locate(const std::string& destination);
    static bool removeOld(const Target& target);

    std::FILE* file_ = nullptr;
    std::string target_;   // the file to replace
    std::string partial_;  // where the bytes go; target_ when written in place
};

}  // namespace dov
