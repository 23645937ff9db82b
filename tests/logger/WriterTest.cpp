/*
 * Drives the XML log writer through calls and compares the text it leaves on disk, with xmllint
 * judging the markup. A full call runs in a fixed order: beginCall, writeTail(false, name),
 * continueCall with the number from beginCall, any value writers, writeTag for the end tag and
 * writeTail(true, ""). The helper written wraps one value writer in that sequence and cuts out its
 * lines, so format tests can compare exact strings. Other tests read the file between steps, nest
 * calls or finish the log during a call. Claimed file names are remembered from one claim to the
 * next.
 */
#include <gtest/gtest.h>

#include <string>

#include "interfaces/nubix/VEPURecords.h"
#include "logger/LogFileNames.h"
#include "logger/LogFiles.h"
#include "logger/VEPU2LoggerXmlGenRun.h"

namespace logger_test {
namespace {

using VEPU2Logger::VEPU2LoggerXmlGenRun;

class WriterTest : public InTempDirectory {
protected:
    void SetUp() override {
        InTempDirectory::SetUp();
        DOV_SKIP_WITHOUT_HOST_TOOLS();
    }

    // The text one value writer produces inside a call element of a fresh log.
    template <class Write>
    std::string written(Write&& write) {
        // Calls within one test reuse the name "values", so a test may call written many times but
        // must not hold a log of that name itself.
        VEPU2LoggerXmlGenRun writer("values");
        writer.openLog();
        const uint32_t number = writer.beginCall("Call");
        writer.writeTail(false, "Call");
        // The number ties the second half of the call to its first half; the return_time element
        // searched for below must be in the log before the value is written.
        writer.continueCall(number, "Call");
        const std::string before = readFile(writer.fileName());
        write(writer);
        writer.writeTag("Call", false, true);
        writer.writeTail(true, "");
        writer.finishLog();
        const std::string log = readFile(writer.fileName());
        // Checking the finished log here means that an expectation on a value also covers the
        // markup around it.
        EXPECT_TRUE(xmllintAccepts(writer.fileName())) << log;
        // The search text is 15 characters long, 14 for the tag and one for the newline, so the
        // slice starts at the line after it. It ends before the indentation of the call's end tag.
        const size_t start = log.find("</return_time>\n") + 15;
        const size_t end = log.find("    </Call>");
        return log.substr(start, end - start);
    }
};

TEST_F(WriterTest, ValueWritersProduceTheirFormats) {
    // An empty name becomes emptyIdent. Markup characters turn into entities, the newline and the
    // byte 0x80 into \x and two hex digits, while a backslash in the input stays single.
    EXPECT_EQ(written([](auto& w) { w.writeString("", "a<b'c\n\x80\\"); }),
              "        <emptyIdent>a&lt;b&apos;c\\x0a\\x80\\</emptyIdent>\n");
    // Characters that a tag name cannot hold become underscores one for one: the leading 9, the
    // space and both brackets. The value is 2^64 - 1, which a signed conversion would print as -1.
    EXPECT_EQ(written([](auto& w) { w.writeUInt("9lives x[out]", static_cast<uint64_t>(-1)); }),
              "        <_lives_x_out_>18446744073709551615</_lives_x_out_>\n");
    EXPECT_EQ(written([](auto& w) { w.writeUInt(".text", 1); }), "        <_text>1</_text>\n");
    EXPECT_EQ(written([](auto& w) { w.writeHex("pc", 0x1000, 16); }), "        <pc>0x0000000000001000</pc>\n");
    const uint8_t bytes[16] = {0x01, 0x02, 0x03, 0x04, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xff};
    // The bytes are printed from index 15 down to 0, in groups of four that each end in a space:
    // 0xff at index 15 comes first and 0x01 at index 0 last.
    EXPECT_EQ(written([&](auto& w) { w.writeValue128("v", bytes); }),
              "        <v>ff0f0e0d 0c0b0a09 08070605 04030201 </v>\n");
    // Values outside the known sets must still be logged, and the fallback differs by writer: hex
    // with a text here, decimal with a text for the mode, bare eight-digit hex for the endianness.
    EXPECT_EQ(written([](auto& w) { w.writeReturnStatus("r", 0xffffffff); }),
              "        <r>Invalid return type: 0xffffffff</r>\n");
    EXPECT_EQ(written([](auto& w) { w.writeExecMode("m", 7); }), "        <m>Unknown execution mode: 7</m>\n");
    EXPECT_EQ(written([](auto& w) { w.writeEndianness("e", 9); }), "        <e>0x00000009</e>\n");
    EXPECT_EQ(written([](auto& w) { w.writeCString("t", static_cast<const char*>(nullptr)); }),
              "        <t>NULL</t>\n");
    // A counted buffer without a zero is read no further than its length.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(written([&](auto& w) { w.writeCString("t", unterminated, 2); }), "        <t>ab</t>\n");
    const uint8_t memory[2] = {0x0f, 0xa0};
    // The last argument picks the base: true gives two-digit hex, false decimal, so 0xa0 appears
    // as 160 in the next check.
    EXPECT_EQ(
        written([&](auto& w) { w.writeByteArray("data[in]", memory, 2, true); }),
        "        <data_in_>\n            <value>0x0f</value>\n            <value>0xa0</value>\n        </data_in_>\n");
    EXPECT_EQ(written([&](auto& w) { w.writeByteArray("d", memory, 2, false); }),
              "        <d>\n            <value>15</value>\n            <value>160</value>\n        </d>\n");
    // A null array gives a single NULL entry whatever the count, so the 3 must not lead to a read.
    EXPECT_EQ(written([](auto& w) { w.writeBoolArray("b", nullptr, 3); }),
              "        <b>\n            <bool_array>NULL</bool_array>\n        </b>\n");
}

TEST_F(WriterTest, FlagSetsNameTheirBits) {
    // One name stands alone and several are joined in braces: 5 is 1 + 4, hence PROGRAM and
    // REGISTER. Bits without a name are printed shifted down by six places, so 64 shows as 0x1 and
    // not as 0x40.
    const std::pair<uint32_t, std::string> features[] = {
        {0, ""},
        {2, "VEPU_TARGET_FEATURE_BPT_MEMORY"},
        {5, "VEPU_TARGET_FEATURE_BPT_{PROGRAM, REGISTER}"},
        {64, "VEPU_TARGET_FEATURE_BPT_0x1"},
        {65, "VEPU_TARGET_FEATURE_BPT_{PROGRAM, 0x1}"},
    };
    for (const auto& feature : features) {
        EXPECT_EQ(written([&](auto& w) { w.writeBptFeatures("f", feature.first); }),
                  "        <f>" + feature.second + "</f>\n");
    }
    EXPECT_EQ(written([](auto& w) { w.writeTriggerType("t", 6); }),
              "        <t>VEPU_BPT_TRIGGER_ON_{WRITE, MODIFY}</t>\n");
}

TEST_F(WriterTest, RecordsAreNamedAfterTheirFields) {
    // The group's name becomes a tag, with its space turned into an underscore, while the
    // description stays plain text and keeps its spaces.
    nubix::VEPURegGroup_t group(3, "Group of registers not for display", 2, "Pseudo registers", true);
    const std::string groups = written([&](auto& w) { w.writeRegGroupList("reg[out]", &group, 1); });
    EXPECT_NE(groups.find("<Pseudo_registers>"), std::string::npos) << groups;
    EXPECT_NE(groups.find("<description>Group of registers not for display</description>"), std::string::npos);

    nubix::VEPUBptRequest_t request;
    request.type = 0x8000;
    EXPECT_NE(written([&](auto& w) { w.writeBptRequest("r", &request); }).find("<type>VEPU_BPT_USER_DEFINED</type>"),
              std::string::npos);
    // Here 6 is not split into bits as writeTriggerType does with the same number; a breakpoint
    // type has to match one known value.
    request.type = 6;
    EXPECT_NE(written([&](auto& w) { w.writeBptRequest("r", &request); }).find("<type>Invalid bpt type: 0x6</type>"),
              std::string::npos);

    // The addresses need more than 32 bits, so a writer that cut them to 32 would print a start
    // address of zero.
    nubix::VEPUMemBlockInfo_t block("ram", "", 1, 0, 0x1'0000'0000, 0x1'ffff'ffff, 1, 2, nullptr, 1, 0);
    const std::string blocks = written([&](auto& w) { w.writeMemBlockInfoList("b", &block, 1); });
    EXPECT_NE(blocks.find("<startAddr>0x0000000100000000</startAddr>"), std::string::npos);
    size_t values = 0;
    for (size_t at = blocks.find("<value>"); at != std::string::npos; at = blocks.find("<value>", at + 1)) {
        ++values;
    }
    EXPECT_EQ(values, 32u);

    EXPECT_EQ(written([](auto& w) { w.writeExceptionList("x", nullptr, 0); }),
              "        <x>\n            <exception>NULL</exception>\n        </x>\n");
    // With a count of 0, a list that is present gives an empty element, whereas the null list
    // above gives a NULL entry.
    nubix::VEPUException_t exception;
    EXPECT_EQ(written([&](auto& w) { w.writeExceptionList("x", &exception, 0); }), "        <x>\n        </x>\n");
}

TEST_F(WriterTest, FileOnDiskIsCompleteBetweenCallsAndEndsWithTheCallWhileOneRuns) {
    VEPU2LoggerXmlGenRun writer("tail");
    writer.openLog();
    EXPECT_TRUE(xmllintAccepts(writer.fileName()));
    const uint32_t number = writer.beginCall("VEPUExecStop");
    writer.writeTail(false, "VEPUExecStop");
    const std::string during = readFile(writer.fileName());
    // The end tag line is 20 characters: four spaces, 15 for the tag and the newline. Nothing may
    // follow it, not even the root's end tag, while the call runs.
    EXPECT_EQ(during.substr(during.size() - 20), "    </VEPUExecStop>\n");
    writer.continueCall(number, "VEPUExecStop");
    writer.writeTag("VEPUExecStop", false, true);
    writer.writeTail(true, "");
    const std::string after = readFile(writer.fileName());
    EXPECT_TRUE(xmllintAccepts(writer.fileName())) << after;
    // The first and last match coincide when the end tag occurs once, which shows that the
    // provisional one was overwritten rather than kept beside the final one.
    EXPECT_EQ(after.find("</VEPUExecStop>"), after.rfind("</VEPUExecStop>"));
}

TEST_F(WriterTest, ShorterTailLeavesNoRemainsOfALongRootEndTag) {
    // The name has 158 characters, 8 of prefix and 150 of x, so a root end tag that carries it is
    // far longer than the line for call A written in its place.
    const std::string name = VEPU2Logger::logNameForInstance(std::string(150, 'x'));
    VEPU2LoggerXmlGenRun writer(name.c_str());
    writer.openLog();
    const uint32_t first = writer.beginCall("A");
    writer.writeTail(false, "A");
    // The file now ends with the call's end-tag line and blanks; closing the root makes it whole.
    writeFile("cut.xml", withRootClosed(readFile(writer.fileName())));
    EXPECT_TRUE(xmllintAccepts("cut.xml")) << readFile("cut.xml");
    // B starts while A is still open, so B has to be ended before A is continued under its own
    // number.
    const uint32_t second = writer.beginCall("B");
    writer.writeTail(false, "B");
    writer.continueCall(second, "B");
    writer.writeTag("B", false, true);
    writer.writeTail(true, "");
    writer.continueCall(first, "A");
    writer.writeTag("A", false, true);
    writer.writeTail(true, "");
    writer.finishLog();
    const std::string log = readFile(writer.fileName());
    EXPECT_TRUE(xmllintAccepts(writer.fileName())) << log;
    EXPECT_NE(log.find("<!-- Call 1 (\"A\") interrupted -->"), std::string::npos);
    EXPECT_NE(log.find("<!-- Continuing call 1 (\"A\") -->"), std::string::npos);
}

TEST(LogNames, InstanceNamesBecomeSafeFileNames) {
    EXPECT_EQ(VEPU2Logger::logNameForInstance("top.cpu[0]"), "VEPUlog-top.cpu[0]");
    EXPECT_EQ(VEPU2Logger::logNameForInstance("a/../..\\b:c*?\"<>|\x01"), "VEPUlog-a_.._.._b_c_______");
    // The instance part is cut to 200 characters, and the prefix of 8 comes on top.
    EXPECT_EQ(VEPU2Logger::logNameForInstance(std::string(1023, 'n')).size(), 8u + 200u);
    EXPECT_EQ(VEPU2Logger::claimLogFileName("Same-1"), "Same-1.xml");
    // Claims are compared without regard to case, but the spelling asked for is kept. The results
    // depend on the claims before them, so these lines cannot be reordered.
    EXPECT_EQ(VEPU2Logger::claimLogFileName("same-1"), "same-1-2.xml");
    EXPECT_EQ(VEPU2Logger::claimLogFileName("SAME-1"), "SAME-1-3.xml");
    // A name that already holds a suffix is skipped when counting on.
    EXPECT_EQ(VEPU2Logger::claimLogFileName("Same-1-4"), "Same-1-4.xml");
    EXPECT_EQ(VEPU2Logger::claimLogFileName("same-1"), "same-1-5.xml");
}

TEST_F(WriterTest, NestedCallsOfAnyNameGiveAWellFormedLog) {
    VEPU2LoggerXmlGenRun writer("names");
    writer.openLog();
    // The name holds markup characters, a byte outside ASCII and a double hyphen. XML allows that
    // hyphen pair in a tag but not inside a comment, which is why the two expected forms below
    // differ.
    const std::string outer = "a--b<&>\x80";
    // A hyphen may not begin an XML name, and hyphens at the end would run into the close of a
    // comment.
    const std::string inner = "-x--";
    const uint32_t first = writer.beginCall(outer);
    writer.writeTail(false, outer);
    const uint32_t second = writer.beginCall(inner);
    writer.writeTail(false, inner);
    writer.continueCall(second, inner);
    writer.writeTag(inner, false, true);
    writer.writeTail(true, "");
    writer.continueCall(first, outer);
    writer.writeTag(outer, false, true);
    writer.writeTail(true, "");
    const std::string log = readFile(writer.fileName());
    EXPECT_TRUE(xmllintAccepts(writer.fileName())) << log;
    EXPECT_NE(log.find("<a--b____ call_num=\"1\""), std::string::npos) << log;
    EXPECT_NE(log.find("<!-- Call 1 (\"a-_b____\") interrupted -->"), std::string::npos) << log;
}

}  // namespace
}  // namespace logger_test

namespace logger_test {
namespace {

TEST_F(WriterTest, FinishingDuringACallKeepsThatCallsEndTag) {
    VEPU2Logger::VEPU2LoggerXmlGenRun writer("VEPUlog-exit");
    writer.openLog();
    writer.beginCall("VEPUExecContinue");
    writer.writeTail(false, "VEPUExecContinue");
    writer.finishLog();
    const std::string log = readFile(writer.fileName());
    EXPECT_TRUE(xmllintAccepts(writer.fileName())) << log;
    // The root's end tag must come directly after the call's own, with no blanks left between
    // them.
    EXPECT_NE(log.find("    </VEPUExecContinue>\n</VEPUlog-"), std::string::npos) << log;
}

}  // namespace
}  // namespace logger_test
