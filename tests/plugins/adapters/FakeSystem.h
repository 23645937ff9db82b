#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/checkpoint/CheckpointInterface.h"
#include "interfaces/checkpoint/StreamInterface.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPURecords.h"
#include "interfaces/nubix/VEPUSimulation.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/sim/SimulationContext.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "kova/instance/KovaGlobalInstance.h"
#include "support/plugin/ParameterAdapter.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace adapters::test {

using namespace nubix;

// Cuts the text to one character less than the field and pads a shorter one with zeros. The last
// byte is left as it was, so a text that fills the field is terminated only if that byte was zero
// before.
inline void copyText(char* field, const std::string& text) {
    std::strncpy(field, text.c_str(), VEPU_TEXT_FIELD_SIZE - 1);
}

// A target with registers of 32, 65 and 192 bits, a string register, a compound register that lists itself, a
// register of no bits, two parameters (and one hidden), a memory space of 4 KiB at 0x1000, a checkpoint face that
// stores R32 in a JSON stream, and a trace container.
class FakeTarget : public UnsupportedVEPU, public cp::CheckpointInterface {
public:
    enum : uint32_t { kR32 = 1, kR65 = 2, kR192 = 3, kStr = 4, kFlags = 5, kEmpty = 6 };

    // Without a trace the container still exists as a member, but ObtainInterface does not hand it
    // out, so the target looks like one that has none.
    explicit FakeTarget(std::string instanceName, bool withTrace = true)
        : trace("FakeCore", "2.1", static_cast<UnsupportedVEPU*>(this), std::move(instanceName)),
          withTrace_(withTrace) {
        addRegister("R32", kR32, 32, VEPU_REGTYPE_HEX, VEPU_REG_READ_WRITE);
        addRegister("R65", kR65, 65, VEPU_REGTYPE_INT, VEPU_REG_READ_ONLY);
        addRegister("R192", kR192, 192, VEPU_REGTYPE_HEX, VEPU_REG_READ_WRITE_RESTRICTED);
        addRegister("STR", kStr, 0, VEPU_REGTYPE_STRING, VEPU_REG_WRITE_ONLY_RESTRICTED);
        addRegister("FLAGS", kFlags, 32, VEPU_REGTYPE_HEX, VEPU_REG_READ_WRITE);
        // Turns the record just added into the compound, so these two lines must stay directly
        // behind the line that adds FLAGS. The count equals the three parts listed in
        // VEPURegGetCompound.
        registers_.back().details.type = VEPU_REGTYPE_Compound;
        registers_.back().details.count = 3;
        addRegister("NONE", kEmpty, 0, VEPU_REGTYPE_HEX, VEPU_REG_READ_WRITE);
        // The limits -5 and 5 are those that VEPUSetParameters enforces, and 2 is the initial
        // value of the speed field; a change belongs in all three places.
        parameters_.push_back(VEPUParameterInfo_t(10, "speed", VEPU_PARAM_INT, "Speed.", 1, -5, 5, 2, ""));
        parameters_.push_back(VEPUParameterInfo_t(11, "label", VEPU_PARAM_STRING, "Label.", 0, 0, 0, 0, "none"));
        parameters_.push_back(VEPUParameterInfo_t(12, "secret", VEPU_PARAM_INT, "null", 1, 0, 0, 0, ""));
        ram.assign(0x1000, 0);
    }

    // The face under which the simulation lists the target.
    RQInterface* face() { return static_cast<VEPU*>(this); }

    // Each cast names the base whose RQInterface is returned, as the class reaches that type both
    // through VEPU and through CheckpointInterface. An unknown name gives null and leaves the
    // found revision untouched.
    RQInterface* ObtainInterface(const char* name, uint32_t minRevision, uint32_t* found) override {
        const std::string n = name;
        RQInterface* face = nullptr;
        if (n == "nubix.VEPU2") {
            face = static_cast<VEPU*>(this);
        } else if (n == "CheckpointInterface0") {
            face = static_cast<cp::CheckpointInterface*>(this);
        } else if (n == "ComponentTraceInterface1" && withTrace_) {
            // The container answers for itself and receives the revision arguments unchanged, so
            // the assignment below is skipped.
            return trace.ObtainInterface(name, minRevision, found);
        }
        if (face != nullptr && found != nullptr) {
            *found = 0;
        }
        return face;
    }

    // Both counts match the single record that VEPUMemGetSpaces and VEPURegGetGroups list.
    VEPUReturn_t VEPUXfaceGetFeatures(VEPUTargetFeatures_t* features) override {
        features->nrMemSpaces = 1;
        features->nrRegisterGroups = 1;
        return VEPU_STATUS_OK;
    }

