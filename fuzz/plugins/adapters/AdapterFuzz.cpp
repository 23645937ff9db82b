// A target whose tables and answers come from the input: counts that claim more than was asked for or delivered,
// failing list calls, registers of any width and type, compounds that contain themselves or unknown registers,
// and memory accesses that report any number of units done. Construction must end, and requests made of the
// adapter must stay within their buffers and the transfer limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPURecords.h"
#include "kova/codec/KovaRecords.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/resource/KovaInstanceResource.h"
#include "plugins/adapters/VEPUKovaAdapter.h"

namespace {

using namespace nubix;

// Counted in bits, as the check below multiplies the data size by 8: 64 << 20 bits are 8 MiB.
constexpr uint64_t kTransferLimit = 64u << 20;

// Draws each answer from the provider that the main loop also uses, so the sequence of calls
// decides which bytes become which answer. When the input is spent, ranges yield their minimum and
// booleans false: fill() then writes no record and leaves the count alone, and status() reports an
// error.
class FuzzedTarget : public UnsupportedVEPU {
public:
    // Keeps a reference, so the provider must outlive the target.
    explicit FuzzedTarget(FuzzedDataProvider& input) : input_(input) {}

    RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t* found) override {
        if (std::string(name) != "nubix.VEPU2") {
            return nullptr;
        }
        if (found != nullptr) {
            *found = 0;
        }
        return static_cast<VEPU*>(this);
    }
    // These counts are drawn independently of the tables, which may deliver more or fewer records
    // than announced here.
    VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) override {
        features->nrMemSpaces = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
        features->nrRegisterGroups = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
        return status();
    }
    // A group's register count sizes the chunk in which its table is fetched, so it stays small here.
    VEPUReturn_t VEPURegGetGroups(uint32_t, uint32_t desired, uint32_t* actual, VEPURegGroup_t* out) override {
        return fill(
            desired, actual,
            [&](uint32_t) {
                // The group number is any byte and may repeat within a table.
                return VEPURegGroup_t(input_.ConsumeIntegral<uint8_t>(), "",
                                      input_.ConsumeIntegralInRange<uint32_t>(0, 64), "g", input_.ConsumeBool());
            },
            out);
    }
    VEPUReturn_t VEPURegGetMap(uint32_t, uint32_t, uint32_t desired, uint32_t* actual, VEPURegInfo_t* out) override {
        return fill(
            desired, actual,
            [&](uint32_t) {
                VEPURegInfo_t reg;
                const std::string name = "r" + std::to_string(input_.ConsumeIntegral<uint8_t>());
                std::strncpy(reg.name, name.c_str(), VEPU_TEXT_FIELD_SIZE - 1);
                // Only 16 numbers exist, so a table of more than 16 records must contain
                // duplicates, and smaller ones may.
                reg.regNumber = input_.ConsumeIntegralInRange<uint32_t>(0, 15);
                // Covers zero, widths that are not whole bytes, and widths beyond one 64-bit word;
                // 300 bits need five words.
                reg.bitsWide = input_.ConsumeIntegralInRange<uint32_t>(0, 300);
                reg.display = input_.ConsumeIntegralInRange<uint32_t>(0, 12);
                reg.attribute = input_.ConsumeIntegralInRange<uint32_t>(0, 6);
                // The component count is a claim of its own: VEPURegGetCompound decides separately
                // how many components it hands over.
                if (input_.ConsumeBool()) {
                    reg.details.type = VEPU_REGTYPE_Compound;
                    reg.details.count = input_.ConsumeIntegralInRange<uint32_t>(0, 20);
                }
                return reg;
            },
            out);
    }
    VEPUReturn_t VEPURegGetCompound(uint32_t, uint32_t, uint32_t desired, uint32_t* actual,
                                    uint32_t* components) override {
        // Numbers 0 to 15 can name a register of the map, including the compound itself, which
        // gives cycles. 16 and 17 lie outside the range the map uses.
        return fill(
            desired, actual, [&](uint32_t) { return input_.ConsumeIntegralInRange<uint32_t>(0, 17); }, components);
    }
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            // Returns fewer bytes when the input runs short; the rest of the register then keeps
            // what the caller had there. An empty vector may have a null data pointer, hence the
            // test before memcpy.
            const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(VEPU_REGISTER_VALUE_SIZE);
            if (!bytes.empty()) {
                std::memcpy(regs[i].bytes, bytes.data(), bytes.size());
            }
        }
        *read = input_.ConsumeIntegral<uint32_t>();
        return status();
    }
    VEPUReturn_t VEPURegWrite(uint32_t, VEPUReg_t*, uint32_t* written, uint8_t) override {
        *written = input_.ConsumeIntegral<uint32_t>();
        return status();
    }
    VEPUReturn_t VEPUGetParameters(uint32_t, uint32_t desired, uint32_t* actual, VEPUParameterInfo_t* out) override {
        return fill(
            desired, actual,
            [&](uint32_t i) {
                // The identifier is the index within this reply, so names and identifiers are
                // unique in one table while the type varies.
                return VEPUParameterInfo_t(i, ("p" + std::to_string(i)).c_str(),
                                           input_.ConsumeIntegralInRange<uint32_t>(0, 4), "", 1, 0, 0, 0, "");
            },
            out);
    }
    VEPUReturn_t VEPUMemGetSpaces(uint32_t, uint32_t desired, uint32_t* actual, VEPUMemSpaceInfo_t* out) override {
        return fill(
            desired, actual,
            [&](uint32_t) {
                VEPUMemSpaceInfo_t space;
                std::strncpy(space.memSpaceName, "m", VEPU_TEXT_FIELD_SIZE - 1);
                space.memSpaceId = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                // Zero is included on purpose in the range: a unit without bits must not lead to a
                // division by zero.
                space.bitsPerMau = input_.ConsumeIntegralInRange<uint32_t>(0, 64);
                space.nrMemBlocks = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                space.endianness = input_.ConsumeIntegral<uint8_t>();
                return space;
            },
            out);
    }
    VEPUReturn_t VEPUMemGetBlocks(uint32_t, uint32_t, uint32_t desired, uint32_t* actual,
                                  VEPUMemBlockInfo_t* out) override {
        return fill(
            desired, actual,
            [&](uint32_t) {
                uint32_t multiples[VEPU_MAU_MULTIPLES_COUNT] = {};
                for (uint32_t& m : multiples) {
                    m = input_.ConsumeIntegralInRange<uint32_t>(0, 16);
                }
                // Both draws are 16 bits wide and are added as 64-bit values, so the end is never
                // below the start and is at most 131070.
                const uint64_t start = input_.ConsumeIntegral<uint16_t>();
                return VEPUMemBlockInfo_t("b", "", 0, 0, start, start + input_.ConsumeIntegral<uint16_t>(),
                                          input_.ConsumeIntegralInRange<uint32_t>(0, 8), 0, multiples,
                                          input_.ConsumeIntegralInRange<uint32_t>(0, 8), 0);
            },
            out);
    }
    VEPUReturn_t VEPUMemRead(VEPUAddress_t, uint32_t units, uint32_t size, uint8_t* data, uint32_t* done,
                             uint8_t) override {
        // Widened before multiplying: 65536 units of 65536 bytes would wrap to zero in 32 bits. A
        // short input fills only the front of the caller's buffer, whatever count is reported.
        const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(size_t{units} * size);
        if (!bytes.empty()) {
            std::memcpy(data, bytes.data(), bytes.size());
        }
        *done = input_.ConsumeBool() ? units : input_.ConsumeIntegral<uint32_t>();
        return status();
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t, uint32_t units, uint32_t, const uint8_t*, uint32_t* done,
                              uint8_t) override {
        *done = input_.ConsumeBool() ? units : input_.ConsumeIntegral<uint32_t>();
        return status();
    }

