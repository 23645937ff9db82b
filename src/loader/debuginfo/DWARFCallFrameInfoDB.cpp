#include "loader/debuginfo/DWARFCallFrameInfoDB.h"

#include <cstdio>
#include <map>

#include "loader/debuginfo/DwarfReader.h"

namespace {

constexpr std::uint32_t kCieId = 0xFFFFFFFF;
constexpr std::size_t kMinimumEntry = 8;
constexpr std::uint32_t kMinimumLength = 4;  // the id
// From version 4 on, a CIE holds the address and segment selector sizes after its augmentation.
constexpr std::uint8_t kCieVersionWithSizes = 4;

std::vector<std::uint8_t> rest(DwarfReader& in) {
    std::vector<std::uint8_t> bytes(in.cursor(), in.end());
    in.skip(in.remaining());
    return bytes;
}

}  // namespace

void DWARFCallFrameInfoDB::LoadDWARF(const std::uint8_t* data, std::uint32_t size, bool bigEndian,
                                     std::uint32_t addressSize) {
    cies_.clear();
    fdes_.clear();
    bigEndian_ = bigEndian;
    addressSize_ = addressSize;
    std::map<std::uint32_t, std::uint32_t> cieIndex;
    std::vector<std::uint32_t> ciePointers;
    DwarfReader in(data, data + (data != nullptr ? size : 0), bigEndian);
    while (in.remaining() >= kMinimumEntry) {
        const auto entryOffset = static_cast<std::uint32_t>(in.offset());
        const std::uint32_t length = in.u32();
        if (length < kMinimumLength || length > in.remaining()) {
            break;
        }
        DwarfReader entry = in.sub(length);
        const std::uint32_t id = entry.u32();
        if (id != kCieId) {
            if (entry.remaining() < addressSize) {
                break;
            }
            CallFrameFDE fde;
            fde.initialLocation = entry.sized(addressSize);
            if (entry.remaining() < addressSize) {
                break;
            }
            fde.lastAddress = fde.initialLocation + entry.sized(addressSize) - 1;
            fde.instructions = rest(entry);
            fdes_.push_back(std::move(fde));
            ciePointers.push_back(id);
            continue;
        }
        if (entry.atEnd()) {
            break;
        }
        CallFrameCIE cie;
        cie.version = entry.u8();
        cie.augmentation.assign(entry.cstring());
        if (cie.version >= kCieVersionWithSizes) {
            entry.skip(2);
        }
        cie.codeAlignmentFactor = static_cast<std::uint32_t>(entry.uleb128());
        cie.dataAlignmentFactor = static_cast<std::int32_t>(entry.sleb128());
        if (entry.atEnd()) {
            break;
        }
        cie.returnAddressRegister = entry.u8();
        cie.initialInstructions = rest(entry);
        cieIndex[entryOffset] = static_cast<std::uint32_t>(cies_.size());
        cies_.push_back(std::move(cie));
    }
    for (std::size_t i = 0; i < fdes_.size(); ++i) {
        auto found = cieIndex.find(ciePointers[i]);
        if (found != cieIndex.end()) {
            fdes_[i].cie = found->second;
        } else {
            fdes_[i].cie = 0;
            std::fprintf(stderr,
                         "DWARFCallFrameInfoDB::LoadDWARF: FDE entry %d is pointing to invalid address 0x%08X\n",
                         static_cast<int>(i), ciePointers[i]);
        }
    }
    if (fdes_.empty()) {
        std::fprintf(stderr,
                     "DWARFCallFrameInfoDB::LoadDWARF: FDE list is empty, no useful call frame info available\n");
    }
    if (cies_.empty()) {
        std::fprintf(stderr,
                     "DWARFCallFrameInfoDB::LoadDWARF: CIE list is empty, no useful call frame info available\n");
        fdes_.clear();
    }
}
