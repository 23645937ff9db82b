#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CallFrameCIE {
    std::string augmentation;
    std::uint32_t codeAlignmentFactor = 0;
    std::int32_t dataAlignmentFactor = 0;
    std::vector<std::uint8_t> initialInstructions;
    std::uint8_t version = 0;
    std::uint8_t returnAddressRegister = 0;
};

struct CallFrameFDE {
    std::uint64_t initialLocation = 0;
    std::uint64_t lastAddress = 0;  // initial location + address range - 1
    std::uint32_t cie = 0;          // index into the CIE list
    std::vector<std::uint8_t> instructions;
};

// The call-frame information of one image's .debug_frame (32-bit form), with each FDE linked to its CIE. The
// instructions are kept as raw bytes. A truncated entry ends the reading; nothing throws. Single-threaded.
class DWARFCallFrameInfoDB {
public:
    // Replaces the contents with the entries of the section.
    void LoadDWARF(const std::uint8_t* data, std::uint32_t size, bool bigEndian, std::uint32_t addressSize);

    const std::vector<CallFrameCIE>& cies() const { return cies_; }
    const std::vector<CallFrameFDE>& fdes() const { return fdes_; }
    bool bigEndian() const { return bigEndian_; }
    std::uint32_t addressSize() const { return addressSize_; }

private:
    std::vector<CallFrameCIE> cies_;
    std::vector<CallFrameFDE> fdes_;
    bool bigEndian_ = false;
    std::uint32_t addressSize_ = 4;
};
