/*
 * Runs the trace plug-in against two simulated processors and checks the text it writes. A test
 * starts an instance through the plug-in's entry point, emits events from the fixture's sources,
 * releases the instance and then reads the trace file or the captured streams. The order matters:
 * registration attaches the callbacks, so events must come after start, and the trace is read once
 * the instance has been released or its process has ended. The fixture's sources differ in
 * category, tags and primary key so that each filter has something to keep and something to drop.
 * The last test covers the wildcard and word helpers alone.
 */
#include "plugins/builtin/archmsgtrace/ArchMsgTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostCommand.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/nubix/VEPUReturn.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/HXTraceManager.h"

namespace {

namespace fs = std::filesystem;
using nubix::VEPUParameterValue_t;

// A source whose registrations can be locked, as a model may do.
template <class... Ts>
class LockableSource : public hx::EventSource<Ts...> {
public:
    using hx::EventSource<Ts...>::EventSource;
    // Makes the base class's lockRegistration callable from the tests. The "this->" is required
    // because the base depends on the template arguments, so the compiler would not find the bare
    // name.
    void lock(bool locked) { this->lockRegistration(locked); }
};

using Access = LockableSource<uint32_t, bool, const char*>;   // ADDR, OK, NAME
using Mode = LockableSource<uint32_t, uint8_t, const char*>;  // ADDR, MODE, NAME
using Count = LockableSource<uint16_t>;                       // COUNT

// Shared by the bad_access sources of both processors, so their messages have the same form and
// differ only in the processor's name and the values.
void accessFields(hx::EventSourceBase& source) {
    source.addField("ADDR", "", 0, 4);
    source.addField("OK", "", 2, 1);
    source.addField("NAME", "", 5, 0, 32);
}

// Two processor components with architectural-message sources, the system trace interface over them, and the
// plug-in factory.
class ArchMsgSystem : public testing::Test {
protected:
    ArchMsgSystem()
        : access0_("ArchMsg.Warning.bad_access", "Access %s%n to memory\nPRIMARY KEY ADDR\nTAGS UNPREDICTABLE"),
          detail0_("ArchMsg.Warning.bad_access#why", "extra %s%n"),
          mode0_("ArchMsg.Error.mode_change",
                 "DISPLAY Mode %{MODE(usr|sys)} at %{ADDR:d}\n    note %{NAME}\n\nignored text\nTAGS IMP_DEF"),
          access1_("ArchMsg.Warning.bad_access", "Access %s%n to memory\nPRIMARY KEY ADDR\nTAGS UNPREDICTABLE"),
          why1_("ArchMsg.Why.reason", "Because\nTAGS UNPREDICTABLE"),
          other1_("Other.Warning.x", ""),
          dir_(fs::temp_directory_path() /
               ("archmsgtrace-" + std::to_string(std::hash<std::string>{}(fs::current_path().string())) + "-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()))) {
        // The directory name is made from the working directory and the test's name, so different
        // tests and build trees do not share files. A directory left by an interrupted run is
        // removed first, as its old trace would spoil the comparison.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        accessFields(access0_);
        accessFields(access1_);
        detail0_.addField("COUNT", "", 0, 2);
        mode0_.addField("ADDR", "", 0, 4);
        mode0_.addField("MODE", "", 0, 1);
        mode0_.addField("NAME", "", 5, 0, 32);
        why1_.addField("KEY", "", 0, 2);
        other1_.addField("KEY", "", 0, 2);
        // The processors get different sets: cpu0 has the warning, its "#why" detail and the
        // error, while cpu1 has the same warning, a source of category Why and one whose name does
        // not begin with "ArchMsg". That last one must not appear in a trace.
        for (hx::EventSourceBase* source : std::initializer_list<hx::EventSourceBase*>{&access0_, &detail0_, &mode0_}) {
            cpu0_.addTraceSource(source);
        }
        for (hx::EventSourceBase* source : std::initializer_list<hx::EventSourceBase*>{&access1_, &why1_, &other1_}) {
            cpu1_.addTraceSource(source);
        }
        // The keys are the full component paths. Filters match against them, and messages show
        // their shortened form, such as "cpu0" for "top.cl0.cpu0".
        manager_ = std::make_unique<hx::HXTraceManager>(
            std::map<std::string, nubix::RQInterface*>{{"top.cl0.cpu0", &cpu0_}, {"top.cl0.cpu1", &cpu1_}});
    }
    ~ArchMsgSystem() override { fs::remove_all(dir_); }

    static VEPUParameterValue_t text(uint32_t id, const std::string& value) {
        return VEPUParameterValue_t(id, nubix::VEPU_PARAM_STRING, 0, value.c_str());
    }
    // A boolean parameter travels in the integer slot as 1 or 0, with an empty string beside it.
    static VEPUParameterValue_t flag(uint32_t id, bool value) {
        return VEPUParameterValue_t(id, nubix::VEPU_PARAM_BOOL, value ? 1 : 0, "");
    }

    // An instance from the plug-in's entry point, registered with the system.
    TQX::v1::PluginInstance* start(const std::vector<VEPUParameterValue_t>& values) {
        // Takes the route a simulator takes: entry point, factory by interface name, instance by
        // interface name, then registration with the trace manager. The caller must call Release
        // on the result, which is also what finishes the trace file.
        nubix::RQInterface* factoryFace = ArchMsgTrace_GetRQInterface();
        auto* factory =
            static_cast<TQX::v1::PluginFactory*>(factoryFace->ObtainInterface("PluginFactory0", 1, nullptr));
        EXPECT_NE(factory, nullptr);
        nubix::RQInterface* made =
            factory->Instantiate("ArchMsgTrace", static_cast<uint32_t>(values.size()), values.data());
        auto* instance = static_cast<TQX::v1::PluginInstance*>(made->ObtainInterface("PluginInstance0", 1, nullptr));
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(instance->RegisterSimulation(manager_.get()), nubix::VEPU_STATUS_OK);
        return instance;
    }

    // Reads in binary mode so that line ends are compared as written. A file that does not exist
    // reads as an empty string, so a missing trace shows up as a text mismatch.
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path file(const char* name) const { return dir_ / name; }

    hx::ComponentTrace cpu0_, cpu1_;
    Access access0_;
    Count detail0_;
    Mode mode0_;
    Access access1_;
    Count why1_;
    Count other1_;
    // Holds pointers to cpu0_ and cpu1_. Being declared after them, it is destroyed before them.
    std::unique_ptr<hx::HXTraceManager> manager_;
    fs::path dir_;
};

// The script that builds the expected trace from a list of events, one JSON object per line.
constexpr const char* kReferenceScript = R"PY(
import json, sys
seen = {}
last_printed = {}
out = []
for line in open(sys.argv[1]):
    e = json.loads(line)
    comp, src = e["component"], e["source"]
    short = comp.split(".")[-1] + "."
    category = src[8:].split(".")[0]
    event = src[8:].split(".", 1)[1] if "." in src[8:] else ""
    if category == "Why":
        continue
    if src == "ArchMsg.Warning.bad_access":
        key = (comp, src, e["ADDR"])
        printed = key not in seen
        seen[key] = True
        last_printed[comp] = printed
        if printed:
            out.append("%s: %s%s: Access %%s%%n to memory ADDR=0x%08x OK=%s NAME=\"%s\"\n"
                       % (category, short, event, e["ADDR"], "Y" if e["OK"] else "N", e["NAME"]))
    elif src == "ArchMsg.Warning.bad_access#why":
        if last_printed.get(comp, True):
            out.append("    extra %%s%%n COUNT=0x%04x\n" % e["COUNT"])
    elif src == "ArchMsg.Error.mode_change":
        names = ["usr", "sys"]
        mode = names[e["MODE"]] if e["MODE"] < len(names) else "0x%02x" % e["MODE"]
        out.append("%s: %s%s: Mode %s at %d\n    note \"%s\"\n" % (category, short, event, mode, e["ADDR"], e["NAME"]))
sys.stdout.write("".join(out))
)PY";

// Checks the plug-in against a second implementation of the same rules. Each helper below emits an
// event and writes the same values as a line of JSON, from which the Python script works out the
// text independently. A change to the message format therefore has to be made in the script as
// well.
TEST_F(ArchMsgSystem, TraceFileEqualsReferenceText) {
    const fs::path trace = file("trace.txt");
    TQX::v1::PluginInstance* instance =
        start({text(ArchMsgTrace::kTraceFile, trace.string()), text(ArchMsgTrace::kSuppressCategories, "Why")});

    std::ofstream events(file("events.jsonl"), std::ios::binary);
    // The name goes into the JSON text as it is, without escaping, so the names used here must not
    // contain quotes or backslashes.
    auto access = [&](Access& source, const char* component, uint32_t addr, bool ok, const char* name) {
        source.emit(addr, ok, name);
        events << "{\"component\": \"" << component << "\", \"source\": \"" << source.name() << "\", \"ADDR\": " << addr
               << ", \"OK\": " << (ok ? "true" : "false") << ", \"NAME\": \"" << name << "\"}\n";
    };
    auto detail = [&](uint16_t count) {
        detail0_.emit(count);
        events << "{\"component\": \"top.cl0.cpu0\", \"source\": \"" << detail0_.name() << "\", \"COUNT\": " << count
               << "}\n";
    };
    auto mode = [&](uint32_t addr, uint8_t value, const char* name) {
        mode0_.emit(addr, value, name);
        events << "{\"component\": \"top.cl0.cpu0\", \"source\": \"" << mode0_.name() << "\", \"ADDR\": " << addr
               << ", \"MODE\": " << unsigned(value) << ", \"NAME\": \"" << name << "\"}\n";
    };
    auto why = [&](uint16_t key) {
        why1_.emit(key);
        events << "{\"component\": \"top.cl0.cpu1\", \"source\": \"" << why1_.name() << "\", \"KEY\": " << key << "}\n";
    };
    // The second access repeats address 0x100 on cpu0 and is dropped, and detail(2) disappears
    // with it. The same address on cpu1 still prints, since repeats are counted for each component
    // and source. A mode of 5 has no name and prints as 0x05, and the Why event is suppressed by
    // its category.
    access(access0_, "top.cl0.cpu0", 0x100, true, "x%s%ny");
    detail(1);
    access(access0_, "top.cl0.cpu0", 0x100, false, "again");
    detail(2);
    access(access1_, "top.cl0.cpu1", 0x100, true, "other %n");
    mode(0x40, 1, "n%s%n");
    mode(0x40, 5, "");
    why(3);
    access(access0_, "top.cl0.cpu0", 0x200, true, "");
    detail(3);
    // This source is outside the ArchMsg family. It is left out of the event list on purpose, so
    // any text printed for it would break the comparison.
    other1_.emit(9);
    // Both files have to be complete before they are read: the event list is closed for Python,
    // and the release ends the trace.
    events.close();
    instance->Release();

    // Checked before Python is looked for, so the start of the trace is tested even where the rest
    // of the test is skipped.
    EXPECT_EQ(read(trace).substr(0, 50), "Warning: cpu0.bad_access: Access %s%n to memory AD");
    if (!dovtest::hostCommandRuns("python3")) {
        GTEST_SKIP() << "python3 cannot be started from this program";
    }
    const fs::path script = file("reference.py");
    // The stream is a temporary, closed at the end of this statement, so the script is completely
    // written before the command starts.
    std::ofstream(script) << kReferenceScript;
    const dovtest::HostCommandRun reference =
        dovtest::runHostCommand("python3 " + dovtest::shellWord(dovtest::hostPath(script)) + " " +
                                dovtest::shellWord(dovtest::hostPath(file("events.jsonl"))));
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_EQ(read(trace), reference.output);
    // Makes sure the comparison was not between two empty texts, and that percent signs in the
    // data came through unchanged.
    EXPECT_NE(reference.output.find("x%s%ny"), std::string::npos);
}

// Runs the same four events through each set of filters. Source patterns may name a whole
// component, a component with ".*" or a single source, and several are separated by blanks, tabs
// or line ends. The categories also take wildcards: "W*" removes both Warning and Why and leaves
// the Error message M. Tags select rather than suppress, ignore case, and let everything through
// once ALL is among them.
TEST_F(ArchMsgSystem, SourceFilters) {
    struct Case {
        const char* sources;
        const char* categories;
        const char* tags;
        const char* shown;  // the first letters of the messages printed, in emission order
    };
    // Emission order: cpu0 bad_access (A), cpu0 mode_change (M), cpu1 bad_access (B), cpu1 reason (W).
    const Case cases[] = {
        {"", "", "", "AMBW"},
        {"", "", "ALL", "AMBW"},
        {"", "", "all", "AMBW"},
        {"", "", "unpredictable", "ABW"},
        {"", "", "UNPREDICTABLE ALL IMP_DEF", "AMBW"},
        {"", "", "imp_def", "M"},
        {"", "Why", "", "AMB"},
        {"", "*", "", ""},
        {"", "W*", "", "M"},
        {"top.cl0.cpu0", "", "", "BW"},
        {"top.cl0.cpu0.*", "", "", "BW"},
        {"*.bad_access", "", "", "MW"},
        {"*.bad_?ccess top.*1", "", "", "M"},
        {"  top.cl0.cpu1\t\n", "", "", "AM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sources) + "|" + c.categories + "|" + c.tags);
        const fs::path trace = file("filtered.txt");
        std::vector<VEPUParameterValue_t> values = {text(ArchMsgTrace::kTraceFile, trace.string()),
                                                    text(ArchMsgTrace::kSuppressSources, c.sources),
                                                    text(ArchMsgTrace::kSuppressCategories, c.categories)};
        // The tag parameter is left out when empty, so those cases run with its default value. The
        // other two filters are passed even as empty strings.
        if (*c.tags != '\0') {
            values.push_back(text(ArchMsgTrace::kFilterTags, c.tags));
        }
        TQX::v1::PluginInstance* instance = start(values);
        // The letters travel in the NAME field, which lets the loop below tell the two bad_access
        // messages apart. The Why source has no such field and is recognised by its category.
        access0_.emit(1, true, "A");
        mode0_.emit(1, 0, "M");
        access1_.emit(1, true, "B");
        why1_.emit(1);
        instance->Release();
        std::string shown;
        std::istringstream lines(read(trace));
        for (std::string line; std::getline(lines, line);) {
            // Every printed line is reduced to a letter. The quoted names are looked for before
            // the "Error: " prefix, and a line that fits none of the tests adds nothing.
            if (line.rfind("Why: ", 0) == 0) {
                shown += 'W';
            } else if (line.find("\"A\"") != std::string::npos) {
                shown += 'A';
            } else if (line.find("\"B\"") != std::string::npos) {
                shown += 'B';
            } else if (line.rfind("Error: ", 0) == 0) {
                shown += 'M';  // its second line, the note, counts with it
            }
        }
        EXPECT_EQ(shown, c.shown);
    }
}

// Only the primary key decides what a repeat is, and earlier keys stay remembered: of the
// addresses 7, 7, 8, 7 the first 7 and the 8 are printed, and the last 7 is dropped although 8
// came in between.
TEST_F(ArchMsgSystem, RepeatsAndShortPaths) {
    const fs::path trace = file("repeats.txt");
    TQX::v1::PluginInstance* instance = start({text(ArchMsgTrace::kTraceFile, trace.string())});
    for (uint32_t key : {7, 7, 8, 7}) {
        access0_.emit(key, true, "");
    }
    instance->Release();
    EXPECT_EQ(read(trace), "Warning: cpu0.bad_access: Access %s%n to memory ADDR=0x00000007 OK=Y NAME=\"\"\n"
                           "Warning: cpu0.bad_access: Access %s%n to memory ADDR=0x00000008 OK=Y NAME=\"\"\n");

    // Without repeat suppression every event prints; with one traced component the short path is empty.
    instance = start({text(ArchMsgTrace::kTraceFile, trace.string()), flag(ArchMsgTrace::kSuppressRepeated, false),
                      text(ArchMsgTrace::kSuppressSources, "top.cl0.cpu1")});
    detail0_.emit(5);  // before its main source printed anything: always shown
    access0_.emit(7, true, "");
    access0_.emit(7, true, "");
    instance->Release();
    // An exact match also shows that the second instance started the file anew, because the two
    // lines of the first run are gone.
    EXPECT_EQ(read(trace), "    extra %s%n COUNT=0x0005\n"
                           "Warning: bad_access: Access %s%n to memory ADDR=0x00000007 OK=Y NAME=\"\"\n"
                           "Warning: bad_access: Access %s%n to memory ADDR=0x00000007 OK=Y NAME=\"\"\n");
}

// The block runs in a child process, which the plug-in has to end with status 1 on its first
// message. If it did not, the child would reach std::exit(0) and fail the check.
TEST_F(ArchMsgSystem, ExitOnFirstOutput) {
    const fs::path trace = file("exit.txt");
    EXPECT_EXIT(
        {
            TQX::v1::PluginInstance* instance =
                start({text(ArchMsgTrace::kTraceFile, trace.string()), flag(ArchMsgTrace::kExitOnFirstOutput, true)});
            access0_.emit(1, true, "first");
            access0_.emit(2, true, "second");
            instance->Release();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    // Read by the parent once the child has ended. The line has to be in the file although the
    // child never reached Release, and the second event must not be there.
    EXPECT_EQ(read(trace), "Warning: cpu0.bad_access: Access %s%n to memory ADDR=0x00000001 OK=Y NAME=\"first\"\n");
}

TEST_F(ArchMsgSystem, EventsAfterReleaseReachNobody) {
    const fs::path trace = file("late.txt");
    TQX::v1::PluginInstance* instance = start({text(ArchMsgTrace::kTraceFile, trace.string())});
    // Written while the instance is alive, so the check for "before" at the end shows that the
    // trace worked at all.
    access0_.emit(1, true, "before");
    // A model that locks its registrations keeps the callback; the record stays behind, inert.
    mode0_.emit(2, 0, "before");
    // Locked after registration, so the callback is in place and the release cannot take it out
    // again.
    mode0_.lock(true);
    instance->Release();
    // The models' terminate runs after the plug-ins are released.
    access0_.emit(3, true, "terminate");
    // This event still reaches the callback that was left behind. It must write nothing and must
    // not touch the released instance.
    mode0_.emit(4, 1, "terminate");
    detail0_.emit(1);
    mode0_.lock(false);
    // The file is read after the late events, so anything they had written would be found.
    const std::string text = read(trace);
    EXPECT_EQ(text.find("terminate"), std::string::npos);
    EXPECT_NE(text.find("before"), std::string::npos);
}

TEST_F(ArchMsgSystem, OutputAndRegistrationFailures) {
    // An unwritable trace file falls back to standard output, with one line on standard error.
    testing::internal::CaptureStdout();
    // The capture begins before the instance is started, because both error lines are produced
    // during construction or registration.
    testing::internal::CaptureStderr();
    const std::string missing = (dir_ / "no" / "such" / "trace.txt").string();
    // Locking before the start makes registration on this one source fail. The plug-in is expected
    // to report the source by its full path and still trace the others, so start sees success.
    access1_.lock(true);
    TQX::v1::PluginInstance* instance =
        start({text(ArchMsgTrace::kTraceFile, missing), text(ArchMsgTrace::kSuppressSources, "*.mode_change")});
    access0_.emit(1, true, "shown");
    access1_.emit(1, true, "never");
    instance->Release();
    // Unlocked after the release, which leaves the fixture's source in its usual state for
    // destruction.
    access1_.lock(false);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err,
              "ArchMsgTrace: Error: Cannot open trace file " + missing +
                  "\n"
                  "ArchMsgTrace: Error: Can neither register a callback nor can trigger a state dump on trace source "
                  "top.cl0.cpu1.ArchMsg.Warning.bad_access\n");
    // The reason source of cpu1 is traced too, so the short paths keep the processor names.
    EXPECT_EQ(out, "Warning: cpu0.bad_access: Access %s%n to memory ADDR=0x00000001 OK=Y NAME=\"shown\"\n");

    // A simulation without the system trace interface, and the registry faces of the instance.
    nubix::RQInterface* made = ArchMsgTrace_GetRQInterface()->ObtainInterface("PluginFactory0", 1, nullptr);
    auto* factory = static_cast<TQX::v1::PluginFactory*>(made);
    EXPECT_STREQ(factory->GetType(), "TRACE");
    EXPECT_EQ(factory->GetNumberOfParameters(), 6u);
    // A null array is refused with an error code. The caller provides the space itself, with room
    // for as many entries as GetNumberOfParameters returns.
    EXPECT_EQ(factory->GetParameterInfos(nullptr), nubix::VEPU_STATUS_IllegalArgument);
    std::vector<nubix::VEPUParameterInfo_t> infos(6);
    EXPECT_EQ(factory->GetParameterInfos(infos.data()), nubix::VEPU_STATUS_OK);
    EXPECT_STREQ(infos[4].name, "filter_tags");
    // Positions and ids do not run in step: the fifth entry has id 5 when counted from one, yet
    // the sixth has id 4. Values must therefore be matched to parameters by id and not by place in
    // the list.
    EXPECT_EQ(infos[4].id, 5u);
    EXPECT_EQ(infos[5].id, 4u);
    EXPECT_STREQ(infos[3].defaultString, "Why");
    // A null name and a null parameter list are both accepted. The instance then has an empty name
    // and uses its defaults.
    auto* bare = static_cast<TQX::v1::PluginInstance*>(
        factory->Instantiate(nullptr, 0, nullptr)->ObtainInterface("PluginInstance0", 1, nullptr));
    EXPECT_STREQ(bare->GetName(), "");
    // Registration refuses null, and also an object that lacks the system trace interface, for
    // which a single component's trace container stands here. Both return an error code, and the
    // instance can still be used and released.
    EXPECT_EQ(bare->RegisterSimulation(nullptr), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_EQ(bare->RegisterSimulation(&cpu0_), nubix::VEPU_STATUS_IllegalArgument);
    EXPECT_NE(bare->ObtainInterface("nubix.RQInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_TRUE(bare->WantsRegistrationPhase(0));
    EXPECT_FALSE(bare->WantsRegistrationPhase(8));
    bare->Release();
}

// A star stands for any run of characters, including none, and a question mark for exactly one.
// The pattern has to cover the whole text, so "a*c" does not match "abcd", and letter case counts,
// unlike in the tag filter.
TEST(ArchMsgTraceText, WildcardsAndWords) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "abc", true},
        {"a*c", "abbbc", true},
        {"a*c", "abcd", false},
        {"?", "", false},
        {"a?c", "abc", true},
        {"*0", "cluster0.cpu0", true},
        {"*.x*", "a.xb.xc", true},
        {"A*", "abc", false},
        {"**a", "ba", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchMsgTrace::matchWildcard(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
    }
    // A pattern that would take exponential time when tried by every split.
    EXPECT_FALSE(ArchMsgTrace::matchWildcard(std::string(40, '*') + "b", std::string(5000, 'a')));

    std::vector<std::string> words{"kept"};
    // The words are added behind those already in the vector. Blanks, tabs and line ends all
    // separate, and several in a row or at either end yield no empty words.
    ArchMsgTrace::splitWords(" one\ttwo\n\nthree ", words);
    EXPECT_EQ(words, (std::vector<std::string>{"kept", "one", "two", "three"}));
}

}  // namespace
