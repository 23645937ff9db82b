/*
 * Tests the plug-in that tells a core model how many cycles an instruction costs, driving it the
 * way such a model would. CPI rules go into scratch files whose path is passed as a parameter
 * value when the plug-in is instantiated. The resulting factory creates an interface, the
 * interface hands out a handler for a named core, and the handler turns an opcode and a code type
 * into a CPI. FakeCore walks that chain and must be used in the order elaborate, run, terminate.
 * Expected cycles come from kTrace, and console messages are compared too, so their wording is
 * under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/nubix/VEPUEnumerations.h"
#include "interfaces/nubix/VEPUParameterRecords.h"
#include "plugins/builtin/FactoryHarness.h"
#include "plugins/builtin/cpi/CpiScratch.h"
#include "plugins/builtin/cpiperclass/CPIPerClassPlugin.h"

namespace {

using builtin_test::Output;
using builtin_test::outputOf;
using cpi_test::ScratchFiles;

// Selects the ISet=R32 rules of kCoreCpis when passed to ComputeCpi() beside the opcode.
constexpr int32_t kCodeTypeR32 = 0;

// CPIs of a few base instructions of a 32-bit RISC core, by major opcode, with a faster load for one core type.
constexpr const char* kCoreCpis = "# base opcodes\n"
                                  "DefineCpuType FastCore ISets=R32\n"
                                  "DefineClass Load Mask=0x0000007F Value=0x00000003 ISet=R32\n"
                                  "DefineClass OpImm Mask=0x0000007F Value=0x00000013 ISet=R32\n"
                                  "DefineClass Branch Mask=0x0000007F Value=0x00000063 ISet=R32\n"
                                  "DefineClass Jal Mask=0x0000007F Value=0x0000006F ISet=R32\n"
                                  "DefineCpi Load ISet=R32 Cpi=3\n"
                                  "DefineCpi OpImm ISet=R32 Cpi=1\n"
                                  "DefineCpi Branch ISet=R32 Cpi=2\n"
                                  "DefineCpi Jal ISet=R32 Cpi=2.5\n"
                                  "DefineCpi Load ISet=R32 Cpi=2 CpuType=FastCore\n"
                                  "Defaults ISet=R32 Cpi=1.25\n"
                                  "MapCpu cluster0.* ToCpuType=FastCore\n";

// An executed instruction and what it costs on the default and on the fast core.
struct Executed {
    const char* mnemonic;
    // The low seven bits pick the class through Mask=0x0000007F: 0x00150513 gives 0x13, which is
    // OpImm with CPI 1, while 0x00b50533 gives 0x33, which no class in kCoreCpis has, so the
    // default of 1.25 applies.
    uint32_t opcode;
    double cpi;
    // Differs from cpi for loads alone, because Load is the one class with a CpuType=FastCore
    // rule; other opcodes fall back to the rules that name no core type.
    double fastCpi;
};

// Adds up to 15.75 cycles on the default core and 13.75 on the fast one, as its two loads save a
// cycle each. A new entry needs both costs worked out from kCoreCpis.
const std::vector<Executed> kTrace = {
    {"addi a0, a0, 1", 0x00150513, 1, 1},       {"lw a0, 0(a0)", 0x00052503, 3, 2},
    {"add a0, a0, a1", 0x00b50533, 1.25, 1.25}, {"bne a0, zero, -4", 0xfe051ee3, 2, 2},
    {"lw a1, 4(a0)", 0x00452583, 3, 2},         {"jal zero, 0", 0x0000006f, 2.5, 2.5},
    {"addi a1, a1, -1", 0xfff58593, 1, 1},      {"bne a1, zero, -8", 0xfe059ce3, 2, 2},
};

nubix::VEPUParameterValue_t cpiFile(const std::string& path) {
    return nubix::VEPUParameterValue_t(CPIPerClassPlugin::kCpiFileParameter, nubix::VEPU_PARAM_STRING, 0, path.c_str());
}

// Makes a bare instance for cases where create() is expected to yield null. gtest's ASSERT macros
// need a void function, so a missing factory is reported with EXPECT and the conditional keeps it
// from being dereferenced. The caller ends the instance with Release().
TQX::v1::PluginInstance* instantiate(uint32_t count, const nubix::VEPUParameterValue_t* values) {
    auto* factory = nubix::obtain<TQX::v1::PluginFactory>(dov::builtin::CPIPerClass());
    EXPECT_NE(factory, nullptr);
    return factory == nullptr ? nullptr
                              : static_cast<TQX::v1::PluginInstance*>(factory->Instantiate("cpi", count, values));
}

// A core model that wants CPI values: it takes the plug-in's factory at registration, makes its interface and its
// handler at the end of elaboration, and passes code type 0 for every instruction it executes.
class FakeCore {
public:
    // The factory is held by reference and used in elaborate() alone, so it may be destroyed once
    // the core has its interface and handler.
    FakeCore(hx::FactoryPluginInterface<CPIPluginInterface>::Factory& factory, std::string name, std::string type)
        : factory_(factory), name_(std::move(name)), type_(std::move(type)) {}

    // Returns what creation and handler lookup print on standard output. A failed ASSERT leaves
    // just the lambda, so handler_ may still be null afterwards and the test goes on.
    std::string elaborate() {
        return outputOf([&] {
                   cpis_.reset(factory_.create());
                   ASSERT_NE(cpis_, nullptr);
                   handler_ = cpis_->GetHandler(name_.c_str(), type_.c_str());
                   ASSERT_NE(handler_, nullptr);
               })
            .out;
    }
    // Needs a successful elaborate() first, since handler_ is dereferenced unchecked. Can be
    // repeated: the sum starts at zero on every call.
    double run(const std::vector<Executed>& trace) {
        double cycles = 0;
        for (const Executed& instruction : trace) {
            cycles += handler_->ComputeCpi(instruction.opcode, kCodeTypeR32);
        }
        return cycles;
    }
    // The handler goes back first because ReleaseHandler() is called on the interface that
    // cpis_.reset() then destroys. After this, run(), cpis() and handler() have nothing to point
    // at.
    void terminate() {
        cpis_->ReleaseHandler(handler_);
        handler_ = nullptr;
        cpis_.reset();
    }
    CPIPluginInterface& cpis() { return *cpis_; }
    hx::CpiPluginHandlerInterface& handler() { return *handler_; }

private:
    hx::FactoryPluginInterface<CPIPluginInterface>::Factory& factory_;
    std::string name_;
    std::string type_;
    // Owned by the core rather than by the plug-in, which lets it outlive the plug-in at the end
    // of a simulation.
    std::unique_ptr<CPIPluginInterface> cpis_;
    // Not owned: it belongs to cpis_ and is handed back through ReleaseHandler(), not deleted.
    hx::CpiPluginHandlerInterface* handler_ = nullptr;
};

TEST(CPIPerClassPlugin, PublishesItsCpiFileParameter) {
    auto* factory = nubix::obtain<TQX::v1::PluginFactory>(dov::builtin::CPIPerClass());
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory->GetType(), "CPI");
    // Checked with ASSERT because GetParameterInfos() below is given no buffer size, and the
    // single record on the stack has room for just one parameter.
    ASSERT_EQ(factory->GetNumberOfParameters(), 1U);
    EXPECT_EQ(factory->GetParameterInfos(nullptr), nubix::VEPU_STATUS_IllegalArgument);
    nubix::VEPUParameterInfo_t info;
    ASSERT_EQ(factory->GetParameterInfos(&info), 0U);
    EXPECT_EQ(info.id, 0U);
    EXPECT_STREQ(info.name, "cpi_file");
    EXPECT_EQ(info.dataType, nubix::VEPU_PARAM_STRING);
    EXPECT_STREQ(info.description, "A file path to the CPI file to be used for this simulation");
    EXPECT_EQ(info.isRunTime, 0U);
    EXPECT_EQ(info.minValue, 0);
    EXPECT_EQ(info.maxValue, 0);
    EXPECT_EQ(info.defaultValue, 0);
    EXPECT_STREQ(info.defaultString, "");
}

TEST(CPIPerClassPlugin, CoresGetTheCyclesOfTheirProfile) {
    const ScratchFiles files;
    const nubix::VEPUParameterValue_t values[] = {cpiFile(files.write("core.cpi", kCoreCpis, true))};
    auto face = builtin_test::checkRegistration<CPIPluginInterface>(dov::builtin::CPIPerClass(), 1, values);
    ASSERT_NE(face, nullptr);

    // Both cores report type Generic, so the instance name alone makes the difference:
    // cluster0.cpu0 matches the MapCpu pattern cluster0.* and becomes a FastCore, cluster1.cpu0
    // matches no pattern and gets the rules without a CpuType.
    FakeCore fast(*face, "cluster0.cpu0", "Generic");
    FakeCore plain(*face, "cluster1.cpu0", "Generic");
    EXPECT_EQ(
        fast.elaborate(),
        "CPIPerClassPlugin: create() returns a interface\n"
        "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"cluster0.cpu0\" of Type:\"Generic\"\n"
        "CPIPerClassPlugin:cluster0.cpu0 matched cluster0.* (mapped to FastCore)\n");
    EXPECT_EQ(
        plain.elaborate(),
        "CPIPerClassPlugin: create() returns a interface\n"
        "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"cluster1.cpu0\" of Type:\"Generic\"\n");

    double expected = 0;
    double expectedFast = 0;
    for (const Executed& instruction : kTrace) {
        expected += instruction.cpi;
        expectedFast += instruction.fastCpi;
    }
    // Counting must stay silent on both streams, since ComputeCpi() runs once per executed
    // instruction.
    Output counted = outputOf([&] {
        EXPECT_DOUBLE_EQ(fast.run(kTrace), expectedFast);
        EXPECT_DOUBLE_EQ(plain.run(kTrace), expected);
    });
    EXPECT_EQ(counted.out + counted.err, "");

    // The simulation ends: the plug-in goes first, the cores terminate after it and still count.
    EXPECT_EQ(outputOf([&] { face.reset(); }).out, "CPIPerClassPlugin: destructed\n");
    // Interface and handler have to work without the plug-in object, so any profile data they use
    // must not die with it. The same totals as before show that nothing was lost.
    EXPECT_DOUBLE_EQ(fast.run(kTrace), expectedFast);
    EXPECT_DOUBLE_EQ(plain.run(kTrace), expected);
    fast.terminate();
    plain.terminate();
}

TEST(CPIPerClassPlugin, OnlyTheFourCodeTypesHaveCpis) {
    const ScratchFiles files;
    const nubix::VEPUParameterValue_t values[] = {cpiFile(files.write("core.cpi", kCoreCpis))};
    auto face = builtin_test::checkRegistration<CPIPluginInterface>(dov::builtin::CPIPerClass(), 1, values);
    ASSERT_NE(face, nullptr);
    // The name "other" matches no MapCpu pattern, so here the FastCore profile is chosen by the
    // type argument, the second way to reach it.
    FakeCore core(*face, "other", "FastCore");
    core.elaborate();
    struct Case {
        int32_t codeType;
        double cpi;
        const char* error;
    };
    // The opcode is a load throughout. Code type 0 finds the FastCore rule and costs 2; types 1, 3
    // and 4 have no rules in this file and cost 1, not the 1.25 that Defaults sets for R32. The
    // rest cost 0 and report an error.
    for (const Case& c : {Case{0, 2, ""}, Case{1, 1, ""}, Case{3, 1, ""}, Case{4, 1, ""},
                          Case{2, 0, "CPIPerClas plugin doesn't support Vamoc Code\n"},
                          Case{5, 0, "Unknown code type passed to ComputeCpi\n"},
                          Case{100, 0, "Unknown code type passed to ComputeCpi\n"},
                          Case{-1, 0, "Unknown code type passed to ComputeCpi\n"}}) {
        // Starts at a value no case expects, so a 0 can only come from the call.
        double cpi = -1;
        EXPECT_EQ(outputOf([&] { cpi = core.handler().ComputeCpi(0x00052503, c.codeType); }).err, c.error)
            << c.codeType;
        EXPECT_EQ(cpi, c.cpi) << c.codeType;
    }
    core.terminate();
}

TEST(CPIPerClassPlugin, AnotherFileAddsToTheProfiles) {
    const ScratchFiles files;
    const nubix::VEPUParameterValue_t values[] = {cpiFile(files.write("core.cpi", kCoreCpis))};
    const std::string more = files.write("more.cpi", "DefineClass Op Mask=0x0000007F Value=0x00000033 ISet=R32\n"
                                                     "DefineCpi Op ISet=R32 Cpi=4\n");
    auto face = builtin_test::checkRegistration<CPIPluginInterface>(dov::builtin::CPIPerClass(), 1, values);
    ASSERT_NE(face, nullptr);
    FakeCore core(*face, "cluster1.cpu0", "Generic");
    core.elaborate();
    // Opcode 0x33 has no class yet and costs the R32 default; this is the baseline for the change
    // below.
    EXPECT_EQ(core.handler().ComputeCpi(0x00b50533, kCodeTypeR32), 1.25);
    EXPECT_TRUE(core.cpis().LoadCpiFile(more.c_str()));
    // The handler obtained before the second load already sees the new rule, without another
    // GetHandler().
    EXPECT_EQ(core.handler().ComputeCpi(0x00b50533, kCodeTypeR32), 4.0);
    // Load keeps its CPI from the first file: loading adds rules and does not start over.
    EXPECT_EQ(core.handler().ComputeCpi(0x00052503, kCodeTypeR32), 3.0);

    // Starts as true so that the expected false must come from LoadCpiFile().
    bool loaded = true;
    const std::string none = (files.root() / "none.cpi").string();
    Output missing = outputOf([&] { loaded = core.cpis().LoadCpiFile(none.c_str()); });
    EXPECT_FALSE(loaded);
    EXPECT_NE(missing.err.find("File could not be opened"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(core.cpis().LoadCpiFile(nullptr));

    // Null names count as empty, and an unknown type gets the profile of every type.
    hx::CpiPluginHandlerInterface* unnamed = nullptr;
    EXPECT_EQ(outputOf([&] { unnamed = core.cpis().GetHandler(nullptr, nullptr); }).out,
              "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"\" of Type:\"\"\n");
    ASSERT_NE(unnamed, nullptr);
    // The CPI is 3, not 2, so the FastCore rule does not leak into the profile of an unknown type.
    EXPECT_EQ(unnamed->ComputeCpi(0x00052503, kCodeTypeR32), 3.0);
    // One interface can have several handlers out at once; this one is returned while the core
    // still holds its own. Releasing null is accepted.
    core.cpis().ReleaseHandler(unnamed);
    core.cpis().ReleaseHandler(nullptr);
    core.terminate();
}

TEST(CPIPerClassPlugin, WithoutALoadedFileItOffersNoCpis) {
    const ScratchFiles files;
    struct Case {
        const char* what;
        std::vector<nubix::VEPUParameterValue_t> values;
        std::string constructed;  // on standard output
        std::string error;        // part of standard error
    };
    // Carries a file name under an id other than kCpiFileParameter, so it must not be taken for
    // the CPI file.
    const nubix::VEPUParameterValue_t otherParameter(7, nubix::VEPU_PARAM_STRING, 0, "core.cpi");
    // Covers no path at all, a path that cannot be opened, and a file that opens but whose group
    // Alu names the undefined class Add. The first two cases count as deferred loading, not as
    // errors.
    const std::vector<Case> cases = {
        {"no values", {}, "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n", ""},
        {"no cpi_file among the values",
         {otherParameter},
         "CPIPerClassPlugin: constructed - The CPI file load has been deferred\n",
         ""},
        {"a missing file", {cpiFile((files.root() / "none.cpi").string())}, "", "File could not be opened"},
        {"a file whose build fails",
         {cpiFile(files.write("bad.cpi", "DefineGroup Alu ISet=R32 Classes=Add\nDefineCpi Alu ISet=R32 Cpi=2\n"))},
         "CPIPerClassPlugin: constructed - Original CPI file had errors unfortunately\n",
         "ERROR: Instruction Class 'Add' has no definition"},
    };
    for (const Case& c : cases) {
        TQX::v1::PluginInstance* instance = nullptr;
        Output made =
            outputOf([&] { instance = instantiate(static_cast<uint32_t>(c.values.size()), c.values.data()); });
        // Instantiation succeeds even when the file is unusable; the failure shows later, when
        // create() returns null.
        ASSERT_NE(instance, nullptr) << c.what;
        EXPECT_EQ(made.out, c.constructed) << c.what;
        EXPECT_NE(made.err.find(c.error), std::string::npos) << c.what << ": " << made.err;
        EXPECT_STREQ(instance->GetName(), "CPIPerClassPlugin");

        // A cross-cast to the factory side of the same object. It transfers no ownership: the
        // instance is ended through Release() below, after which face must not be used.
        auto* face = dynamic_cast<hx::FactoryPluginInterface<CPIPluginInterface>::Factory*>(instance);
        ASSERT_NE(face, nullptr);
        CPIPluginInterface* cpis = nullptr;
        EXPECT_EQ(outputOf([&] { cpis = face->create(); }).out,
                  "CPIPerClassPlugin: create() returned a null interface\n")
            << c.what;
        EXPECT_EQ(cpis, nullptr);
        EXPECT_EQ(outputOf([&] { instance->Release(); }).out, "CPIPerClassPlugin: destructed\n");
    }
}

}  // namespace