    VEPUReturn_t VEPURegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, VEPURegGroup_t* out) override {
        // The group id 7 is the only one that VEPURegGetMap accepts.
        const std::vector<VEPURegGroup_t> groups{VEPURegGroup_t(7, "Core registers.", 2, "Core", false)};
        return list(groups, start, desired, actual, out);
    }
    VEPUReturn_t VEPURegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               VEPURegInfo_t* out) override {
        if (group != 7) {
            return VEPU_STATUS_IllegalArgument;
        }
        return list(registers_, start, desired, actual, out);
    }
    // FLAGS is made of R32, of itself, and of a register that the group does not have.
    VEPUReturn_t VEPURegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                    uint32_t* components) override {
        if (reg != kFlags) {
            return VEPU_STATUS_IllegalArgument;
        }
        // The parts give a reader of the tables two hard cases: following FLAGS into itself would
        // never end, and 99 has no record to resolve to.
        const std::vector<uint32_t> parts{kR32, kFlags, 99};
        return list(parts, index, desired, actual, components);
    }
    // Serves registers in pieces of 16 bytes, where offset128 is the index of the piece: R192
    // takes pieces 0 and 1, and bit 64 of R65 lies in piece 1. Register numbers are not checked,
    // and the call is counted once however many pieces it asks for.
    VEPUReturn_t VEPURegRead(uint32_t count, VEPUReg_t* regs, uint32_t* read, uint8_t) override {
        ++regReads;
        for (uint32_t i = 0; i < count; ++i) {
            if (regs[i].regNumber == kStr) {
                const size_t begin = size_t{regs[i].offset128} * 16;
                // Clearing first gives a zero tail. With a text of 20 characters, piece 0 holds 16
                // of them, piece 1 the other 4 and 12 zeros, and piece 2 only zeros.
                std::memset(regs[i].bytes, 0, 16);
                if (begin < text.size()) {
                    std::memcpy(regs[i].bytes, text.data() + begin, std::min<size_t>(16, text.size() - begin));
                }
                continue;
            }
            std::vector<uint8_t>& value = values_[regs[i].regNumber];
            // Grows the storage to reach the piece, to 32 bytes for offset 1, and never shrinks
            // it. The added bytes are zero, so a register that was not written reads as zero.
            value.resize(std::max<size_t>(value.size(), (size_t{regs[i].offset128} + 1) * 16));
            std::memcpy(regs[i].bytes, value.data() + size_t{regs[i].offset128} * 16, 16);
        }
        *read = count;
        return VEPU_STATUS_OK;
    }
    // Stores pieces laid out as in VEPURegRead. The access attribute plays no part here: a write
    // to R65, listed as read only, would be stored like the others.
    VEPUReturn_t VEPURegWrite(uint32_t count, VEPUReg_t* regs, uint32_t* written, uint8_t) override {
        // Keeps a copy of the latest call's pieces, so a test can look at exactly what arrived,
        // including their order.
        lastWrite.assign(regs, regs + count);
        for (uint32_t i = 0; i < count; ++i) {
            if (regs[i].regNumber == kStr) {
                // Piece 0 starts a new text and later ones are appended whatever their offset, so
                // the pieces of a string must arrive in ascending order.
                if (regs[i].offset128 == 0) {
                    text.clear();
                }
                // The limit of 16 matters because a full piece has no terminating zero; a shorter
                // one ends at its first zero.
                text.append(reinterpret_cast<const char*>(regs[i].bytes),
                            strnlen(reinterpret_cast<const char*>(regs[i].bytes), 16));
                continue;
            }
            std::vector<uint8_t>& value = values_[regs[i].regNumber];
            value.resize(std::max<size_t>(value.size(), (size_t{regs[i].offset128} + 1) * 16));
            std::memcpy(value.data() + size_t{regs[i].offset128} * 16, regs[i].bytes, 16);
        }
        *written = count;
        return VEPU_STATUS_OK;
    }

    VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   VEPUParameterInfo_t* out) override {
        return list(parameters_, start, desired, actual, out);
    }
    // Knows only the ids 10 and 11. Any other id, including the listed 12, ends the call with an
    // error; the values before it are already filled, but the count is not set.
    VEPUReturn_t VEPUGetParameterValues(uint32_t count, uint32_t* read, VEPUParameterValue_t* values) override {
        for (uint32_t i = 0; i < count; ++i) {
            if (values[i].parameterID == 10) {
                values[i].intValue = speed;
            } else if (values[i].parameterID == 11) {
                copyText(values[i].stringValue, label);
            } else {
                return VEPU_STATUS_IllegalArgument;
            }
        }
        *read = count;
        return VEPU_STATUS_OK;
    }
    // Applies the values in order and does not roll back: a label followed by a speed of 9 changes
    // the label and then fails. Ids other than 10 and 11 are passed over without an error.
    VEPUReturn_t VEPUSetParameters(uint32_t count, const VEPUParameterValue_t* values,
                                   VEPUFactoryErrorMessage_t*) override {
        for (uint32_t i = 0; i < count; ++i) {
            if (values[i].parameterID == 10) {
                if (values[i].intValue < -5 || values[i].intValue > 5) {
                    return VEPU_STATUS_IllegalArgument;
                }
                speed = values[i].intValue;
            } else if (values[i].parameterID == 11) {
                label = values[i].stringValue;
            }
        }
        return VEPU_STATUS_OK;
    }

    VEPUReturn_t VEPUMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  VEPUMemSpaceInfo_t* out) override {
        VEPUMemSpaceInfo_t space;
        copyText(space.memSpaceName, "ram");
        copyText(space.description, "Main memory.");
        // The id 42 ties the space to its block and to the accesses, as VEPUMemGetBlocks and
        // access refuse others.
        space.memSpaceId = 42;
        space.minAddress = ramBase;
        // The space reaches far beyond the one block, so addresses exist that are within the space
        // but have no memory behind them.
        space.maxAddress = 0xFFFFFFFF;
        space.nrMemBlocks = 1;
        space.endianness = 3;
        return list(std::vector<VEPUMemSpaceInfo_t>{space}, start, desired, actual, out);
    }
    VEPUReturn_t VEPUMemGetBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                  VEPUMemBlockInfo_t* out) override {
        if (space != 42) {
            return VEPU_STATUS_IllegalArgument;
        }
        const uint32_t multiples[VEPU_MAU_MULTIPLES_COUNT] = {1, 2, 4, 8};
        // Start and end follow ramBase and the size of ram at the time of the call: 0x1000 and
        // 0x1FFF unless a test changes them.
        const VEPUMemBlockInfo_t block("ram", "", 0, 42, ramBase, ramBase + ram.size() - 1, 1, 0, multiples, 1, 0);
        return list(std::vector<VEPUMemBlockInfo_t>{block}, start, desired, actual, out);
    }
    // Mapped from ramBase on (0x1000 to 0x1fff at first); a unit that leaves it ends the access with a permission
    // error.
    VEPUReturn_t VEPUMemRead(VEPUAddress_t at, uint32_t units, uint32_t size, uint8_t* data, uint32_t* done,
                             uint8_t) override {
        ++memReads;
        return access(at, units, size, done, [&](uint64_t offset, uint32_t i) {
            // Works out how far into the caller's buffer this unit starts, to stop at
            // memReadFills. With 4 units of 4 bytes and a limit of 6, unit 0 copies 4 bytes, unit
            // 1 copies 2 and the rest none, while 4 units are still reported as done.
            const size_t from = size_t{i} * size;
            if (from < memReadFills) {
                std::memcpy(data + from, ram.data() + offset, std::min<size_t>(size, memReadFills - from));
            }
        });
    }
    VEPUReturn_t VEPUMemWrite(VEPUAddress_t at, uint32_t units, uint32_t size, const uint8_t* data, uint32_t* done,
                              uint8_t) override {
        return access(at, units, size, done, [&](uint64_t offset, uint32_t i) {
            std::memcpy(ram.data() + offset, data + size_t{i} * size, size);
        });
    }

    // With failCheckpoint set, save reports failure by its result while restore throws, so a test
    // covers both ways in which a checkpoint can fail.
    bool save(cp::StreamInterface* streams) override {
        if (failCheckpoint) {
            return false;
        }
        const int32_t handle = streams->open("state", cp::StreamMode::Write);
        // The speed must stay the first member, because restore takes the number behind the first
        // colon.
        const std::string json = "{\"speed\": " + std::to_string(speed) + ", \"label\": \"" + label + "\"}";
        // A negative handle skips the write, and a write that reports fewer bytes than the whole
        // text counts as failure.
        const bool ok = handle >= 0 && streams->write(handle, json.data(), static_cast<uint32_t>(json.size())) ==
                                           static_cast<int32_t>(json.size());
        streams->close(handle);
        return ok;
    }
    bool restore(cp::StreamInterface* streams) override {
        if (failCheckpoint) {
            throw std::runtime_error("broken");
        }
        const int32_t handle = streams->open("state", cp::StreamMode::Read);
        char buffer[256] = {};
        // Reading one byte less than the zeroed buffer holds keeps a zero at the end, which the
        // search for the colon relies on.
        const int32_t n = streams->read(handle, buffer, sizeof buffer - 1);
        streams->close(handle);
        if (n <= 0) {
            return false;
        }
        const char* colon = std::strchr(buffer, ':');
        // For {"speed": -3, "label": "none"} the conversion skips the blank, reads -3 and stops at
        // the comma. The label is not restored, and a text without a colon gives 0.
        speed = colon != nullptr ? std::atoll(colon + 1) : 0;
        return true;
    }

    hx::ComponentTrace trace;
    std::vector<uint8_t> ram;
    uint64_t ramBase = 0x1000;  // set before an adapter reads the tables
    std::string text;
    int64_t speed = 2;
    std::string label = "none";
    bool failCheckpoint = false;
    std::vector<VEPUReg_t> lastWrite;
    int regReads = 0;
    int memReads = 0;
    size_t memReadFills = SIZE_MAX;  // a read writes no more bytes than this, whatever it reports

