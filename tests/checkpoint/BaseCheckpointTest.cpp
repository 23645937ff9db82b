#include "checkpoint/BaseCheckpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "checkpoint/CheckpointEventSink.h"
#include "checkpoint/DOVStreamInterface.h"
#include "checkpoint/TempDirectory.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUTargetRecords.h"

namespace {

struct Recorder : cp::CheckpointEventSink {
    void saveStart() override { events.push_back("save start"); }
    void saveEnd() override { events.push_back("save end"); }
    void restoreStart() override { events.push_back("restore start"); }
    void restoreEnd() override { events.push_back("restore end"); }
    void message(const char* text) override { events.push_back(text); }
    std::vector<std::string> events;
};

class Participant : public cp::BaseCheckpoint {
public:
    Participant(std::string name, std::function<void(Participant&, bool)> body)
        : BaseCheckpoint(nullptr), name_(std::move(name)), body_(std::move(body)) {
        setEventSink(&recorder);
    }
    void checkpointState(cp::StreamInterface*, bool restoring) override { body_(*this, restoring); }
    std::string getComponentName() override { return name_; }

    Recorder recorder;

private:
    std::string name_;
    std::function<void(Participant&, bool)> body_;
};

// Every field type, with values at the edges of their ranges.
struct State {
    static constexpr char kText[] = "quote \" and bytes \x01\xE9\xFF\0 after a NUL";
    std::string text = std::string(kText, sizeof kText - 1);
    bool flag = true;
    double third = 1.0 / 3;
    double huge = 18446744073709551616.0;
    int64_t s64 = INT64_MIN;
    int32_t s32 = -2147483647 - 1;
    int16_t s16 = -32768;
    int8_t s8 = -128;
    uint64_t u64 = UINT64_MAX;
    uint32_t u32 = 4294967295u;
    uint16_t u16 = 65535;
    uint8_t u8 = 255;
    std::vector<uint32_t> list = {1, 2, 3};

