#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Framework/Engine/SimulationEngine.h"
#include "TestHost.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "interfaces/trace/ComponentTraceInterface.h"
#include "interfaces/trace/EventClass.h"
#include "interfaces/trace/EventFieldType.h"
#include "interfaces/trace/SystemTraceInterface.h"
#include "interfaces/trace/TraceSource.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"

namespace {

using namespace TQX::v1;
using enginetest::TestHost;

struct Field : EventFieldType {
    std::string name;
    EventFieldKind kind;
    uint16_t size;
    Field(std::string n, EventFieldKind k, uint16_t s) : name(std::move(n)), kind(k), size(s) {}
    TraceSource* FieldSource() override { return nullptr; }
    uint32_t FieldIndex() override { return 0; }
    const char* FieldName() override { return name.c_str(); }
    const char* FieldDescription() override { return ""; }
    EventFieldKind FieldKind() override { return kind; }
    uint16_t FieldSize() override { return size; }
    uint16_t FieldMaxSize() override { return size; }
    uint32_t EnumCount() override { return 0; }
    EnumConstant EnumAt(uint32_t) override { return {}; }
    const char* EnumSymbol(uint32_t) override { return nullptr; }
};

// An exit-code source whose records hold the fields one after another after the class id, laid out as the trace
// layer does: a string slot is a 16-bit length (counting the zero byte) and room for 16 bytes, and the field's
// offset points at the text behind the length.
struct ExitSource : TraceSource, EventClass {
    std::vector<std::unique_ptr<Field>> fields;
    std::vector<uint64_t> offsets;
    uint64_t size = 2;
    EventCallback callback = nullptr;
    void* userData = nullptr;

    void add(const char* name, EventFieldKind kind, uint16_t bytes) {
        fields.push_back(std::make_unique<Field>(name, kind, bytes));
        offsets.push_back(kind == EventFieldKind::String ? size + 2 : size);
        size += kind == EventFieldKind::String ? 2 + 16 : bytes;
    }
    void emit(int64_t code, const std::string& kind, const std::string& reason) {
        std::vector<uint8_t> record(size, 0);
        for (size_t i = 0; i < fields.size(); ++i) {
            uint8_t* at = record.data() + offsets[i];
            const std::string& text = fields[i]->name == "KIND" ? kind : reason;
            if (fields[i]->kind == EventFieldKind::String) {
                const uint16_t length = static_cast<uint16_t>(text.size() + 1);
                std::memcpy(at - 2, &length, 2);
                std::memcpy(at, text.c_str(), text.size() + 1);
            } else {
                std::memcpy(at, &code, fields[i]->size);  // little-endian host
            }
        }
        callback(userData, this, record.data());
    }

    uint32_t SourceIndex() override { return 0; }
    const char* SourceName() override { return "ArchMsg.Error.exit_code"; }
    const char* SourceDescription() override { return ""; }
    uint32_t FieldCount() override { return static_cast<uint32_t>(fields.size()); }
    EventFieldType* FieldByName(const char* name) override {
        for (auto& field : fields) {
            if (field->name == name) {
                return field.get();
            }
        }
        return nullptr;
    }
    EventFieldType* FieldAt(uint32_t index) override { return fields.at(index).get(); }
    EventClass* EventClassForMask(uint32_t) override { return this; }
    TraceStatus AddCounter32(uint32_t*) override { return TraceStatus::Refused; }
    TraceStatus AddCounter64(uint64_t*) override { return TraceStatus::Refused; }
    TraceStatus RemoveCounter32(uint32_t*) override { return TraceStatus::Refused; }
    TraceStatus RemoveCounter64(uint64_t*) override { return TraceStatus::Refused; }

    uint16_t ClassId() override { return 1; }
    TraceSource* ClassSource() override { return this; }
    uint32_t ClassFieldMask() override { return 0xFFFFFFFF; }
    uint64_t RecordSize() override { return size; }
    uint32_t ClassFieldCount() override { return FieldCount(); }
    EventFieldType* ClassFieldAt(uint32_t position) override { return fields.at(position).get(); }
    int32_t ClassFieldPosition(const char* name) override {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i]->name == name) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }
    uint64_t ClassFieldOffset(uint32_t position) override { return offsets.at(position); }
    TraceStatus AddCallback(EventCallback cb, void* data) override {
        callback = cb;
        userData = data;
        return TraceStatus::Ok;
    }
    TraceStatus RemoveCallback(EventCallback, void*) override {
        callback = nullptr;
        return TraceStatus::Ok;
    }
    TraceStatus SourceRequest(EventCallback, void*) override { return TraceStatus::Refused; }
};

struct Component : ComponentTraceInterface {
    ExitSource source;
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, kInterfaceName) == 0 ? this : nullptr;
    }
    uint32_t SourceCount() override { return 1; }
    TraceSource* SourceByName(const char*) override { return &source; }
    TraceSource* SourceAt(uint32_t) override { return &source; }
    const char* ComponentTypeName() override { return "core"; }
    const char* ComponentTypeVersion() override { return "1"; }
};