private:
    // Copies one page of a table and is shared by the listing calls above. With the six registers,
    // start 4 and desired 4, it copies two records and reports 2. A start at or past the end
    // reports 0 and still succeeds.
    template <class Record>
    static VEPUReturn_t list(const std::vector<Record>& records, uint32_t start, uint32_t desired, uint32_t* actual,
                             Record* out) {
        uint32_t n = 0;
        for (; n < desired && start + n < records.size(); ++n) {
            out[n] = records[start + n];
        }
        *actual = n;
        return VEPU_STATUS_OK;
    }
    // Walks the units of a memory access and calls copy with the offset into ram and the unit's
    // index. A wrong space is refused before the count of finished units is set.
    template <class Copy>
    VEPUReturn_t access(VEPUAddress_t at, uint32_t units, uint32_t size, uint32_t* done, Copy copy) {
        if (at.location.spaceId != 42) {
            return VEPU_STATUS_IllegalArgument;
        }
        for (uint32_t i = 0; i < units; ++i) {
            const uint64_t address = at.location.address + uint64_t{i} * size;
            // A unit must fit completely. Four units of 4 bytes at 0x1FF8 copy those at 0x1FF8 and
            // 0x1FFC; the third would start at 0x2000, so 2 are reported as done and the copied
            // ones stay.
            if (address < ramBase || address + size > ramBase + ram.size()) {
                *done = i;
                return VEPU_STATUS_PermissionDenied;
            }
            copy(address - ramBase, i);
        }
        *done = units;
        return VEPU_STATUS_OK;
    }
    void addRegister(const char* name, uint32_t number, uint32_t bits, uint32_t display, uint32_t attribute) {
        VEPURegInfo_t reg;
        copyText(reg.name, name);
        copyText(reg.description, std::string("The ") + name + " register.");
        reg.regNumber = number;
        reg.bitsWide = bits;
        reg.display = display;
        reg.attribute = attribute;
        registers_.push_back(reg);
    }

    bool withTrace_;
    std::vector<VEPURegInfo_t> registers_;
    std::vector<VEPUParameterInfo_t> parameters_;
    // Contents by register number, created on first access; the string register is kept in text
    // instead.
    std::map<uint32_t, std::vector<uint8_t>> values_;
};

