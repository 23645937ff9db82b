#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interfaces/nubix/VEPUBreakpointRecords.h"
#include "interfaces/nubix/VEPUMemoryRecords.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPURegisterRecords.h"
#include "interfaces/nubix/VEPUTargetRecords.h"
#include "interfaces/nubix/VEPUTextField.h"
#include "remote/VEPUMarshaller.h"

namespace nubix {
namespace {

template <class Record>
std::vector<uint8_t> encode(uint32_t version, const Record& record) {
    VEPUMarshaller m;
    m.setVersion(version);
    WireWriter w;
    m.write(w, record);
    return {w.payload(), w.payload() + w.size()};
}

TEST(Marshaller, AddressWidthAndTextBoundFollowTheVersion) {
    VEPUMarshaller m;
    EXPECT_EQ(m.stringLimit(), 64u);
    m.setVersion(0x6FFFF);
    EXPECT_EQ(m.stringLimit(), 64u);
    m.setVersion(kVersion7_0);
    EXPECT_EQ(m.stringLimit(), 1024u);

    VEPUAddress_t address;
    address.overlay = 1;
    address.location.spaceId = 2;
    address.location.address = 0x1122334455667788;
    const auto at20 = encode(kVersion2_0, address);
    ASSERT_EQ(at20.size(), 12u);
    EXPECT_EQ(at20[8], 0x88);
    EXPECT_EQ(at20[11], 0x55);
    EXPECT_EQ(encode(0x20001, address).size(), 16u);
}

TEST(Marshaller, TargetNameIsCutToTheBound) {
    VEPUTargetInfo_t info;
    copyToField(info.targetName, std::string(100, 'x'));
    const auto at6 = encode(kVersion6_0, info);
    const auto at7 = encode(kVersion7_0, info);
    // id, then the name: 63 characters and NUL at 6.x, all 100 and NUL at 7.0.
    EXPECT_EQ(at6[4 + 63], 0);
    EXPECT_EQ(at6[4 + 62], 'x');
    EXPECT_EQ(at7[4 + 100], 0);
    // 7.0 adds canRunInBackground.
    EXPECT_EQ(at7.size() - at6.size(), (100 - 63) + 1u);
}

TEST(Marshaller, RecordsThatOlderVersionsLack) {
    const VEPUParameterInfo_t parameter;
    const VEPUCacheInfo_t cache;
    const VEPUTargetFeatures_t features;
    const VEPUMemSpaceInfo_t space;
    // Memory space: two texts, id, bits, maxAddress, blocks, isProgram, minAddress, isVirtual, isCache.
    constexpr size_t kSpaceBase = 2 + 4 + 4 + 8 + 4 + 4 + 8 + 4;
    const struct {
        const char* what;
        size_t size;
        size_t expected;
    } cases[] = {
        {"parameter info below 6.0", encode(0x5FFFF, parameter).size(), 0},
        {"cache info at 2.0", encode(kVersion2_0, cache).size(), 0},
        {"cache info at 2.1", encode(0x20001, cache).size(), 7},
        // Two texts, u32, two u8, the 32 filler bytes only at 2.0 and 3.0, six counts, the PC register.
        {"features at 3.0", encode(kVersion3_0, features).size(), 2 + 4 + 2 + 32 + 24 + 4},
        {"features at 4.0", encode(0x40000, features).size(), 2 + 4 + 2 + 24 + 4},
        {"memory space at 3.0", encode(kVersion3_0, space).size(), kSpaceBase + 1},
        {"memory space at 3.1", encode(0x30001, space).size(), kSpaceBase + 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, c.expected) << c.what;
    }
    EXPECT_EQ(encode(kVersion3_0, features)[8], 0xFF);
}

TEST(Marshaller, RegisterGroupDescriptionOfExactlyTheBoundHasNoNul) {
    VEPURegGroup_t group;
    copyToField(group.name, "core");
    copyToField(group.description, std::string(64, 'd'));
    group.isPseudo = 1;
    const auto bytes = encode(kVersion6_0, group);
    // groupID, "core\0", count, 64 description bytes, the flag.
    ASSERT_EQ(bytes.size(), 4 + 5 + 4 + 64 + 1u);
    EXPECT_EQ(bytes[4 + 5 + 4 + 63], 'd');
    EXPECT_EQ(bytes.back(), 1);
}

TEST(Marshaller, OldBreakpointRequestCarriesTheFirstConditionBytes) {
    VEPUBptRequest_t request;
    copyToField(request.conditions, "x == 1");
    request.type = 7;
    const auto at20 = encode(kVersion2_0, request);
    const auto at30 = encode(kVersion3_0, request);
    EXPECT_EQ(at20.size(), 12 + 4 + 256u);
    EXPECT_EQ(at30.size(), 16 + 4 + 256 + 12u);

    // Reading the same layout back fills exactly those fields.
    VEPUMarshaller m;
    m.setVersion(kVersion3_0);
    WireReader r(at30);
    VEPUBptRequest_t decoded;
    decoded.useFormalCondition = 0;
    m.read(r, decoded);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(fieldText(decoded.conditions), "x == 1");
    EXPECT_EQ(decoded.type, 7u);
    EXPECT_EQ(decoded.useFormalCondition, 0);

    // From 6.0 the conditions travel as the whole field, zeros after the text.
    const auto at6 = encode(kVersion6_0, request);
    EXPECT_EQ(at6[16 + 8 + 4 + 6], 0);
    EXPECT_EQ(at6[16 + 8 + 4 + 1023], 0);
}

TEST(Marshaller, NamesOfCallsAndCallbacks) {
    EXPECT_STREQ(VEPUMarshaller::name(0, 6), "JQDI_XFACE_BYPASS");
    EXPECT_STREQ(VEPUMarshaller::name(2, 13), "VEPU_CB_Refresh");
    EXPECT_STREQ(VEPUMarshaller::name(0, 50), "Unknown Call");
    EXPECT_STREQ(VEPUMarshaller::name(0, 1000), "Unknown Call");
    EXPECT_STREQ(VEPUMarshaller::name(5, 0), "Unknown Call Type");
    const uint8_t enveloped[] = {3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    EXPECT_STREQ(VEPUMarshaller::messageName(enveloped), "JQDI_BPT_SET");
}

TEST(WireReader, TextsNeverReachPastTheMessage) {
    struct Case {
        std::vector<uint8_t> bytes;
        int kind;  // 0 cstrN(n), 1 cstrSkip(n), 2 lstr
        size_t n;
        std::string text;
        size_t consumed;
        bool complete;
    };
    const Case cases[] = {
        {{'a', 'b', 0, 'c'}, 0, 8, "ab", 3, true},
        {{'a', 'b', 'c', 'd'}, 0, 3, "abc", 3, true},  // n bytes without NUL are all text
        {{'a', 'b'}, 0, 0, "", 0, true},
        {{'a', 'b'}, 0, 5, "ab", 2, false},            // ends inside the field
        {{'a', 'b', 'c', 'd'}, 1, 3, "abc", 4, true},  // the byte after n is the terminator
        {{'x'}, 1, 0, "", 1, true},
        {{3, 0, 0, 0, 'h', 'i', 0, 9}, 2, 0, "hi", 7, true},
        {{0, 0, 0, 0, 9}, 2, 0, "", 4, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 'h', 'i'}, 2, 0, "hi", 6, false},
    };
    for (const Case& c : cases) {
        WireReader r(c.bytes);
        const std::string text = c.kind == 0 ? r.cstrN(c.n) : c.kind == 1 ? r.cstrSkip(c.n) : r.lstr();
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r.position(), c.consumed) << c.text;
        EXPECT_EQ(r.complete(), c.complete) << c.text;
    }
}

TEST(WireReader, ShortReadLeavesTheFieldAndAllLaterOnes) {
    const uint8_t bytes[] = {1, 0, 0, 0, 2, 0};
    WireReader r(bytes);
    uint32_t a = 0;
    uint32_t b = 77;
    uint8_t c = 5;
    EXPECT_TRUE(r.u32(a));
    EXPECT_FALSE(r.u32(b));
    EXPECT_FALSE(r.u8(c));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 77u);
    EXPECT_EQ(c, 5);
}

TEST(WireWriter, FramesAndEnvelopesInPlace) {
    WireWriter w;
    w.u32(1);
    w.u32(2);
    w.envelope(9);
    const auto framed = w.framed();
    const std::vector<uint8_t> expected = {16, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(framed.begin(), framed.end()), expected);
}

}  // namespace
}  // namespace nubix
