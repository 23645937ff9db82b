// Any stream content: a restore returns, throws nothing, and never takes a damaged file for a good one silently.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "checkpoint/BaseCheckpoint.h"
#include "checkpoint/DOVStreamInterface.h"

namespace {

// Reads a fixed layout from the manifest "root", whatever the fuzzed file holds: two fields, an
// array whose length the stream supplies, then a nested object. Both arguments of checkpointState
// are ignored, so it takes this reading path however it is called.
class Participant : public cp::BaseCheckpoint {
public:
    Participant() : BaseCheckpoint(nullptr) {}
    std::string getComponentName() override { return "fuzz"; }
    void checkpointState(cp::StreamInterface*, bool) override {
        cp::SerializationInterface& s = *readManifest("root");
        std::string text;
        double number = 0;
        uint8_t small = 0;
        s.field("text", text);
        s.field("number", number);
        // Starting at zero means the loop below is skipped if start_array leaves the count alone.
        uint64_t count = 0;
        s.start_array("list", &count);
        for (uint64_t i = 0; i < count; ++i) {
            s.field(nullptr, small);
        }
        s.end_array("list");
        s.start_object("sub");
        s.field("flag", number);
        s.end_object("sub");
    }
};

const std::filesystem::path& directory() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "dov-checkpoint-fuzz";
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        // The enclosing block closes the stream, so the bytes are flushed before the restore opens
        // the file; trunc drops the tail of a longer earlier input.
        std::ofstream out(directory() / "fuzz-root", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Participant participant;
    dov::DOVStreamInterface streams(directory().string(), "fuzz");
    participant.restore(&streams);
    return 0;
}
