/*
 * Follows a parameter from a line of text to the object that owns it. The parser turns a file into
 * assignments and numbered errors, the engine resolves each name to a model-side target or a
 * subsystem, and fakes keep what arrives so that the tests can look at it. The shared fixture
 * registers a target "top.cpu" beside a subsystem "top", so names that begin with "top." may
 * belong to either. Later tests run the engine through its phases to check what may still change
 * after the start, what the parameter log holds, and how a loaded plug-in gets its values.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Engine/ParameterFile.h"
#include "Framework/Engine/SimulationEngine.h"
#include "Framework/dov/DebugLayer.h"
#include "Framework/dov/VEPUTargetManager.h"
#include "TestHost.h"
#include "interfaces/nubix/UnsupportedVEPU.h"
#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "interfaces/sim/ComponentRegistry.h"
#include "os/Environment.h"
#include "support/process/ParamsLogger.h"
#include "support/util/Environment.h"

namespace {

using dov::ParameterFile;
using dov::SimulationEngine;
using enginetest::TestHost;
using enginetest::TestSubsystem;

TEST(ParameterFile, LinesGiveAssignmentsOrNumberedErrors) {
    // A comment starts at the first '#', even inside quotes, so "x#y" is cut to an opening quote
    // and x. Quotes are taken off only as a matching pair around the value: a lone quote, a mixed
    // pair and the apostrophe in it's all stay.
    std::istringstream in("  top.a = 'quoted value'  # comment\n"
                          "it = it's\n"
                          "q = \"\n"
                          "mixed = \"a'\n"
                          "hash = \"x#y\"\n"
                          "\n"
                          "# only a comment\n"
                          "no assignment here\n"
                          " = 5\n"
                          "empty =\n"
                          "last=line without end");
    const ParameterFile file = ParameterFile::parse(in);
    std::vector<std::string> got;
    for (const auto& a : file.assignments) {
        got.push_back(std::to_string(a.line) + ":" + a.name + "=" + a.value);
    }
    // Blank lines and comment lines give nothing but still count, so the line without '=' is
    // number 8. An empty value is a valid assignment, and the last line needs no newline.
    EXPECT_EQ(got, (std::vector<std::string>{"1:top.a=quoted value", "2:it=it's", "3:q=\"", "4:mixed=\"a'",
                                             "5:hash=\"x", "10:empty=", "11:last=line without end"}));
    ASSERT_EQ(file.errors.size(), 2u);
    EXPECT_EQ(file.errors[0].line, 8u);
    EXPECT_EQ(file.errors[0].text, "Missing '='");
    EXPECT_EQ(file.errors[1].line, 9u);
    EXPECT_EQ(file.errors[1].text, "Missing lvalue");
    // Errors in lines are kept apart from a failure to read: two bad lines leave this flag false.
    EXPECT_FALSE(file.readFailed);
}

// A model-side target "top.cpu" with an init-time integer "freq" and a run-time string "mode".
class ParameterTarget : public nubix::UnsupportedVEPU {
public:
    // Public, so that the tests can compare the stored values directly instead of asking through
    // the engine.
    int64_t freq = 100;
    std::string mode = "fast";

    ParameterTarget() {
        // The bounds are 1 and 1000, and 100 is also the value freq starts with. The tests rely on
        // 5000 being out of range and on 200, 250 and 300 being inside it.
        m_infos[0] = nubix::VEPUParameterInfo_t(1, "freq", nubix::VEPU_PARAM_INT, "clock", 0, 1, 1000, 100, "");
        m_infos[1] = nubix::VEPUParameterInfo_t(2, "mode", nubix::VEPU_PARAM_STRING, "mode", 1, 0, 0, 0, "fast");
    }
    nubix::RQInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, nubix::VEPU::kInterfaceName) == 0 ? this : nullptr;
    }
    nubix::VEPUReturn_t VEPUGetTargetInfo(nubix::VEPUTargetInfo_t* info) override {
        *info = nubix::VEPUTargetInfo_t{};
        nubix::copyToField(info->instanceName, "top.cpu");
        // Must equal the size of m_infos, because VEPUGetParameters indexes the array without a
        // check of its own.
        info->numberOfParameters = 2;
        return nubix::VEPU_STATUS_OK;
    }
    // Hands out one record per call whatever the caller asked for: start 0 gives "freq", start 1
    // gives "mode". A caller has to go on from the returned count to see both.
    nubix::VEPUReturn_t VEPUGetParameters(uint32_t start, uint32_t, uint32_t* actual,
                                          nubix::VEPUParameterInfo_t* params) override {
        *params = m_infos[start];
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }
    // Compares with the bare name, such as "freq"; the "top.cpu." part must be gone before the
    // call gets here.
    nubix::VEPUReturn_t VEPUGetParameterInfo(const char* name, nubix::VEPUParameterInfo_t* param) override {
        for (const auto& info : m_infos) {
            if (nubix::fieldText(info.name) == name) {
                *param = info;
                return nubix::VEPU_STATUS_OK;
            }
        }
        return nubix::VEPU_STATUS_IllegalArgument;
    }
    // The caller puts the id into the record and gets type and value back in the same record, one
    // per call. Any id other than 1 is answered as "mode".
    nubix::VEPUReturn_t VEPUGetParameterValues(uint32_t, uint32_t* actual,
                                               nubix::VEPUParameterValue_t* values) override {
        if (values->parameterID == 1) {
            values->dataType = nubix::VEPU_PARAM_INT;
            values->intValue = freq;
        } else {
            values->dataType = nubix::VEPU_PARAM_STRING;
            nubix::copyToField(values->stringValue, mode);
        }
        *actual = 1;
        return nubix::VEPU_STATUS_OK;
    }
    // Stores whatever it is given and reports success. When the engine refuses freq = 5000, the
    // range check has therefore been made before this call.
    nubix::VEPUReturn_t VEPUSetParameters(uint32_t, const nubix::VEPUParameterValue_t* values,
                                          nubix::VEPUFactoryErrorMessage_t*) override {
        if (values->parameterID == 1) {
            freq = values->intValue;
        } else {
            mode = std::string(nubix::fieldText(values->stringValue));
        }
        return nubix::VEPU_STATUS_OK;
    }

private:
    nubix::VEPUParameterInfo_t m_infos[2];
};

// A subsystem that keeps what it is set, and refuses the names in refused.
class ParameterSubsystem : public TestSubsystem {
public:
    using TestSubsystem::TestSubsystem;
    std::vector<std::string> set;
    // No test uses this as a parameter name, so nothing is refused until a test changes it.
    std::string refused = "<none>";
    bool setParameter(const std::string& name, const std::string& value, bool) override {
        // Noted before the answer is chosen, so refused settings appear in the list too.
        set.push_back(name + "=" + value);
        return name != refused;
    }
};

class ParametersTest : public testing::Test {
protected:
    // Runs after all members below exist. The output of the registrations is captured and dropped.
    ParametersTest() {
        nubix::copyToField(record.instanceName, "top.cpu");
        engine.debugLayer().targetManager().registerModelTarget(record, &target);
        testing::internal::CaptureStdout();
        engine.registerSubsystem(&top);
        engine.registerSubsystem(&other);
        testing::internal::GetCapturedStdout();
    }

    TestHost host;
    // The order of these members matters. The host comes first because the engine keeps using it,
    // and the target and subsystems come after the engine, so they are destroyed before it.
    std::unique_ptr<SimulationEngine> owned = std::make_unique<SimulationEngine>("sim", &host);
    // Bound to the object in owned, so it has to be declared after it.
    SimulationEngine& engine = *owned;
    ParameterTarget target;
    nubix::VEPUTargetInfo_t record;
    ParameterSubsystem top{"top"};
    ParameterSubsystem other{"other"};
};

TEST_F(ParametersTest, NamesResolveToTargetsThenSubsystems) {
    // The target wins over the subsystem "top", which is not asked: its list further down holds
    // only size=1.
    EXPECT_TRUE(engine.setParameter("top.cpu.freq", "250"));
    EXPECT_EQ(target.freq, 250);
    std::string value;
    EXPECT_TRUE(engine.getParameter("top.cpu.mode", value));
    EXPECT_EQ(value, "fast");
    EXPECT_FALSE(engine.setParameter("top.cpu.freq", "5000"));  // out of range
    EXPECT_TRUE(engine.setParameter("top.size", "1"));
    // The subsystem's name alone is accepted and leaves an empty parameter name, hence "=2".
    EXPECT_TRUE(engine.setParameter("other", "2"));
    EXPECT_FALSE(engine.setParameter("nowhere.x", "3"));
    // A prefix counts only up to a dot, so "topx.y" does not belong to "top".
    EXPECT_FALSE(engine.setParameter("topx.y", "3"));
    EXPECT_EQ(top.set, std::vector<std::string>{"size=1"});
    EXPECT_EQ(other.set, std::vector<std::string>{"=2"});
    EXPECT_EQ(host.reports().count("warning", "'nowhere.x': parameter not found"), 1u);

    other.refused = "x";
    top.set.clear();
    other.set.clear();
    // A wildcard reaches both subsystems. One refusal makes the result false, but "top" keeps the
    // value it took.
    EXPECT_FALSE(engine.setParameter("*.x", "4"));
    EXPECT_EQ(top.set, std::vector<std::string>{"x=4"});
    EXPECT_EQ(other.set, std::vector<std::string>{"x=4"});

    const auto list = engine.getParameterList();
    // Still 250, since the refused 5000 left no trace.
    EXPECT_EQ(list.at("top.cpu.freq"), "250");
    EXPECT_EQ(list.at("top.cpu.mode"), "fast");
}

TEST_F(ParametersTest, AfterTheStartOnlyRunTimeParametersChange) {
    engine.connect(&top);
    engine.connect(&other);
    engine.init();
    engine.reset(&top);
    // 200 is within the range, so only the phase of the run can be the cause of the refusal.
    EXPECT_FALSE(engine.setParameter("top.cpu.freq", "200"));
    EXPECT_EQ(host.reports().count("warning", "'top.cpu.freq': cannot set init-time parameter"), 1u);
    EXPECT_TRUE(engine.setParameter("top.cpu.mode", "slow"));
    EXPECT_EQ(target.mode, "slow");
    engine.end();
}

TEST(SingleSubsystemParameters, NamesWithoutThePrefixBelongToTheSubsystemUnchanged) {
    TestHost host;
    SimulationEngine engine("sim", &host);
    // Set before the subsystem registers, and followed by exactly one registration.
    engine.setSingleSubsystem(true);
    ParameterSubsystem sys("sys");
    testing::internal::CaptureStdout();
    engine.registerSubsystem(&sys);
    testing::internal::GetCapturedStdout();
    // "sysram.size" starts with the letters of "sys" but not with "sys.", so it arrives whole.
    // "sys.cpu.freq" loses its prefix and arrives as "cpu.freq", the same as the third name, which
    // had none.
    for (const char* name : {"sysram.size", "sys.cpu.freq", "cpu.freq"}) {
        EXPECT_TRUE(engine.setParameter(name, "1")) << name;
    }
    EXPECT_EQ(sys.set, (std::vector<std::string>{"sysram.size=1", "cpu.freq=1", "cpu.freq=1"}));
}

TEST_F(ParametersTest, AParameterFileSetsItsGoodLinesAndEndsTheProcessForItsBadOnes) {
    const auto dir = std::filesystem::temp_directory_path() / ("engine-params-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.params").string();
    std::ofstream(good) << "top.cpu.freq = 300\n  top.cpu.mode = 'turbo'  # run faster\ntop.size=8\n";
    EXPECT_TRUE(engine.applyParamsFile(good));
    EXPECT_EQ(target.freq, 300);
    EXPECT_EQ(target.mode, "turbo");
    EXPECT_EQ(top.set, std::vector<std::string>{"size=8"});

    const std::string bad = (dir / "bad.params").string();
    std::ofstream(bad) << "no equals\ntop.cpu.freq = 7\nnowhere.x = 1\n=3\n";
    EXPECT_FALSE(engine.applyParamsFile(bad));
    EXPECT_EQ(target.freq, 7);
    for (const std::string& text :
         {bad + ":1: Missing '='", bad + ":3: Could not set parameter 'nowhere.x'", bad + ":4: Missing lvalue"}) {
        EXPECT_EQ(host.reports().count("error", text), 1u) << text;
    }
    // A folder in place of a file is reported as a failure to open, without a line number.
    EXPECT_FALSE(engine.applyParamsFile(dir.string()));
    EXPECT_EQ(host.reports().count("error", dir.string() + ": Opening file"), 1u);

    // In this style the child process starts the test program afresh and runs this test up to the
    // statement below, instead of going on from a fork. The child builds its own folder, as the
    // name holds its own process id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // applyParamsFile only returns false for the same file, while loadParamsFile ends the process
    // with status 1; hence the child process.
    EXPECT_EXIT(engine.loadParamsFile(bad), testing::ExitedWithCode(1), "");
    std::filesystem::remove_all(dir);
}

TEST(ParameterLog, TheEndOfConnectWritesTheRecordedParametersToTheNamedFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("engine-paramlog-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "params.log").string();
    hx::ParameterLog& log = hx::ParamsLogger::instance();
    // The log is shared by the whole process. The exact comparison at the end holds only if no
    // other entry is in it, and the erase below keeps this one from later tests.
    log["sys.cpu0"]["freq"] = "300";
    hx::setEnVar("KORRIN_LOGPARAMS", "1");
    hx::setEnVar("KORRIN_LOGPARAMS_FILE", file.c_str());
    {
        // The inner block ends the engine's life before the variables are unset and the file is
        // read.
        TestHost host;
        SimulationEngine engine("sim", &host);
        engine.connect(nullptr);
        engine.init();
        engine.reset(nullptr);
        engine.end();
    }
    os::unsetEnvironment("KORRIN_LOGPARAMS");
    os::unsetEnvironment("KORRIN_LOGPARAMS_FILE");
    log.erase("sys.cpu0");
    std::stringstream written;
    {
        std::ifstream in(file);
        written << in.rdbuf();
    }
    const std::string stars = "#******************************************************";
    EXPECT_EQ(written.str(), stars + "\n# sys.cpu0\n" + stars + "\nfreq: 300\n");
    std::filesystem::remove_all(dir);
}

// One file sets a parameter of a plug-in that the engine loads from its library, of a model-side target and of a
// subsystem; the plug-in then takes part in the run with the values of the file and ends with it.
TEST_F(ParametersTest, OneFileReachesALoadedPluginATargetAndASubsystem) {
    const auto dir = std::filesystem::temp_directory_path() / ("engine-params-plugin-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);  // process ids come round again, under Wine soon
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "probe.log").string();
    hx::setEnVar("HOSTING_TEST_LOG", log.c_str());
    hx::setEnVar("CV_TRACE_PLUGINS", "");
    hx::setEnVar("CV_PLATFORM_HAS_NO_PES", "1");
    // The parameter files below name the plug-in before connect is called, so its path has to be
    // set by now.
    hx::setEnVar("CV_PLUGINS", (std::string(PLUGIN_DIRECTORY) + "/" + PROBE_V1).c_str());
    const std::string probe = "PROBE.hosting_probe_v1";

    const std::string bad = (dir / "bad.params").string();
    std::ofstream(bad) << probe << ".level = 5\n" << probe << ".nosuch = 1\nno equals\ntop.cpu.freq = 5000\n";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.applyParamsFile(bad));
    for (const std::string& text : {bad + ":2: Could not set parameter '" + probe + ".nosuch'", bad + ":3: Missing '='",
                                    bad + ":4: Could not set parameter 'top.cpu.freq'"}) {
        EXPECT_EQ(host.reports().count("error", text), 1u) << text;
    }
    EXPECT_EQ(host.reports().count("error", bad + ":1:"), 0u);

    const std::string good = (dir / "good.params").string();
    // The plug-in must see this as 33, the decimal value of 0x21, and no longer the 5 from the
    // first file; the Instantiate line checked further down shows 11=33.
    std::ofstream(good) << probe << ".level = 0x21\n"
                        << probe << ".label = 'tagged'\ntop.cpu.freq = 300\ntop.size = 8\n";
    EXPECT_TRUE(engine.applyParamsFile(good));
    EXPECT_EQ(target.freq, 300);
    EXPECT_EQ(top.set, std::vector<std::string>{"size=8"});

    engine.connect(&top);
    engine.connect(&other);
    engine.init();
    engine.reset(&top);
    engine.reset(&other);
    // The log is read only after this, because its last expected line, "Release", belongs to the
    // end of the run.
    engine.end();
    testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(probe)) {
                // Cuts off the plug-in's name and the one character behind it, which leaves
                // "phases 0 1 8" and the like.
                lines.push_back(line.substr(probe.size() + 1));
            }
        }
    }
    // The plug-in is told of the three phases 0, 1 and 8 and is called in the two it asks for.
    EXPECT_EQ(lines, (std::vector<std::string>{"phases 0 1 8", "phase 0 +hx.ComponentRegistry",
                                               "phase 8 +hx.ComponentRegistry +SystemTraceInterface1", "Release"}));
    // The Instantiate line does not begin with the plug-in's name, so the loop above passed over
    // it. The whole text is searched for it instead.
    std::string all;
    {
        // Closed before the folder is removed: Windows keeps an open file.
        std::ifstream again(log);
        all.assign(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(all.find("Instantiate " + probe + " 10=0 11=33 12=0:tagged 13=0"), std::string::npos) << all;
    auto* tqx = engine.context().componentRegistry().findComponent("tqxRegistry");
    ASSERT_NE(tqx, nullptr);
    // The registry component is still there after the end, but the interface that the plug-in saw
    // in phase 8 is no longer handed out.
    EXPECT_EQ(tqx->ObtainInterface("SystemTraceInterface1", 0, nullptr), nullptr);

    // The environment belongs to the whole process, so the path is taken out again before other
    // tests create engines.
    hx::setEnVar("CV_PLUGINS", "");
    std::filesystem::remove_all(dir);
}

}  // namespace
