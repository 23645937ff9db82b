/*
 * Copies a core into a State and writes that to the stream, or fills a State from the stream and
 * then loads the core from it. One function, describe, fixes the order of the fields for both
 * directions, so saving and restoring cannot drift apart. On a restore the stream is read and
 * checked in full first; after that the RAM is cleared and rewritten, and the PC, registers and
 * instruction count are set.
 */
#include "Rv32Checkpoint.h"

#include <array>
#include <map>
#include <string>

#include "support/json/JSONValue.h"

namespace rv32 {

namespace {

using Failure = hx::JSONValue::SerializationException;

// The core's state in the order of the stream; a restore fills it before it touches the core.
struct State {
    uint32_t pc = 0;
    uint64_t instructions = 0;
    std::array<uint32_t, Rv32Core::kRegisterCount> x{};
    std::map<uint32_t, std::string> pages;  // by offset from the base of RAM; kPageSize bytes each

    void describe(cp::SerializationInterface& s) {
        s.field("pc", pc);
        s.field("instructions", instructions);
        uint64_t count = x.size();
        s.start_array("x", &count);
        // On a save, count is the array's own size. On a restore it is what the stream holds, and
        // another number would shift each field that follows.
        if (count != x.size()) {
            throw Failure("the checkpoint holds " + std::to_string(count) + " general registers, not 32");
        }
        for (uint32_t& value : x) {
            s.field(nullptr, value);
        }
        s.end_array("x");

        count = pages.size();
        s.start_array("ram", &count);
        if (s.isSaving()) {
            for (auto& [key, bytes] : pages) {
                // The map's key is const, while page takes a reference that a restore writes
                // through, so the offset goes in as a copy.
                uint32_t offset = key;
                page(s, offset, bytes);
            }
        } else {
            for (uint64_t k = 0; k < count; ++k) {
                uint32_t offset = 0;
                std::string bytes;
                page(s, offset, bytes);
                if (bytes.size() != SparseMemory::kPageSize || offset % SparseMemory::kPageSize != 0) {
                    throw Failure("a RAM page of the checkpoint is malformed");
                }
                // If two pages carry the same offset, the later one replaces the earlier.
                pages[offset] = std::move(bytes);
            }
        }
        s.end_array("ram");
    }

    static void page(cp::SerializationInterface& s, uint32_t& offset, std::string& bytes) {
        s.start_object(nullptr);
        s.field("offset", offset);
        s.field("bytes", bytes);
        s.end_object(nullptr);
    }
};

}  // namespace

void Rv32Checkpoint::checkpointState(cp::StreamInterface*, bool restoring) {
    cp::SerializationInterface& serializer = *readManifest("state");
    State state;
    if (!restoring) {
        state.pc = core_.pc();
        state.instructions = core_.instructionCount();
        for (int index = 0; index < Rv32Core::kRegisterCount; ++index) {
            state.x[index] = core_.reg(index);
        }
        for (const auto& [offset, bytes] : core_.memory().pages()) {
            state.pages.emplace(offset,
                                std::string(reinterpret_cast<const char*>(bytes.get()), SparseMemory::kPageSize));
        }
    }
    state.describe(serializer);
    if (!restoring) {
        return;
    }
    SparseMemory& ram = core_.memory();
    // Every page is checked before the RAM changes: a throw after clear would leave the core half
    // restored.
    for (const auto& [offset, bytes] : state.pages) {
        if (!ram.contains(ram.base() + offset, SparseMemory::kPageSize)) {
            throw Failure("a RAM page of the checkpoint lies outside this core's RAM");
        }
    }
    ram.clear();
    for (const auto& [offset, bytes] : state.pages) {
        ram.write(ram.base() + offset, bytes.data(), SparseMemory::kPageSize);
    }
    // reset zeroes the registers and lifts a halt, so it must come before they are filled. The
    // loop skips x0, which reads as zero.
    core_.reset(state.pc);
    for (int index = 1; index < Rv32Core::kRegisterCount; ++index) {
        core_.setReg(index, state.x[index]);
    }
    core_.setInstructionCount(state.instructions);
}

}  // namespace rv32