    template <class S>
    void fields(S& s) {
        s.field("key \"quoted\"", text);
        s.field("flag", flag);
        s.field("third", third);
        s.field("huge", huge);
        s.field("s64", s64);
        s.field("s32", s32);
        s.field("s16", s16);
        s.field("s8", s8);
        s.field("u64", u64);
        s.field("u32", u32);
        s.field("u16", u16);
        s.field("u8", u8);
        uint64_t count = list.size();
        s.start_array("list", &count);
        list.resize(count);
        for (uint32_t& element : list) {
            s.field(nullptr, element);
        }
        s.end_array("list");
    }
    bool operator==(const State&) const = default;
};

TEST(BaseCheckpoint, SavesToFilesAndRestoresEveryFieldExactly) {
    TempDirectory dir;
    State saved;
    Participant saver("cpu0", [&](Participant& p, bool) { saved.fields(*p.readManifest("root")); });
    dov::DOVStreamInterface out(dir.string(), "cpu0");
    ASSERT_TRUE(saver.save(&out));
    EXPECT_EQ(saver.recorder.events, (std::vector<std::string>{"save start", "save end"}));
    EXPECT_FALSE(saver.isRestoring());

    if (std::system("python3 -c 'pass' >/dev/null 2>&1") == 0) {
        std::string command =
            "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + (dir.path() / "cpu0-root").string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    State restored;
    restored.text.clear();
    restored.flag = false;
    restored.third = restored.huge = 0;
    restored.s64 = restored.s32 = restored.s16 = restored.s8 = 0;
    restored.u64 = restored.u32 = restored.u16 = restored.u8 = 0;
    restored.list.clear();
    Participant restorer("cpu0", [&](Participant& p, bool) { restored.fields(*p.readManifest("root")); });
    dov::DOVStreamInterface in(dir.string(), "cpu0");
    ASSERT_TRUE(restorer.restore(&in)) << ::testing::PrintToString(restorer.recorder.events);
    EXPECT_TRUE(restorer.isRestoring());
    EXPECT_TRUE(restored == saved);
}

TEST(BaseCheckpoint, WritesTheStreamLayout) {
    TempDirectory dir;
    Participant participant("cpu0", [](Participant& p, bool) {
        uint32_t pc = 12;
        p.readManifest("root")->field("pc", pc);
    });
    dov::DOVStreamInterface out(dir.string(), "cpu0");
    ASSERT_TRUE(participant.save(&out));
    EXPECT_EQ(dir.read("cpu0-root"), "{\n"
                                     "    \"component\" : \"cpu0\",\n"
                                     "    \"version\" : [11, 27, 31],\n"
                                     "    \"pc\" : 12,\n"
                                     "    \"preconditions\" : {\n"
                                     "    }\n"
                                     "}");
}

// Saves with the body, then restores with the same body and returns the restore's result.
bool saveThenRestore(TempDirectory& dir, const std::function<void(Participant&, bool)>& body, Recorder* restored,
                     const std::string& restoredName = "cpu0") {
    Participant saver("cpu0", body);
    dov::DOVStreamInterface out(dir.string(), "p");
    EXPECT_TRUE(saver.save(&out));
    Participant restorer(restoredName, body);
    dov::DOVStreamInterface in(dir.string(), "p");
    bool ok = restorer.restore(&in);
    *restored = restorer.recorder;
    return ok;
}

TEST(BaseCheckpoint, RestoreRefusesForeignDamagedOrTrailingStreams) {
    TempDirectory dir;
    auto empty = [](Participant& p, bool) { p.readManifest("root"); };
    Recorder events;
    EXPECT_FALSE(saveThenRestore(dir, empty, &events, "gpu"));
    EXPECT_EQ(events.events,
              (std::vector<std::string>{"restore start", "component is inconsistent: Expected cpu0, found gpu",
                                        "Error: Checkpointing preconditions do not hold true", "restore end"}));

    const std::string good = dir.read("p-root");
    const struct {
        std::string content;
        const char* message;
    } damaged[] = {
        {good.substr(0, good.size() - 1), "Error: Error parsing JSON"},
        {good + " {}", "Error: Error parsing JSON"},
        {good + "\n", nullptr},
        {"{\"component\" : \"cpu0\", \"version\" : [11, 27, 31, 0], \"preconditions\" : {}}",
         "Error: end_array(\"version\") called before all elements were consumed. 3items consumed but array has 4 "
         "elements"},
        {"{\"component\" : \"cpu0\", \"version\" : [10, 27, 31], \"preconditions\" : {}}", nullptr},
        {"{\"component\" : \"cpu0\", \"version\" : {}, \"preconditions\" : {}}",
         "Error: field(...) current container is an object, so members must be named"},
        {"{\"version\" : [11, 27, 31], \"preconditions\" : {}}", "Error: JSON object has no key \"component\""},
        {"[]", "Error: JSON array index out of range (index 0 but array size 0)"},
    };
    for (const auto& d : damaged) {
        dir.write("p-root", d.content);
        Participant restorer("cpu0", empty);
        dov::DOVStreamInterface in(dir.string(), "p");
        bool ok = restorer.restore(&in);
        if (d.content == good + "\n") {
            EXPECT_TRUE(ok);
            continue;
        }
        EXPECT_FALSE(ok) << d.content;
        if (d.message != nullptr) {
            EXPECT_EQ(restorer.recorder.events.at(1), d.message) << d.content;
        } else {
            EXPECT_EQ(restorer.recorder.events.at(1), "version[0] is inconsistent: Expected 10, found 11");
        }
    }

    std::filesystem::remove(dir.path() / "p-root");
    Participant missing("cpu0", empty);
    dov::DOVStreamInterface in(dir.string(), "p");
    EXPECT_FALSE(missing.restore(&in));
    EXPECT_EQ(missing.recorder.events.at(1), "Error: Failed to read stream");
}

TEST(BaseCheckpoint, AFailedBodyStillWritesWhatItSaved) {
    TempDirectory dir;
    Participant participant("cpu0", [](Participant& p, bool) {
        uint32_t value = 1;
        p.readManifest("a")->field("x", value);
        p.readManifest("a");
    });
    dov::DOVStreamInterface out(dir.string(), "p");
    EXPECT_FALSE(participant.save(&out));
    EXPECT_EQ(participant.recorder.events,
              (std::vector<std::string>{"save start", "Error: Stream \"a\" is already open", "save end"}));
    EXPECT_NE(dir.read("p-a").find("\"x\" : 1"), std::string::npos);

    Participant failing("cpu0", [](Participant& p, bool) {
        double value = 2;
        p.readManifest("b")->field("y", value);
        double nan = std::nan("");
        p.readManifest("c")->field("z", nan);
    });
    EXPECT_FALSE(failing.save(&out));
    EXPECT_EQ(failing.recorder.events.at(1), "Error: Value is not a finite number");
    EXPECT_NE(dir.read("p-b").find("\"y\" : 2"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "p-c"));
}

TEST(BaseCheckpoint, OtherExceptionsPassAndLeaveNoStreamOpen) {
    TempDirectory dir;
    bool throwIt = true;
    Participant participant("cpu0", [&](Participant& p, bool) {
        p.readManifest("root");
        if (throwIt) {
            throw std::runtime_error("model failure");
        }
    });
    dov::DOVStreamInterface out(dir.string(), "p");
    EXPECT_THROW(participant.save(&out), std::runtime_error);
    throwIt = false;
    EXPECT_TRUE(participant.save(&out));
}

TEST(BaseCheckpoint, UnwritableStreamsFailTheSave) {
    TempDirectory dir;
    auto body = [](Participant& p, bool) { p.readManifest("root"); };
    Participant participant("cpu0", body);
    dov::DOVStreamInterface nowhere((dir.path() / "absent").string(), "p");
    EXPECT_FALSE(participant.save(&nowhere));
    EXPECT_FALSE(participant.save(nullptr));
    if (std::filesystem::exists("/dev/full")) {
        std::filesystem::create_symlink("/dev/full", dir.path() / "p-root");
        dov::DOVStreamInterface full(dir.string(), "p");
        EXPECT_FALSE(participant.save(&full));
    }
}

// A component whose target reports a model name that fills its whole field, without a terminator.
class Model : public nubix::UnsupportedVEPU {
public:
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::string(name) == kInterfaceName && answers ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* info) override {
        std::fill(std::begin(info->targetName), std::end(info->targetName), 'm');
        return status;
    }
    bool answers = true;
    nubix::VEPUReturn_t status = nubix::VEPU_STATUS_OK;
};

class ModelParticipant : public cp::BaseCheckpoint {
public:
    using BaseCheckpoint::BaseCheckpoint;
    void checkpointState(cp::StreamInterface*, bool) override {}
};

TEST(BaseCheckpoint, TheComponentNameIsTheTargetsModelName) {
    Model model;
    ModelParticipant participant(&model);
    EXPECT_EQ(participant.getComponentName(), std::string(1023, 'm'));
    model.status = nubix::VEPU_STATUS_GeneralError;
    EXPECT_EQ(participant.getComponentName(), "");
    model.answers = false;
    EXPECT_EQ(participant.getComponentName(), "");
    EXPECT_EQ(ModelParticipant(nullptr).getComponentName(), "");
}

}  // namespace