struct SystemTrace : SystemTraceInterface {
    Component cores[3];
    const char* paths[3] = {"sys.cpu0", "sys.cpu1", "sys.cpu2"};
    nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t ComponentCount() override { return 3; }
    const char* ComponentPathAt(uint32_t index) override { return paths[index]; }
    nubix::RQInterface* ComponentTraceByPath(const char*) override { return nullptr; }
    nubix::RQInterface* ComponentTraceAt(uint32_t index) override { return &cores[index]; }
};

TEST(ExitCodes, ExitEventsOfEveryWidthBecomeEntriesThatOutliveTheRun) {
    SystemTrace trace;
    trace.cores[0].source.add("EXITCODE", EventFieldKind::SignedInt, 8);
    trace.cores[0].source.add("KIND", EventFieldKind::String, 0);
    trace.cores[0].source.add("REASON", EventFieldKind::String, 0);
    trace.cores[1].source.add("EXITCODE", EventFieldKind::SignedInt, 2);
    trace.cores[1].source.add("KIND", EventFieldKind::String, 0);
    trace.cores[2].source.add("EXITCODE", EventFieldKind::UnsignedInt, 4);  // not signed: skipped
    trace.cores[2].source.add("KIND", EventFieldKind::String, 0);

    TestHost host;
    host.reports().set_verbosity_level(500);
    dov::SimulationEngine engine("sim", &host);
    engine.setSystemTrace(&trace);
    engine.connect(nullptr);
    engine.init();
    auto* tqx = engine.context().componentRegistry().findComponent("tqxRegistry");
    EXPECT_EQ(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), &trace);
    EXPECT_EQ(trace.cores[2].source.callback, nullptr);
    EXPECT_EQ(host.reports().count("trace", "EXITCODE is not an integer type"), 1u);

    trace.cores[0].source.emit(-5000000000LL, "exit", "abort called");
    trace.cores[1].source.emit(-3, "halt", "");
    engine.end();
    EXPECT_EQ(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    EXPECT_EQ(trace.cores[0].source.callback, nullptr);

    const auto& list = engine.getExitCodeList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].exit_code, static_cast<int32_t>(-5000000000LL));
    EXPECT_EQ(list[0].component, "sys.cpu0");
    EXPECT_EQ(list[0].kind, "exit");
    EXPECT_EQ(list[0].reason, "abort called");
    EXPECT_EQ(list[1].exit_code, -3);
    EXPECT_EQ(list[1].component, "sys.cpu1");
    EXPECT_EQ(list[1].reason, "");
}

}  // namespace

namespace {

TEST(ExitCodes, TheEnginesOwnTraceManagerIsFoundOnlyDuringTheRun) {
    TestHost host;
    dov::SimulationEngine engine("sim", &host);
    auto* tqx = engine.context().componentRegistry().findComponent("tqxRegistry");
    EXPECT_EQ(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    engine.connect(nullptr);
    engine.init();
    EXPECT_NE(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    engine.reset(nullptr);
    engine.end();
    EXPECT_EQ(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);
    EXPECT_TRUE(engine.getExitCodeList().empty());
}

}  // namespace

namespace {

// The framework's own trace source writes the records: the texts come through at the offsets its classes give.
TEST(ExitCodes, RecordsOfTheFrameworkTraceSourceGiveTheirTexts) {
    hx::EventSource<int32_t, const char*, const char*> source("ArchMsg.Error.exit_code", "");
    source.addField("EXITCODE", "", static_cast<uint32_t>(EventFieldKind::SignedInt), 4);
    source.addField("KIND", "", static_cast<uint32_t>(EventFieldKind::String), 0, 16);
    source.addField("REASON", "", static_cast<uint32_t>(EventFieldKind::String), 0, 8);
    hx::ComponentTrace component("core", "1");
    component.addTraceSource(&source);
    struct OneComponent : SystemTraceInterface {
        hx::ComponentTrace* component = nullptr;
        nubix::RQInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
        uint32_t ComponentCount() override { return 1; }
        const char* ComponentPathAt(uint32_t) override { return "sys.cpu"; }
        nubix::RQInterface* ComponentTraceByPath(const char*) override { return nullptr; }
        nubix::RQInterface* ComponentTraceAt(uint32_t) override { return component; }
    } trace;
    trace.component = &component;

    TestHost host;
    dov::SimulationEngine engine("sim", &host);
    engine.setSystemTrace(&trace);
    engine.connect(nullptr);
    engine.init();
    // The reason is longer than its slot: it is cut, never read past.
    source.emit(-7, "exit", "a long reason");
    engine.end();
    const auto& list = engine.getExitCodeList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].exit_code, -7);
    EXPECT_EQ(list[0].kind, "exit");
    EXPECT_EQ(list[0].reason, "a long ");
    EXPECT_EQ(list[0].component, "sys.cpu");
}

}  // namespace