// Lists the targets a test has added and finds them by id. It implements no callbacks or release,
// so the test alone decides how long a component lives.
class FakeSimulation : public VEPUSimulation {
public:
    RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == kInterfaceName ? this : nullptr;
    }
    void Release(bool) override {}
    void AddCallbackObject(VEPUSimulationCallback*) override {}
    void RemoveCallbackObject(VEPUSimulationCallback*) override {}
    VEPUReturn_t GetTargetInfos(uint32_t start, uint32_t desired, VEPUTargetInfo_t* out, uint32_t* actual) override {
        uint32_t n = 0;
        for (; n < desired && start + n < targets.size(); ++n) {
            out[n] = targets[start + n].info;
        }
        *actual = n;
        return VEPU_STATUS_OK;
    }
    // Takes the id from the target's record, not its position in the list; an unknown id gives
    // null.
    RQInterface* GetTarget(uint32_t id) override {
        for (auto& target : targets) {
            if (target.info.id == id) {
                return target.component;
            }
        }
        return nullptr;
    }
    void add(RQInterface* component, const std::string& path, bool executesSoftware = false) {
        VEPUTargetInfo_t info;
        // Ids count from 1 in order of adding and stay unique as long as no entry is removed from
        // the list.
        info.id = static_cast<uint32_t>(targets.size() + 1);
        copyText(info.instanceName, path);
        copyText(info.targetName, "FakeCore");
        copyText(info.version, "2.1");
        copyText(info.componentType, "core");
        copyText(info.description, "A hand-written target.");
        info.executesSoftware = executesSoftware ? 1 : 0;
        targets.push_back({info, component});
    }

    struct Target {
        VEPUTargetInfo_t info;
        RQInterface* component;
    };
    std::vector<Target> targets;
};

