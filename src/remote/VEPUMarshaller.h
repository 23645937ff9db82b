#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "remote/Wire.h"

namespace nubix {

struct VEPUAddress_t;
struct VEPULocation_t;
struct VEPUBptRequest_t;
struct VEPUBptInfo_t;
struct VEPUTargetFeatures_t;
struct VEPUTargetInfo_t;
struct VEPUExecMode_t;
struct VEPUResetLevel_t;
struct VEPUException_t;
struct VEPUPipeStage_t;
struct VEPUPipeStageField_t;
struct VEPUMemSpaceInfo_t;
struct VEPUMemBlockInfo_t;
struct VEPURegGroup_t;
struct VEPURegInfo_t;
struct VEPUReg_t;
struct VEPUCacheInfo_t;
struct VEPUParameterInfo_t;
struct VEPUParameterValue_t;
struct VEPUProfileRegAccess_t;
struct VEPUProfileMemAccess_t;
struct VEPUProfileSetup_t;
struct VEPUProfileTraceEntry_t;
struct VEPUInstructionResult_t;

// Protocol versions: major in the upper 16 bits, minor in the lower.
inline constexpr uint32_t kVersion2_0 = 0x20000;
inline constexpr uint32_t kVersion3_0 = 0x30000;
inline constexpr uint32_t kVersion6_0 = 0x60000;
inline constexpr uint32_t kVersion7_0 = 0x70000;
inline constexpr uint32_t kVersion7_1 = 0x70001;  // the sequence envelope
inline constexpr uint32_t kVersion7_2 = 0x70002;

// The encodings of the remote debug protocol at one peer version: primitives that depend on the version and every
// record of the debug interface, field by field. Writers never fail and cut texts to their bounds; readers leave a
// field as it was when the message ends before it. Holds no connection state; not synchronised.
class VEPUMarshaller {
public:
    VEPUMarshaller() = default;

    uint32_t version() const { return version_; }
    // Also sets the text bound: 64 below 7.0, 1024 from 7.0.
    void setVersion(uint32_t version);
    uint32_t stringLimit() const { return limit_; }

    // The name of a call (type 0) or callback (types 1 and 2): "Unknown Call" for an id without name, "Unknown Call
    // Type" for another type.
    static const char* name(uint32_t type, uint32_t id);
    // The name of a message from its header words, looking through a sequence envelope.
    static const char* messageName(std::span<const uint8_t> message);

    // addr: 4 bytes (the low half) at 2.0, else 8.
    void writeAddr(WireWriter& w, uint64_t v) const;
    bool readAddr(WireReader& r, uint64_t& v) const;
    // 4 bytes from 6.0, nothing below.
    void writeU32From6(WireWriter& w, uint32_t v) const;
    void readU32From6(WireReader& r, uint32_t& v) const;
    void writeU32From7(WireWriter& w, uint32_t v) const;

    void write(WireWriter& w, const VEPULocation_t& v) const;
    void read(WireReader& r, VEPULocation_t& v) const;
    void write(WireWriter& w, const VEPUAddress_t& v) const;
    void read(WireReader& r, VEPUAddress_t& v) const;
    void write(WireWriter& w, const VEPUBptRequest_t& v) const;
    void read(WireReader& r, VEPUBptRequest_t& v) const;
    void write(WireWriter& w, const VEPUBptInfo_t& v) const;
    void write(WireWriter& w, const VEPUTargetFeatures_t& v) const;
    void write(WireWriter& w, const VEPUTargetInfo_t& v) const;
    void write(WireWriter& w, const VEPUExecMode_t& v) const;
    void write(WireWriter& w, const VEPUResetLevel_t& v) const;
    void write(WireWriter& w, const VEPUException_t& v) const;
    void write(WireWriter& w, const VEPUPipeStage_t& v) const;
    void write(WireWriter& w, const VEPUPipeStageField_t& v) const;
    void write(WireWriter& w, const VEPUMemSpaceInfo_t& v) const;
    void write(WireWriter& w, const VEPUMemBlockInfo_t& v) const;
    void write(WireWriter& w, const VEPURegGroup_t& v) const;
    void write(WireWriter& w, const VEPURegInfo_t& v) const;
    void write(WireWriter& w, const VEPUReg_t& v) const;
    void read(WireReader& r, VEPUReg_t& v) const;
    void write(WireWriter& w, const VEPUCacheInfo_t& v) const;
    void write(WireWriter& w, const VEPUParameterInfo_t& v) const;
    void write(WireWriter& w, const VEPUParameterValue_t& v) const;
    void read(WireReader& r, VEPUParameterValue_t& v) const;
    void write(WireWriter& w, const VEPUProfileRegAccess_t& v) const;
    void read(WireReader& r, VEPUProfileRegAccess_t& v) const;
    void write(WireWriter& w, const VEPUProfileMemAccess_t& v) const;
    void read(WireReader& r, VEPUProfileMemAccess_t& v) const;
    void read(WireReader& r, VEPUProfileSetup_t& v) const;
    void write(WireWriter& w, const VEPUProfileTraceEntry_t& v) const;
    void write(WireWriter& w, const VEPUInstructionResult_t& v) const;

private:
    uint32_t version_ = kVersion2_0;
    uint32_t limit_ = 64;
};

// The text of a fixed record field, never more than 1023 bytes: a field that arrived without NUL is cut.
std::string_view recordText(const char* field, size_t size);
template <size_t N>
std::string_view recordText(const char (&field)[N]) {
    return recordText(field, N);
}

}  // namespace nubix
