/*
 * Tests the memory, resource and checkpoint add-ons of an instance the way a client uses them: by
 * function name through call(), with delegates playing the part of the simulated component. The
 * fixture puts a client and a component under one global instance; a test adds the add-on or
 * memory space it needs, sends requests and compares code, message and result. The memory
 * delegates and the tests share the byte array ram, so a test can prepare what a read returns and
 * inspect what a write left. Much of the checking is about order: which error wins when a request
 * has several, and whether a delegate runs at all.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "KovaTestClient.h"
#include "kova/instance/KovaInstanceBuilder.h"
#include "kova/instance/checkpoint/KovaInstanceCheckpoint.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/resource/KovaInstanceResource.h"

namespace kova::r0main::test {
namespace {

// Gives a default KovaValue when the object has no such member, so an expectation against
// KovaValue() also holds for a member that is absent. The value may be read only after findMember
// has succeeded, because that is what places the reader on it.
KovaValue member(const KovaValue& object, const char* name) {
    KovaU64JsonReader reader(object);
    KovaU64JsonObjectReader members = reader.openObject();
    return members.findMember(std::string_view(name)) ? members.reader().readValue() : KovaValue();
}

// A component with 4 KiB of little-endian memory at 0x1000.
class Component : public ::testing::Test {
protected:
    Component() {
        KovaInstanceMemory& memory = component.getBuilder().createInstanceMemory();
        // The first space added gets id 0, which the tests pass as spaceId.
        MemorySpaceInfo& space = memory.addMemorySpace("ram");
        space.minAddr = 0x1000;
        space.maxAddr = 0x1fff;
        space.endianness = "little";
        // The only attribute this space declares. Requests may leave it out, as the round trip
        // below does, but another name or a value that is not a Boolean is refused.
        space.attrib["secure"] = ArgumentInfo{"Boolean", "secure access", {}, true, {}};
        space.read = [this](const MemorySpaceInfo&, uint64_t address, uint64_t width, uint64_t count,
                            const KovaValueMap&, MemoryReadResult& result) {
            const uint64_t bytes = width * count;
            // Only the start address has been checked against the space by now, so the end must be
            // checked here. 32 bytes at 0x1ff0 give 0xff0 + 0x20 = 0x1010, which is more than
            // 0x1000, and abort; 16 bytes there end exactly at 0x1000 and pass.
            if (address - 0x1000 + bytes > ram.size()) {
                return int32_t{E_error_memory_abort};
            }
            // Rounds up to whole words and zeroes them first. A read of 3 bytes takes one word,
            // whose upper five bytes stay zero, and the tests compare whole words.
            result.data.assign((bytes + 7) / 8, 0);
            std::memcpy(result.data.data(), ram.data() + (address - 0x1000), bytes);
            return int32_t{0};
        };
        space.write = [this](const MemorySpaceInfo&, uint64_t address, uint64_t width, uint64_t count,
                             const KovaValueMap&, const std::vector<uint64_t>& data, MemoryWriteResult&) {
            const uint64_t bytes = width * count;
            if (address - 0x1000 + bytes > ram.size()) {
                return int32_t{E_error_memory_abort};
            }
            // Counted after the range check, so the number tells how many writes changed ram.
            ++writes;
            // The bytes are packed into the words lowest first. A plain copy puts them at rising
            // addresses only on a little-endian host, which matches the endianness declared for
            // the space.
            std::memcpy(ram.data() + (address - 0x1000), data.data(), bytes);
            return int32_t{0};
        };
    }

    // Sends one memory request from client to component. A null data leaves the member out
    // altogether, as a read does, and extra runs last on the same params object, so a test can
    // append members such as "attrib".
    Answer access(const char* method, uint64_t spaceId, uint64_t address, uint64_t width, uint64_t count,
                  const std::vector<uint64_t>* data = nullptr, const Params& extra = {}) {
        return call(client, component.getInstanceId(), method, [&](KovaU64JsonObjectWriter& p) {
            p.member("spaceId").putU64(spaceId);
            p.member("address").putU64(address);
            p.member("byteWidth").putU64(width);
            p.member("count").putU64(count);
            if (data != nullptr) {
                p.member("data").putU64Array(*data);
            }
            if (extra) {
                extra(p);
            }
        });
    }

    // Declared first because both instances take its address; members are destroyed in reverse
    // order, so it also outlives them.
    KovaGlobalInstance global;
    KovaInstance component{&global, "component.mem", 2};
    KovaInstance client{&global, "client.debugger", 2};
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x1000);
    int writes = 0;
};

// The address 0x1100 is a multiple of 16 and therefore aligned for each width tried. Three
// elements give 1, 1, 2, 3 and 6 words for the widths 1, 2, 4, 8 and 16, so both partly filled and
// full last words occur.
TEST_F(Component, WritesAndReadsBackEveryWidth) {
    for (uint64_t width : {1, 2, 4, 8, 16}) {
        const uint64_t count = 3;
        std::vector<uint64_t> data((width * count + 7) / 8);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = 0x0102030405060708ULL * (i + width);
        }
        // Clears the bytes of the last word that the transfer does not cover, since a read returns
        // them as zero. For width 4, 12 bytes leave 4 in the last word and the mask keeps 32 bits.
        // With a remainder of 0 the mask would be 0 and wipe a full word, hence the condition.
        if (width * count % 8 != 0) {
            data.back() &= (1ULL << (8 * (width * count % 8))) - 1;
        }
        ASSERT_EQ(access("memory_write", 0, 0x1100, width, count, &data).code, 0) << width;
        Answer read = access("memory_read", 0, 0x1100, width, count);
        ASSERT_EQ(read.code, 0) << width;
        EXPECT_EQ(member(read.result, "data"), KovaValue(data)) << width;
        EXPECT_EQ(member(read.result, "error"), KovaValue()) << width;
    }
    // A single byte at an odd address: width 1 is aligned anywhere, and 0x1003 must land at offset
    // 3.
    std::vector<uint64_t> one{0xAB};
    ASSERT_EQ(access("memory_write", 0, 0x1003, 1, 1, &one).code, 0);
    EXPECT_EQ(ram[3], 0xAB);
}

TEST_F(Component, EachReadAnswersOnlyItsOwnWordsAlsoWhenAReadIsMadeInsideAnother) {
    for (size_t i = 0; i < ram.size(); ++i) {
        ram[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Builds the expected answer from ram itself, with the unused bytes of the last word zero: 9
    // bytes give two words, the second holding one byte.
    auto words = [&](uint64_t address, uint64_t bytes) {
        std::vector<uint64_t> expected((bytes + 7) / 8, 0);
        std::memcpy(expected.data(), ram.data() + (address - 0x1000), bytes);
        return KovaValue(expected);
    };
    // A space whose delegate writes straight into the place that the answer keeps for the data.
    KovaInstanceMemory& memory = component.getBuilder().getMemoryAddOn();
    MemorySpaceInfo& direct = memory.addMemorySpace("direct");
    direct.minAddr = 0x1000;
    direct.maxAddr = 0x1fff;
    direct.read = [&](const MemorySpaceInfo&, uint64_t address, uint64_t, uint64_t count, const KovaValueMap&,
                      MemoryReadResult& result) {
        // The place offered is counted in words, rounded up. The requests to this space have width
        // 1, so count is also the number of bytes.
        EXPECT_EQ(result.inPlace.count, (count + 7) / 8);
        // Must come before the copy. A read of 3 bytes fills only part of the last word, and the
        // other five bytes would otherwise keep whatever was there before.
        result.inPlace.words[result.inPlace.count - 1] = 0;
        std::memcpy(result.inPlace.words, ram.data() + (address - 0x1000), count);
        // The delegate leaves result.data empty; this flag is what tells that the words are
        // already in place.
        result.inPlace.written = true;
        return int32_t{0};
    };
    // Large, then smaller, then large again, by either kind of delegate: nothing of an earlier answer shows in a
    // later one.
    for (uint64_t spaceId : {uint64_t{0}, direct.spaceId}) {
        for (const auto& [address, count] :
             {std::pair{0x1000, 0x1000}, {0x1010, 3}, {0x1800, 0x100}, {0x1000, 0x1000}, {0x1020, 9}}) {
            Answer read = access("memory_read", spaceId, address, 1, count);
            ASSERT_EQ(read.code, 0) << count;
            EXPECT_EQ(member(read.result, "data"), words(address, count)) << spaceId << " " << count;
        }
    }
    // A space whose delegate reads "ram" through Kova before it answers with its own words.
    MemorySpaceInfo& mirror = memory.addMemorySpace("mirror");
    mirror.minAddr = 0x1000;
    mirror.maxAddr = 0x1fff;
    Answer inner;
    // The outer data is filled in before the inner read starts. If both answers shared one buffer,
    // the inner 20 bytes would overwrite the pattern and the outer comparison would fail.
    mirror.read = [&](const MemorySpaceInfo&, uint64_t, uint64_t, uint64_t count, const KovaValueMap&,
                      MemoryReadResult& result) {
        result.data.assign(count, 0x5A5A5A5A5A5A5A5AULL);
        inner = access("memory_read", 0, 0x1040, 1, 20);
        return int32_t{0};
    };
    Answer outer = access("memory_read", mirror.spaceId, 0x1000, 8, 5);
    ASSERT_EQ(outer.code, 0) << outer.message;
    ASSERT_EQ(inner.code, 0) << inner.message;
    EXPECT_EQ(member(outer.result, "data"), KovaValue(std::vector<uint64_t>(5, 0x5A5A5A5A5A5A5A5AULL)));
    EXPECT_EQ(member(inner.result, "data"), words(0x1040, 20));
}

// Several rows carry more than one mistake or sit just past a limit, so they fix the order of the
// checks as well as the errors.
TEST_F(Component, RefusesBadAccessesBeforeTheDelegate) {
    const std::vector<uint64_t> shortData{1};
    struct Case {
        const char* method;
        uint64_t spaceId, address, width, count;
        const std::vector<uint64_t>* data;
        Params extra;
        int32_t code;
        const char* message;
    };
    // The first row has a bad width too, yet the unknown space wins. 0x1006 leaves 2 when divided
    // by 4. Eight times 1 << 61 is 2^64, which wraps to 0 in 64 bits, so the size limit has to
    // hold without trusting the product; the next row is one byte over 64 MiB. The read of 32
    // bytes at 0x1ff0 starts inside the space and is refused by the delegate itself, while the
    // write there already fails for having one word instead of four.
    const Case cases[] = {
        {"memory_read", 1, 0x1000, 3, 1, nullptr, {}, E_unknown_memory_space_id, "Unknown memory space id."},
        {"memory_read",
         0,
         0x2000,
         4,
         1,
         nullptr,
         {},
         E_address_out_of_range,
         "address (0x2000) must be within [0x1000..0x1fff]"},
        {"memory_read", 0, 0x1000, 0, 1, nullptr, {}, E_data_size_error, "byteWidth must be power of 2"},
        {"memory_read", 0, 0x1000, 3, 1, nullptr, {}, E_data_size_error, "byteWidth must be power of 2"},
        {"memory_write", 0, 0x1000, 3, 1, &shortData, {}, E_data_size_error, "byteWidth should be power of 2"},
        {"memory_read", 0, 0x1006, 4, 1, nullptr, {}, E_unaligned_access, "address must be naturally aligned"},
        {"memory_read", 0, 0x1000, 4, 0, nullptr, {}, E_data_size_error, "Count must be non-zero"},
        {"memory_read", 0, 0x1000, 8, 1ULL << 61, nullptr, {}, E_data_size_error, "Transfer too large"},
        {"memory_read", 0, 0x1000, 1, (64ULL << 20) + 1, nullptr, {}, E_data_size_error, "Transfer too large"},
        {"memory_write", 0, 0x1000, 8, 2, &shortData, {}, E_data_size_error, "Not enough data"},
        {"memory_read", 0, 0x1000, 4, 1, nullptr,
         [](auto& p) { p.member("attrib").beginObject().member("nope").putBool(true); }, E_unsupported_attribute_name,
         "Unsupported attribute name."},
        {"memory_read", 0, 0x1000, 4, 1, nullptr,
         [](auto& p) { p.member("attrib").beginObject().member("secure").putU64(1); }, E_unsupported_attribute_value,
         "Unsupported attribute value."},
        {"memory_read", 0, 0x1ff0, 4, 8, nullptr, {}, E_error_memory_abort, "Failed to read memory"},
        {"memory_write", 0, 0x1ff0, 8, 4, &shortData, {}, E_data_size_error, "Not enough data"},
    };
    for (const Case& c : cases) {
        Answer answer = access(c.method, c.spaceId, c.address, c.width, c.count, c.data, c.extra);
        EXPECT_EQ(answer.code, c.code) << c.method << " " << c.message;
        EXPECT_EQ(answer.message, c.message);
    }
    // None of the refused writes reached ram.
    EXPECT_EQ(writes, 0);
    // The same attribute that was refused as a number is accepted as a Boolean.
    Answer secure = access("memory_read", 0, 0x1000, 4, 1, nullptr,
                           [](auto& p) { p.member("attrib").beginObject().member("secure").putBool(true); });
    EXPECT_EQ(secure.code, 0);
}

// Fixes the order of the checks for sideband requests: argument types, then the space, then the
// address range, then the attribute names.
TEST_F(Component, ReadsEverySidebandArgumentBeforeCheckingAny) {
    auto sideband = [&](uint64_t spaceId, uint64_t address, const Params& extra) {
        return call(client, component.getInstanceId(), "memory_getSidebandInfo", [&](KovaU64JsonObjectWriter& p) {
            p.member("spaceId").putU64(spaceId);
            p.member("address").putU64(address);
            if (extra) {
                extra(p);
            }
        });
    };
    // No sideband delegate is set on the space, and the answer is still a success with an empty
    // object.
    Answer plain = sideband(0, 0x1000, {});
    ASSERT_EQ(plain.code, 0) << plain.message;
    EXPECT_TRUE(memberNames(plain.result).empty());
    // Rows with two mistakes show which one is reported. At 0x2000 the attribute "nope" is wrong
    // as well, but the range error comes first; at 0x1000 only the attribute is left to complain
    // about.
    const struct {
        uint64_t spaceId, address;
        Params extra;
        int32_t code;
    } cases[] = {
        // A mistyped argument is found while reading, before the unknown space.
        {7, 0x1000, [](auto& p) { p.member("attrib").putU64(1); }, E_argument_type_mismatch},
        {7, 0x1000, [](auto& p) { p.member("request").putU64(1); }, E_argument_type_mismatch},
        {7, 0x1000, {}, E_unknown_memory_space_id},
        {0, 0x2000, [](auto& p) { p.member("attrib").beginObject().member("nope").putBool(true); },
         E_address_out_of_range},
        {0, 0x1000, [](auto& p) { p.member("attrib").beginObject().member("nope").putBool(true); },
         E_unsupported_attribute_name},
    };
    for (const auto& c : cases) {
        Answer a = sideband(c.spaceId, c.address, c.extra);
        EXPECT_EQ(a.code, c.code) << c.spaceId << " " << c.address << " " << a.message;
    }
}

// A request that is wrong as a whole fails as a whole, while a delegate that fails is reported for
// its own resource and leaves the others intact.
TEST_F(Component, ReadsAndWritesResourcesPerResource) {
    KovaInstanceResource& resources = component.getBuilder().createInstanceResource();
    // A resource outside every group keeps its id, 0 here.
    EXPECT_THROW(resources.addResource("uint", "early", ""), KovaInternalError);
    // A group must be open before a resource is added. As the refused "early" used up id 0, the
    // three resources below have the ids 1, 2 and 3.
    resources.beginResourceGroup("Core", "core registers", 0, "");
    uint64_t r0[2] = {0x1111, 0x1};
    ResourceEntry& wide = resources.addResource("uint", "R0", "65 bits");
    // 65 bits need two 64-bit words, so R0 takes two entries of the data array in reads and in
    // writes.
    wide.info.bitWidth = 65;
    wide.read = [&](const ResourceInfo&, ResourceReadResult& result) {
        result.data.insert(result.data.end(), r0, r0 + 2);
        return 0;
    };
    wide.write = [&](const ResourceInfo&, const ResourceWriteValue& value) {
        r0[0] = value.data[0];
        r0[1] = value.data[1];
        return 0;
    };
    ResourceEntry& broken = resources.addResource("uint", "R1", "");
    broken.info.bitWidth = 1;
    // Delivers a word and then fails, to show that the 7 does not reach the client.
    broken.read = [](const ResourceInfo&, ResourceReadResult& result) {
        result.data.push_back(7);
        return int32_t{E_error_reading_resource};
    };
    ResourceEntry& label = resources.addResource("string", "LABEL", "");
    label.read = [](const ResourceInfo&, ResourceReadResult& result) {
        result.strings.push_back("hello");
        return 0;
    };
    // The returned lambda keeps its own copy of the list, because the parameter is gone by the
    // time the request is written.
    auto ids = [](std::vector<uint64_t> list) { return [list](auto& p) { p.member("rscIds").putU64Array(list); }; };
    const uint64_t target = component.getInstanceId();
    Answer read = call(client, target, "resource_read", ids({1, 2, 3}));
    ASSERT_EQ(read.code, 0) << read.message;
    // Two words for R0, then a zero in the place of the failed R1, so that the words after it
    // would keep their positions. LABEL is a string and adds nothing here.
    EXPECT_EQ(member(read.result, "data"), KovaValue(std::vector<uint64_t>{0x1111, 0x1, 0}));
    // Errors come as pairs of resource id and code; the call itself still succeeds.
    EXPECT_EQ(member(read.result, "error"), KovaValue(std::vector<uint64_t>{2, uint64_t{E_error_reading_resource}}));
    EXPECT_EQ(call(client, target, "resource_read", ids({4})).code, E_unknown_resource_id);

    // R0 needs two words and gets one, which fails the whole request.
    Answer tooFew = call(client, target, "resource_write", [](auto& p) {
        p.member("rscIds").putU64Array(std::vector<uint64_t>{1});
        p.member("data").putU64Array(std::vector<uint64_t>{5});
    });
    EXPECT_EQ(tooFew.code, E_data_size_error);
    EXPECT_EQ(tooFew.message, "Not enough data for specified resources.");
    // R0 takes both data words and LABEL takes its value from "strings". LABEL has no write
    // delegate, so it yields an error pair while R0 is still written.
    Answer written = call(client, target, "resource_write", [](auto& p) {
        p.member("rscIds").putU64Array(std::vector<uint64_t>{1, 3});
        p.member("data").putU64Array(std::vector<uint64_t>{5, 0});
        writeStringArrayMember(p, KovaU64JsonStringConstant("strings"), {"x"});
    });
    EXPECT_EQ(written.code, 0);
    // Going through int64_t extends the sign, so a negative code compares as the same 64-bit
    // pattern that the answer holds.
    EXPECT_EQ(member(written.result, "error"),
              KovaValue(std::vector<uint64_t>{3, static_cast<uint64_t>(int64_t{E_not_implemented})}));
    EXPECT_EQ(r0[0], 5u);
    // LABEL needs no data words, so the empty array is acceptable and the mistyped "strings" is
    // what fails.
    Answer mistyped = call(client, target, "resource_write", [](auto& p) {
        p.member("rscIds").putU64Array(std::vector<uint64_t>{3});
        p.member("data").putU64Array(std::vector<uint64_t>{});
        p.member("strings").putU64(7);
    });
    EXPECT_EQ(mistyped.code, E_argument_type_mismatch) << mistyped.message;

    // Group and id narrow the list together: of the three resources in "Core" one remains.
    Answer listed = call(client, target, "resource_getList", [](auto& p) {
        p.member("group").putString("Core");
        p.member("rscId").putU64(3);
    });
    KovaU64JsonReader reader(listed.result);
    EXPECT_EQ(reader.openArray().count(), 1u);
    EXPECT_EQ(call(client, target, "resource_getList", [](auto& p) { p.member("group").putString("None"); }).code,
              E_unknown_resource_group);
}

TEST_F(Component, RefusesCheckpointDirectoriesThatNameOtherPaths) {
    KovaInstanceCheckpoint& checkpoint = component.getBuilder().createInstanceCheckpoint();
    const uint64_t target = component.getInstanceId();
    auto withDir = [](std::string dir) { return [dir](auto& p) { p.member("checkpointDir").putString(dir); }; };
    // Without a restore delegate the code says that nothing is implemented, while the message
    // names the operation that failed.
    Answer fresh = call(client, target, "checkpoint_restore", withDir("/tmp/x"));
    EXPECT_EQ(fresh.code, E_not_implemented);
    EXPECT_EQ(fresh.message, "Failed to restore checkpoint");
    std::vector<std::string> seen;
    // Records each directory that gets through, so the list shows which requests were stopped
    // earlier. "/full" plays a save that fails in the delegate.
    checkpoint.setSaveDelegate([&](const std::string& dir) {
        seen.push_back(dir);
        return dir == "/full" ? int32_t{E_error_saving_checkpoint} : int32_t{0};
    });
    EXPECT_EQ(call(client, target, "checkpoint_save").code, E_missing_mandatory_argument);
    EXPECT_EQ(call(client, target, "checkpoint_save", withDir("")).code, E_error_saving_checkpoint);
    // The explicit length of 11 keeps the zero byte and what follows it; built from the literal
    // alone, the string would end after "/tmp/a". Code that takes a C string would likewise see
    // only that shorter path.
    EXPECT_EQ(call(client, target, "checkpoint_save", withDir(std::string("/tmp/a\0/etc", 11))).code,
              E_error_saving_checkpoint);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(call(client, target, "checkpoint_save", withDir("/ok")).code, 0);
    Answer full = call(client, target, "checkpoint_save", withDir("/full"));
    EXPECT_EQ(full.code, E_error_saving_checkpoint);
    EXPECT_EQ(full.message, "Failed to save checkpoint");
    // Only the two acceptable directories arrived, in call order and unchanged.
    EXPECT_EQ(seen, (std::vector<std::string>{"/ok", "/full"}));
}

}  // namespace
}  // namespace kova::r0main::test