// Maps component paths to trace containers. A test fills the entries itself, and nothing ties them
// to the targets of the simulation, so a path must be spelled the same in both.
class FakeSystemTrace : public TQX::v1::SystemTraceInterface {
public:
    RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == kInterfaceName ? this : nullptr;
    }
    uint32_t ComponentCount() override { return static_cast<uint32_t>(entries.size()); }
    // The returned text belongs to the entry, so it is valid only until the entries change; an
    // index past the end gives null.
    const char* ComponentPathAt(uint32_t i) override { return i < entries.size() ? entries[i].first.c_str() : nullptr; }
    RQInterface* ComponentTraceByPath(const char* path) override {
        for (auto& entry : entries) {
            if (entry.first == path) {
                return entry.second;
            }
        }
        return nullptr;
    }
    RQInterface* ComponentTraceAt(uint32_t i) override { return i < entries.size() ? entries[i].second : nullptr; }

    std::vector<std::pair<std::string, RQInterface*>> entries;
};

// The engine's side: the component registry with "vepuSimulation" and "tqxRegistry", the Kova connection of a
// real global instance, and the context through which the adapter manager finds them.
class FakeEngine : public hx::SimulationContext {
public:
    // Passing the engine on before it is complete works because the nested objects only keep the
    // reference and use it when called.
    FakeEngine() : global_(*this) {
        components_["vepuSimulation"] = &simulation;
        components_["tqxRegistry"] = &systemTrace;
    }
    // There is no engine component behind this context, so code under test has to manage with null
    // here.
    hx::ComponentWithPorts* getSimulationEngine() override { return nullptr; }
    RQInterface* getGlobalInterface() override { return &global_; }

    // Declared first and therefore destroyed last, after the members that refer to it through the
    // engine.
    kova::r0main::KovaGlobalInstance kova;
    FakeSimulation simulation;
    FakeSystemTrace systemTrace;

private:
    class Registry : public hx::ComponentRegistry {
    public:
        explicit Registry(FakeEngine& engine) : engine_(engine) {}
        RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        // Looks in the engine's map at the time of the call, so components registered or removed
        // later are seen at once; an unknown name gives null.
        RQInterface* findComponent(const char* name) override {
            auto found = engine_.components_.find(name);
            return found == engine_.components_.end() ? nullptr : found->second;
        }
        void registerComponent(const char* name, RQInterface* component) override {
            engine_.components_[name] = component;
        }
        void unregisterComponent(const char* name) override { engine_.components_.erase(name); }
        void visitComponents(Visitor*) override {}
        void disableComponent(const char*) override {}
        uint32_t addToComponentCount(const char*, uint32_t) override { return 0; }

    private:
        FakeEngine& engine_;
    };
    class KovaFace : public hx::RQKovaInterface {
    public:
        explicit KovaFace(FakeEngine& engine) : engine_(engine) {}
        RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        kova::r0main::KovaConnectionInterface* getKovaConnectionInterface() override { return &engine_.kova; }

    private:
        FakeEngine& engine_;
    };
    // The hub that leads by interface name to the registry or the Kova connection. To reach the
    // simulation, a caller asks here for the registry and then asks that for "vepuSimulation".
    class Global : public RQInterface {
    public:
        explicit Global(FakeEngine& engine) : registry_(engine), kova_(engine) {}
        RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
            const std::string n = name;
            if (n == hx::ComponentRegistry::kInterfaceName) {
                return &registry_;
            }
            if (n == hx::RQKovaInterface::kInterfaceName) {
                return &kova_;
            }
            return nullptr;
        }

    private:
        Registry registry_;
        KovaFace kova_;
    };

    std::map<std::string, RQInterface*> components_;
    Global global_;
};

}  // namespace adapters::test