private:
    VEPUReturn_t status() {
        // One value in eight fails. Callers draw this after writing their results, so an error can
        // accompany complete data and a success can accompany a false count.
        return input_.ConsumeIntegralInRange<int>(0, 7) == 0 ? VEPU_STATUS_GeneralError : VEPU_STATUS_OK;
    }
    // Writes up to desired records (at most 40 in all), then claims any count.
    template <class Record, class Make>
    VEPUReturn_t fill(uint32_t desired, uint32_t* actual, Make make, Record* out) {
        // The smaller of the two bounds keeps the writes inside the caller's array: with desired
        // 10 and a draw of 25, ten records are written.
        const uint32_t n = std::min<uint32_t>(desired, input_.ConsumeIntegralInRange<uint32_t>(0, 40));
        for (uint32_t i = 0; i < n; ++i) {
            out[i] = make(i);
        }
        // Three outcomes: an arbitrary count, the true count, or, when both draws are false, a
        // count left as the caller initialised it.
        if (input_.ConsumeBool()) {
            *actual = input_.ConsumeIntegral<uint32_t>();
        } else if (input_.ConsumeBool()) {
            *actual = n;
        }
        return status();
    }

    FuzzedDataProvider& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kova::r0main;
    FuzzedDataProvider input(data, size);
    KovaGlobalInstance global;
    KovaInstance instance(&global, "component.fuzzed", KovaInstance::kThrowOnFailure);
    FuzzedTarget target(input);
    VEPUTargetInfo_t info;
    // Calls made to the target during construction consume input, and the requests below live on
    // what remains. The adapter is declared last and so is destroyed before the target, instance
    // and provider it was given.
    hx::VEPUKovaAdapter adapter(instance, &target, nullptr, &info, hx::AdapterSwitches{});

    // Each round draws at least one byte for the register number, so the loop ends.
    while (input.remaining_bytes() > 0) {
        ResourceInfo reg;
        // Number and width are not taken from the target's table, so a request may name an unknown
        // register or contradict the width announced for it.
        reg.subRscId = input.ConsumeIntegralInRange<uint32_t>(0, 17);
        reg.bitWidth = input.ConsumeIntegralInRange<uint32_t>(0, 300);
        ResourceReadResult read;
        std::vector<uint64_t> words(input.ConsumeIntegralInRange<size_t>(0, 5));
        for (uint64_t& word : words) {
            word = input.ConsumeIntegral<uint64_t>();
        }
        const std::string text = input.ConsumeRandomLengthString(64);
        // The data pointer is set only if the words cover the width rounded up to bytes. For 65
        // bits, 9 bytes are needed: one word gives null, two suffice. Five words cover the largest
        // width, 300 bits.
        const ResourceWriteValue value{words.size() * 8 >= (reg.bitWidth + 7) / 8 ? words.data() : nullptr, &text};
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
            adapter.readRegister(reg, read);
            break;
        case 1:
            adapter.readWideRegister(reg, read);
            break;
        case 2:
            adapter.readStringRegister(reg, read);
            break;
        case 3:
            // The value carries no length, so a buffer shorter than the register would make this
            // harness itself the cause of an overread.
            if (value.data != nullptr) {
                adapter.writeWideRegister(reg, value);
            }
            break;
        case 4:
            adapter.writeStringRegister(reg, value);
            break;
        default: {
            MemorySpaceInfo space;
            space.spaceId = input.ConsumeIntegralInRange<uint32_t>(0, 3);
            const uint64_t address = input.ConsumeIntegral<uint64_t>();
            uint64_t width = input.ConsumeIntegralInRange<uint64_t>(0, 16);
            uint64_t count = input.ConsumeIntegralInRange<uint64_t>(0, 512);
            if (input.ConsumeBool()) {
                // Sizes that overflow or pass the limit, refused before anything is allocated.
                width = input.ConsumeIntegral<uint64_t>() | 1;
                // The low bit set in width rules out division by zero, and the extra 1 puts the
                // true product above the limit: for width 3, 22369622 units make 67108866 bits
                // against 67108864. For large widths the product also wraps in 64 bits.
                count = (kTransferLimit / width) + 1 + input.ConsumeIntegral<uint32_t>();
            }
            MemoryReadResult memory;
            adapter.readMemory(space, address, width, count, memory);
            // The slack of 8 bits allows for rounding the total up to a byte, not each unit. Three
            // units of 12 bits are 36 bits: 5 bytes pass, 6 bytes abort. The error list may hold
            // up to two entries for each unit.
            if (memory.data.size() * 8 > kTransferLimit || memory.data.size() * 8 > width * count + 8 ||
                memory.error.size() > 2 * count) {
                std::abort();
            }
            break;
        }
        }
        // Without strings, at most six 64-bit words may come back: 320 bits for the widest request
        // plus one spare word.
        if (read.data.size() * 64 > 320 + 64 && read.strings.empty()) {
            std::abort();
        }
    }
    return 0;
}
