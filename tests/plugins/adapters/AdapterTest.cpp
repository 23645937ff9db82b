#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FakeSystem.h"
#include "kova/codec/KovaErrorCode.h"
#include "kova/codec/KovaRecords.h"
#include "kova/instance/KovaInstance.h"
#include "kova/instance/event/EventStream.h"
#include "kova/instance/event/KovaEventRecords.h"
#include "kova/instance/memory/KovaInstanceMemory.h"
#include "kova/instance/resource/KovaInstanceResource.h"
#include "plugins/adapters/TQXEventStream.h"
#include "plugins/adapters/VEPUKovaAdapter.h"
#include "plugins/adapters/VEPUKovaAdapterManager.h"

namespace adapters::test {
namespace {

using namespace kova::r0main;

std::vector<std::string> componentNames(KovaGlobalInstance& global) {
    std::vector<std::string> names;
    for (const InstanceInfo& info : global.listInstances("")) {
        if (info.instName.rfind("component.", 0) == 0) {
            names.push_back(info.instName);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct NamingCase {
    const char* what;
    std::vector<std::string> targets;
    std::vector<std::string> tracePaths;  // each served by the first target's trace container
    std::vector<std::string> expected;
};

TEST(AdapterManager, NamesInstancesAfterThePrefixRuleAndKeepsTraceOnlyComponents) {
    const NamingCase cases[] = {
        {"one trace top, several target tops: the first target is the traced top",
         {"Sys", "Sys.cpu", "mem"},
         {"Sys"},
         {"component.Sys", "component.Sys.cpu", "component.Sys.mem"}},
        {"one trace top, several target tops: the traced top is the prefix, not the first target",
         {"uart", "sys.cpu0"},
         {"sys.cpu0"},
         {"component.sys.cpu0", "component.sys.uart"}},
        {"the prefix stays the traced top whichever target comes first under it",
         {"uart", "sys.wide", "sys.dsp"},
         {"sys.wide", "sys.dsp"},
         {"component.sys.dsp", "component.sys.uart", "component.sys.wide"}},
        {"a traced top that is no target's top still names them all",
         {"a.x", "b.y"},
         {"top"},
         {"component.top", "component.top.a.x", "component.top.b.y"}},
        {"a traced top without a name prepends nothing",
         {"a.x", "b.y"},
         {""},
         {"component.", "component.a.x", "component.b.y"}},
        {"one trace top and one target top: nothing is prepended",
         {"A.cpu", "A.mem"},
         {"A.cpu", "A.cpu"},
         {"component.A.cpu", "component.A.mem"}},
        {"two trace tops: no prefix; trace-only paths get instances, equal paths one",
         {"p", "q"},
         {"X.bus", "Y", "Y", "p"},
         {"component.X.bus", "component.Y", "component.p", "component.q"}},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngine engine;
        std::vector<std::unique_ptr<FakeTarget>> targets;
        for (const std::string& path : c.targets) {
            targets.push_back(std::make_unique<FakeTarget>(path));
            engine.simulation.add(targets.back()->face(), path);
        }
        for (const std::string& path : c.tracePaths) {
            engine.systemTrace.entries.emplace_back(path, &targets.front()->trace);
        }
        if (c.tracePaths.size() > 2) {
            // A trace entry without a trace interface of revision 2 is skipped.
            engine.systemTrace.entries.emplace_back("Z.none", nullptr);
        }
        hx::VEPUKovaAdapterManager manager(engine);
        EXPECT_EQ(componentNames(engine.kova), c.expected);
        EXPECT_EQ(manager.attachedCount(), 0u);
    }
}

TEST(AdapterManager, AttachesOneAdapterToAComponentsOwnInstanceOnlyWhenItsPointerChecksOut) {
    FakeEngine engine;
    FakeTarget own("X"), twice("X"), processor("P"), plain("plain");
    engine.systemTrace.entries.emplace_back("X", &own.trace);
    engine.systemTrace.entries.emplace_back("Y", &own.trace);

    // Every instance publishes itself; X also its choice of switches: no memory spaces.
    KovaInstance xInstance(&engine.kova, "component.X", KovaInstance::kThrowOnFailure);
    hx::KovaSystemComponent choice;
    choice.memorySpaces = false;
    xInstance.registerCppInterface<hx::KovaSystemComponent>("KovaSystemComponent", &choice, "Switches.");
    // P executes software.
    KovaInstance pInstance(&engine.kova, "component.P", KovaInstance::kThrowOnFailure);

    engine.simulation.add(own.face(), "X");
    engine.simulation.add(twice.face(), "X");
    engine.simulation.add(processor.face(), "P", true);
    engine.simulation.add(plain.face(), "plain");
    hx::VEPUKovaAdapterManager manager(engine);

    EXPECT_EQ(manager.attachedCount(), 1u);
    EXPECT_EQ(manager.createdCount(), 2u);  // component.plain and component.Y
    EXPECT_TRUE(hx::hasAdapterAttached(xInstance));
    EXPECT_FALSE(hx::hasAdapterAttached(pInstance));
    EXPECT_NE(xInstance.findCppInterface("VEPU"), nullptr);
    EXPECT_EQ(componentNames(engine.kova),
              (std::vector<std::string>{"component.P", "component.X", "component.Y", "component.plain"}));
}

TEST(AdapterManager, DeletionCutsTheTraceSourcesOffFromTheInstancesItDeletes) {
    FakeEngine engine;
    FakeTarget target("T");
    hx::EventSource<uint32_t> source("ticks", "Ticks.");
    source.addField("n", "", 0, 4);
    target.trace.addTraceSource(&source);
    engine.simulation.add(target.face(), "T");
    {
        hx::VEPUKovaAdapterManager manager(engine);
        EXPECT_NE(target.trace.kovaInstance(), nullptr);
    }
    EXPECT_EQ(target.trace.kovaInstance(), nullptr);
    EXPECT_TRUE(componentNames(engine.kova).empty());
    // The source outlives the instance; changing it must not reach the deleted instance.
    source.setName("renamed");
    source.addField("m", "", 0, 4);
    source.emit(1);
}

TEST(AdapterManager, WithoutKovaOrSimulationMakesNothingAndThrowsNothing) {
    FakeEngine engine;
    hx::VEPUKovaAdapterManager manager(engine);
    EXPECT_EQ(manager.createdCount(), 0u);
    EXPECT_TRUE(componentNames(engine.kova).empty());
}

// An adapter over a target, with the resources the instance's add-ons received.
struct AdapterFixture : ::testing::Test {
    FakeEngine engine;
    FakeTarget target{"core"};
    KovaInstance instance{&engine.kova, "component.core", KovaInstance::kThrowOnFailure};
    nubix::VEPUTargetInfo_t info;
    std::unique_ptr<hx::VEPUKovaAdapter> adapter;

    void SetUp() override {
        copyText(info.targetName, "FakeCore");
        adapter = std::make_unique<hx::VEPUKovaAdapter>(instance, target.face(), nullptr, &info, hx::AdapterSwitches{});
    }
    ResourceInfo reg(uint32_t number, uint64_t bits) {
        ResourceInfo r;
        r.subRscId = number;
        r.bitWidth = bits;
        return r;
    }
    std::vector<uint8_t> partBytes(size_t k) {
        const auto& part = target.lastWrite.at(k);
        return std::vector<uint8_t>(part.bytes, part.bytes + 16);
    }
};

TEST_F(AdapterFixture, WritesAndReadsRegistersPartByPart) {
    // 32 bits: one part, one word and eight zero bytes.
    const uint64_t r32[] = {0xDEADBEEF, 0x1111};
    EXPECT_EQ(adapter->writeRegister(reg(FakeTarget::kR32, 32), {r32, nullptr}), 0);
    ASSERT_EQ(target.lastWrite.size(), 1u);
    std::vector<uint8_t> expected(16, 0);
    std::memcpy(expected.data(), &r32[0], 8);
    EXPECT_EQ(partBytes(0), expected);
    ResourceReadResult read;
    EXPECT_EQ(adapter->readRegister(reg(FakeTarget::kR32, 32), read), 0);
    EXPECT_EQ(read.data, (std::vector<uint64_t>{0xDEADBEEF}));

    // 65 bits: two words of one part.
    const uint64_t r65[] = {0x0123456789ABCDEF, 1};
    EXPECT_EQ(adapter->writeRegister(reg(FakeTarget::kR65, 65), {r65, nullptr}), 0);
    read = {};
    EXPECT_EQ(adapter->readRegister(reg(FakeTarget::kR65, 65), read), 0);
    EXPECT_EQ(read.data, (std::vector<uint64_t>{0x0123456789ABCDEF, 1}));

    // 192 bits: two parts, the second with one word and eight zero bytes.
    const uint64_t r192[] = {1, 2, 3};
    EXPECT_EQ(adapter->writeWideRegister(reg(FakeTarget::kR192, 192), {r192, nullptr}), 0);
    ASSERT_EQ(target.lastWrite.size(), 2u);
    EXPECT_EQ(target.lastWrite[1].offset128, 1);
    expected.assign(16, 0);
    expected[0] = 3;
    EXPECT_EQ(partBytes(1), expected);
    read = {};
    EXPECT_EQ(adapter->readWideRegister(reg(FakeTarget::kR192, 192), read), 0);
    EXPECT_EQ(read.data, (std::vector<uint64_t>{1, 2, 3}));

    // A register of no bits: the write takes no value word, the read delivers none.
    EXPECT_EQ(adapter->writeRegister(reg(FakeTarget::kEmpty, 0), {}), 0);
    read = {};
    EXPECT_EQ(adapter->readEmptyRegister(reg(FakeTarget::kEmpty, 0), read), 0);
    EXPECT_TRUE(read.data.empty());
}

TEST_F(AdapterFixture, StringRegistersEndWithAZeroByteAndRefuseTextsBeyondTheirParts) {
    struct Case {
        std::string text;
        size_t parts;
    } cases[] = {{"abc", 1}, {std::string(16, 'x'), 2}, {std::string(40, 'y'), 3}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(adapter->writeStringRegister(reg(FakeTarget::kStr, 0), {nullptr, &c.text}), 0);
        ASSERT_EQ(target.lastWrite.size(), c.parts);
        EXPECT_EQ(target.lastWrite.back().bytes[c.text.size() % 16], 0);
        ResourceReadResult read;
        EXPECT_EQ(adapter->readStringRegister(reg(FakeTarget::kStr, 0), read), 0);
        EXPECT_EQ(read.strings, std::vector<std::string>{c.text});
    }
    // 65,536 parts hold at most 1,048,575 characters; a longer text would overwrite its own start.
    const std::string tooLong(65536 * 16, 'z');
    target.lastWrite.clear();
    EXPECT_EQ(adapter->writeStringRegister(reg(FakeTarget::kStr, 0), {nullptr, &tooLong}), E_error_writing_resource);
    EXPECT_TRUE(target.lastWrite.empty());
    // A target whose text never ends stops the read at the last addressable part.
    target.text = std::string(65536 * 16 + 5, 'q');
    ResourceReadResult read;
    EXPECT_EQ(adapter->readStringRegister(reg(FakeTarget::kStr, 0), read), E_error_reading_resource);
}

TEST_F(AdapterFixture, MemoryErrorsTravelInTheErrorListAndOversizedRequestsAreRefused) {
    MemorySpaceInfo space;
    space.spaceId = 0;
    for (size_t i = 0; i < 8; ++i) {
        target.ram[0xFF8 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    // Four units of two bytes of which the last two lie beyond the mapping.
    MemoryReadResult read;
    EXPECT_EQ(adapter->readMemory(space, 0x1FFC, 2, 4, read), 0);
    EXPECT_EQ(read.data, (std::vector<uint64_t>{0xA7A6A5A4u}));
    EXPECT_EQ(read.error, (std::vector<uint64_t>{0x2000, E_error_memory_abort, 0x2002, E_error_memory_abort}));
    // The same into the place that the add-on keeps in its answer, which still holds an earlier answer's words:
    // what was not read is zero there too. A place of another size is left alone.
    for (size_t words : {1, 2}) {
        std::vector<uint64_t> place(words, 0xEEEEEEEEEEEEEEEEULL);
        MemoryReadResult into;
        into.inPlace = {place.data(), words, false};
        EXPECT_EQ(adapter->readMemory(space, 0x1FFC, 2, 4, into), 0);
        EXPECT_EQ(into.inPlace.written, words == 1) << words;
        EXPECT_EQ(words == 1 ? place : into.data, (std::vector<uint64_t>{0xA7A6A5A4u})) << words;
        EXPECT_EQ(into.error, read.error) << words;
    }
    // A target that reports every unit read but writes only two bytes leaves zeros there, not the earlier words.
    target.memReadFills = 2;
    target.ram[0xFF0] = 0x11;
    target.ram[0xFF1] = 0x22;
    std::vector<uint64_t> place(2, 0xEEEEEEEEEEEEEEEEULL);
    MemoryReadResult partly;
    partly.inPlace = {place.data(), 2, false};
    EXPECT_EQ(adapter->readMemory(space, 0x1FF0, 1, 16, partly), 0);
    EXPECT_EQ(place, (std::vector<uint64_t>{0x2211, 0}));
    target.memReadFills = SIZE_MAX;

    // Sizes that overflow or pass the transfer limit are refused before the target is asked.
    const int before = target.memReads;
    struct Size {
        uint64_t width, count;
    } sizes[] = {{8, uint64_t{1} << 61}, {1, (64u << 20) + 1}, {0x100000000ULL, 1}, {1, 0x100000000ULL}};
    for (const Size& s : sizes) {
        MemoryReadResult r;
        EXPECT_EQ(adapter->readMemory(space, 0x1000, s.width, s.count, r), E_data_size_error);
        MemoryWriteResult w;
        EXPECT_EQ(adapter->writeMemory(space, 0x1000, s.width, s.count, {}, w), E_data_size_error);
        EXPECT_TRUE(r.data.empty());
    }
    EXPECT_EQ(target.memReads, before);

    // 64 MiB of unmapped bytes: the error list would pass the limit, so the mapped code answers.
    MemoryReadResult unmapped;
    EXPECT_EQ(adapter->readMemory(space, 0x10000, 1, 64u << 20, unmapped), E_error_memory_abort);
    EXPECT_TRUE(unmapped.error.empty());

    // A short write names the address of every unit not written.
    MemoryWriteResult written;
    EXPECT_EQ(adapter->writeMemory(space, 0x1FFE, 2, 2, {0x22221111}, written), 0);
    EXPECT_EQ(written.error, (std::vector<uint64_t>{0x2000, E_error_memory_abort}));

    // Sideband: the widths that a probe read answers, or nothing when the client asks for other names.
    uint64_t widths = 0;
    bool answered = false;
    EXPECT_EQ(adapter->getMemorySidebandInfo(space, 0x1FFC, {}, widths, answered), 0);
    EXPECT_TRUE(answered);
    EXPECT_EQ(widths, 0x7u);  // 8 bytes at 0x1ffc leave the mapping
    EXPECT_EQ(adapter->getMemorySidebandInfo(space, 0x1000, {"other"}, widths, answered), 0);
    EXPECT_FALSE(answered);
    MemorySpaceInfo unknown;
    unknown.spaceId = 5;
    EXPECT_EQ(adapter->getMemorySidebandInfo(unknown, 0x1000, {}, widths, answered), E_unknown_memory_space_id);
}

TEST_F(AdapterFixture, CheckpointFailuresAndExceptionsGiveTheirCodes) {
    target.failCheckpoint = true;
    const std::string dir = ::testing::TempDir();
    EXPECT_EQ(adapter->saveCheckpoint(dir), E_error_saving_checkpoint);
    EXPECT_EQ(adapter->restoreCheckpoint(dir), E_error_restoring_checkpoint);  // the component throws
    target.failCheckpoint = false;
    target.speed = 4;
    EXPECT_EQ(adapter->saveCheckpoint(dir), 0);
    target.speed = 0;
    EXPECT_EQ(adapter->restoreCheckpoint(dir), 0);
    EXPECT_EQ(target.speed, 4);
    // Directories that would name other files are refused by the stream interface.
    EXPECT_EQ(adapter->saveCheckpoint(""), E_error_saving_checkpoint);
    EXPECT_EQ(adapter->saveCheckpoint(std::string("a\0b", 3)), E_error_saving_checkpoint);
}

TEST_F(AdapterFixture, EventStreamCreationChecksSourceAndFields) {
    hx::EventSource<uint32_t> source("ticks", "Ticks.");
    source.addField("n", "", 0, 4);
    for (int i = 0; i < 31; ++i) {
        source.addField("pad" + std::to_string(i), "", 0, 1);
    }
    source.addField("late", "Index 32.", 0, 1);
    target.trace.addTraceSource(&source);
    EventSourceInfo info;
    info.name = "ticks";
    std::unique_ptr<EventStream> stream;
    EXPECT_EQ(adapter->createEventStream(stream, info, {"missing"}), E_unknown_event_field);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(adapter->createEventStream(stream, info, {"late"}), 0);  // selects nothing rather than field 0
    ASSERT_NE(stream, nullptr);
    info.name = "nothing";
    EXPECT_EQ(adapter->createEventStream(stream, info, {}), E_internal_error);
    std::string error;
    stream.reset();
    info.name = "ticks";
    ASSERT_EQ(adapter->createEventStream(stream, info, {"n"}), 0);
    KovaValueMap options;
    options["useByteArray"] = KovaValue("maybe");
    options["bogus"] = KovaValue::fromU64(1);
    EXPECT_EQ(stream->setOptions(options, false, error), E_unsupported_option_name);
    EXPECT_EQ(error, "Unknown option 'bogus'");
}

// A source that has its fields but gives no event class, behind a container that holds only it.
class ClasslessSource : public hx::EventSource<uint32_t> {
public:
    ClasslessSource() : hx::EventSource<uint32_t>("ticks", "Ticks.") { addField("n", "", 0, 4); }
    TQX::v1::EventClass* EventClassForMask(uint32_t) override { return nullptr; }
};

class OneSourceTrace : public TQX::v1::ComponentTraceInterface {
public:
    explicit OneSourceTrace(TQX::v1::TraceSource* source) : source_(source) {}
    RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    uint32_t SourceCount() override { return 1; }
    TQX::v1::TraceSource* SourceByName(const char* name) override {
        return std::string(name) == source_->SourceName() ? source_ : nullptr;
    }
    TQX::v1::TraceSource* SourceAt(uint32_t index) override { return index == 0 ? source_ : nullptr; }
    const char* ComponentTypeName() override { return "Classless"; }
    const char* ComponentTypeVersion() override { return "1"; }

private:
    TQX::v1::TraceSource* source_;
};

TEST(AdapterEventStreams, ASourceWithoutAnEventClassGivesTheCreationError) {
    ClasslessSource source;
    OneSourceTrace trace(&source);
    std::unique_ptr<EventStream> stream;
    for (const std::vector<std::string>& fields : {std::vector<std::string>{}, std::vector<std::string>{"n"}}) {
        SCOPED_TRACE(fields.size());
        EXPECT_EQ(hx::createTqxEventStream(stream, &trace, nullptr, "ticks", fields), E_error_creating_event_stream);
        EXPECT_EQ(stream, nullptr);
    }
}

// A target whose tables are read in chunks: 40 parameters behind a chunk of 16, a count that claims more than was
// asked for, and list calls that fail without writing their count.
class ChunkedTarget : public UnsupportedVEPU {
public:
    RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == "nubix.VEPU2" ? static_cast<VEPU*>(this) : nullptr;
    }
    VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   VEPUParameterInfo_t* out) override {
        asked.push_back(desired);
        uint32_t n = 0;
        for (; n < desired && start + n < 40; ++n) {
            out[n] = VEPUParameterInfo_t(start + n, ("p" + std::to_string(start + n)).c_str(), VEPU_PARAM_INT, "", 1, 0,
                                         0, 0, "");
        }
        // The last call claims far more than it delivered and than was asked for.
        *actual = n < desired ? 0xFFFFFFFF : n;
        return n < desired ? VEPU_STATUS_GeneralError : VEPU_STATUS_OK;
    }
    std::vector<uint32_t> asked;
};

TEST(AdapterTables, ChunkedFetchGrowsByTheChunkAndNeverTrustsACountBeyondTheRequest) {
    FakeEngine engine;
    ChunkedTarget target;
    KovaInstance instance(&engine.kova, "component.chunked", KovaInstance::kThrowOnFailure);
    // Features, groups, spaces and the checkpoint face are all refused; their counts stay unwritten.
    hx::VEPUKovaAdapter adapter(instance, &target, nullptr, nullptr, hx::AdapterSwitches{});
    // 17 asked first (one more than the chunk), then 16 at a time; the third call ends the table.
    EXPECT_EQ(target.asked, (std::vector<uint32_t>{17, 16, 16}));
    EXPECT_NE(instance.findCppInterface("VEPU"), nullptr);
}

}  // namespace
}  // namespace adapters::test
