// Sequences of begun, nested and finished calls through the logged-call sequence, with arbitrary names, texts
// without an end, enumeration values out of range, null pointers and reported counts beyond their buffers. Every
// buffer is exactly as large as its stated size, so that a read beyond one is caught. Whenever no call is open the
// file must be a well-formed document.
//
// Input: a call is [u8 name length][name][u8 values length][values][nested calls][0xFF ends the call]. Each value
// is [u8 kind][u8 size][size bytes] and writes one element of the kind's writer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogChecks.h"
#include "interfaces/nubix/VEPUExecutionRecords.h"
#include "logger/CallLogState.h"
#include "logger/LoggedCall.h"

namespace {

using VEPU2Logger::VEPULoggerXmlGenBase;

constexpr unsigned kMaxDepth = 12;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return offset_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[offset_++]; }
    uint8_t peek() const { return empty() ? 0 : data_[offset_]; }
    // Up to n bytes, in a buffer of exactly their number.
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, size_ - std::min(offset_, size_));
        std::vector<uint8_t> out(data_ + offset_, data_ + offset_ + n);
        offset_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

uint32_t wordOf(const std::vector<uint8_t>& bytes) {
    uint32_t value = 0;
    if (!bytes.empty()) {
        std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), sizeof value));
    }
    return value;
}

void writeValues(VEPULoggerXmlGenBase& w, const std::vector<uint8_t>& spec) {
    Input in(spec.data(), spec.size());
    while (!in.empty()) {
        const uint8_t kind = in.byte();
        const std::vector<uint8_t> raw = in.bytes(in.byte());
        const std::string label(raw.begin(),
                                raw.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(raw.size(), 8)));
        // The heap copy has no room for a terminator: the writer must stop at its stated length. (An empty one
        // still gets a valid pointer.)
        const auto text = std::make_unique<char[]>(raw.size());
        if (!raw.empty()) {
            std::memcpy(text.get(), raw.data(), raw.size());
        }
        const uint32_t word = wordOf(raw);
        switch (kind % 12) {
        case 0:
            w.writeCString(label, text.get(), raw.size());
            break;
        case 1:
            w.writeCString(label, nullptr);
            break;
        case 2:
            w.writeReturnStatus(label, word);
            break;
        case 3:
            w.writeExecMode(label, word);
            break;
        case 4:
            w.writeBptFeatures(label, word);
            break;
        case 5:
            w.writeTriggerType(label, word);
            break;
        case 6:
            // A reported count within the buffer: the caller bounds it by the requested count.
            w.writeByteArray(label, raw.data(), static_cast<uint32_t>(std::min<size_t>(word & 0xFF, raw.size())), true);
            break;
        case 7:
            w.writeUIntPtr(label, nullptr);
            break;
        case 8: {
            std::vector<nubix::VEPUExecMode_t> modes(raw.size() / 8 + 1);
            for (size_t i = 0; i < modes.size(); ++i) {
                modes[i].number = word + static_cast<uint32_t>(i);
                std::memset(modes[i].name, raw.empty() ? 'x' : raw[i % raw.size()], sizeof modes[i].name);
            }
            w.writeExecModeList(label, modes.data(), static_cast<uint32_t>(modes.size()));
            break;
        }
        case 9:
            w.writeRegAccess(label, word);
            break;
        case 10:
            w.writeValueDataType(label, word);
            break;
        default:
            w.writeCharArray(label, text.get(), static_cast<uint32_t>(raw.size()));
            break;
        }
    }
}

void runCall(VEPU2Logger::CallLogState& state, Input& in, unsigned depth, const bool& selected) {
    const std::vector<uint8_t> nameBytes = in.bytes(in.byte());
    const std::string name(nameBytes.begin(), nameBytes.end());
    const std::vector<uint8_t> values = in.bytes(in.byte());
    VEPU2Logger::runLoggedCall(
        state, name, &selected, (depth % 3 == 2) ? &state : nullptr,
        [&] {
            while (!in.empty() && in.peek() != 0xFF) {
                if (depth < kMaxDepth) {
                    runCall(state, in, depth + 1, selected);
                } else {
                    in.byte();
                }
            }
            in.byte();
        },
        [] {}, [&](VEPULoggerXmlGenBase& w) { writeValues(w, values); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const bool selected = size > 0 && (data[0] & 1) != 0;
    in.byte();
    std::string fileName;
    {
        VEPU2Logger::CallLogState state((logger_fuzz::logDirectory() / "VEPUlog-fuzz").string());
        state.writer.openLog();
        fileName = state.writer.fileName();
        while (!in.empty()) {
            runCall(state, in, 0, selected);
            logger_fuzz::requireWellFormed(fileName);
        }
        state.writer.finishLog();
    }
    logger_fuzz::requireWellFormed(fileName);
    std::filesystem::remove(fileName);
    return 0;
}
