/*
 * Drives a VEPULogger placed in front of a FakeTarget and checks both sides of it: callers must
 * get the target's results unchanged, and the XML log must show the calls with their values. A
 * typical test makes calls, takes the log's file name, destroys the logger so that the log is
 * finished, then runs xmllint and searches the listed elements in order. Callbacks travel the
 * other way, from the target through a substitute object to the client, and are logged on that
 * path. Crash and exit behaviour runs as scenarios in child processes, whose logs the parent finds
 * by process id.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include "logger/FakeTarget.h"
#include "logger/LogFiles.h"
#include "logger/ParameterFile.h"
#include "logger/VEPULogger.h"
#include "support/process/ChildProcess.h"

namespace logger_test {
namespace {

using VEPU2Logger::VEPULogger;

// The loggers that the tests make are locals of the test body, so they are gone before the fixture
// destroys target_ and TearDown deletes the directory. A logger kept as a fixture member would
// need to be declared after target_ to keep that order.
class LoggerTest : public InTempDirectory {
protected:
    // The log goes to the current directory, which SetUp has set to the test's own, and a relative
    // parameterFile is looked up there too. Write the parameter file before calling this, as it is
    // read on construction.
    std::unique_ptr<VEPULogger> makeLogger(const std::string& parameterFile = "") {
        return std::make_unique<VEPULogger>(&target_, VEPU2Logger::logNameForInstance("top.cpu0"), parameterFile);
    }

    // Loggers hold a pointer to this object. Tests also steer it directly through fields such as
    // reportedCount and whileStopping, and read from it what the logger passed on.
    FakeTarget target_;
};

// The constructor has to refuse the null target before it opens its output, so the directory must
// still be empty after the exception.
TEST_F(LoggerTest, NullTargetThrowsAndCreatesNoLog) {
    try {
        VEPULogger logger(nullptr, "VEPUlog-none", "");
        FAIL() << "no exception";
    } catch (const VEPU2Logger::VEPULoggerException& error) {
        EXPECT_STREQ(error.what(), "Uninitialised VEPU object");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LoggerTest, CallsGetTheTargetsResultsAndTheLogShowsTheirValues) {
    // The macro returns from the test body when the tools cannot be started, so it stands before
    // any logger is made.
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    auto logger = makeLogger();
    // A second target that is called directly. Its answers are the expected values for the same
    // call made through the logger.
    FakeTarget reference;

    // The logger returns itself rather than the target's own interface, otherwise a caller could
    // go on past the log unnoticed.
    EXPECT_EQ(logger->ObtainInterface("nubix.VEPU2", 0, nullptr), static_cast<nubix::RQInterface*>(logger.get()));
    uint32_t revision = 0;
    // A refused revision gives a null interface, yet the supported revision, 7, is still written
    // through the pointer.
    EXPECT_EQ(logger->ObtainInterface("nubix.VEPU2", 1, &revision), nullptr);
    EXPECT_EQ(revision, 7u);
    EXPECT_EQ(logger->ObtainInterface(nullptr, 0, nullptr), nullptr);

    nubix::VEPUExecMode_t modes[2];
    uint32_t actual = 0;
    // The target claims 5 modes while the array holds 2. The log must print the 5 as reported but
    // list just two entries, or it would read past the end of modes. The tag then ends in
    // _desiredNumber_, because the requested count was the limit.
    target_.reportedCount = 5;
    EXPECT_EQ(logger->VEPUExecGetModes(0, 2, &actual, modes), nubix::VEPU_STATUS_OK);
    EXPECT_EQ(actual, 5u);
    // With 1 reported and 2 requested, the reported count is the limit and the tag ends in
    // _actualNumber_. The next call passes no count pointer at all, which gives the plain
    // execModes_out_ tag.
    target_.reportedCount = 1;
    logger->VEPUExecGetModes(0, 2, &actual, modes);
    logger->VEPUExecGetModes(0, 2, nullptr, modes);

    nubix::VEPUMemSpaceInfo_t spaces[4];
    logger->VEPUMemGetSpaces(0, 4, &actual, spaces);
    nubix::VEPURegInfo_t registers[3];
    logger->VEPURegGetMap(0, 0, 3, &actual, registers);
    nubix::VEPUReg_t values[2];
    values[0].regNumber = 1;
    values[1].regNumber = 2;
    // Again more than was asked for, 6 against 2, this time for an array that carries data in both
    // directions: register numbers in, bytes out.
    target_.reportedCount = 6;
    nubix::VEPUReg_t referenceValues[2] = {values[0], values[1]};
    EXPECT_EQ(logger->VEPURegRead(2, values, &actual, 0), reference.VEPURegRead(2, referenceValues, &actual, 0));
    EXPECT_EQ(values[1].bytes[0], referenceValues[1].bytes[0]);

    uint8_t data[8] = {};
    nubix::VEPUAddress_t address{0, {1, 0x40}};
    // Two units of 4 bytes make 8 bytes, so data[7] is the last byte of the transfer. Its value 7
    // proves that the size is units times unit size and not just units.
    logger->VEPUMemRead(address, 2, 4, data, &actual, 1);
    EXPECT_EQ(data[7], 7);
    uint8_t none[1] = {0xee};
    // Three units of zero bytes: the count of units read is 3 although there is no byte to show.
    logger->VEPUMemRead(address, 3, 0, none, &actual, 1);
    const uint8_t written[3] = {0xaa, 0xbb, 0xcc};
    logger->VEPUMemWrite(address, 3, 1, written, &actual, 0);
    EXPECT_EQ(target_.memory, std::vector<uint8_t>(written, written + 3));

    char names[8];
    char parameters[8];
    // The two calls differ in their second argument, 0 and then 1. In the expected list the bare
    // filenamesOut_out_ line stands for the first call and the line with nnnn for the second,
    // where 4 is the string length passed.
    logger->VEPUExecGetLoadedApplications(0, 0, &actual, names, 4, parameters, 4);
    logger->VEPUExecGetLoadedApplications(0, 1, &actual, names, 4, parameters, 4);

    bool dirty[2];
    bool valid[2];
    // The logger has not seen the cache's geometry yet, so it cannot size the data and tags and
    // writes a fixed text for each. The dirty and valid flags need no geometry and are listed as
    // usual.
    logger->VEPUCacheRead({0, {5, 0}}, 2, nullptr, nullptr, dirty, valid, &actual, 0);
    // This call comes between the two cache reads on purpose: the count of unknown texts at the
    // end depends on that order.
    nubix::VEPUCacheInfo_t cache;
    EXPECT_EQ(logger->VEPUGetCacheInfo(5, &cache), nubix::VEPU_STATUS_GeneralError);
    logger->VEPUCacheRead({0, {5, 0}}, 2, nullptr, nullptr, dirty, valid, &actual, 0);

    EXPECT_EQ(logger->VEPUGetPC(), 0x1000u);
    EXPECT_EQ(logger->VEPUVirtualToPhysical(address).location.address, 0x8000'0040u);
    EXPECT_EQ(logger->VEPUExecStop(), nubix::VEPU_STATUS_OK);
    // The name has to be fetched while the logger exists. Destroying the logger then finishes the
    // log before it is read.
    const std::string file = logger->logFileName();
    logger.reset();

    ASSERT_TRUE(xmllintAccepts(file)) << readFile(file);
    const auto lines = listElements(file);
    // The three ObtainInterface calls take numbers 1 to 3, which makes VEPUExecGetModes number 4.
    // The list skips many elements, so adding a call above can still shift numbers or let an entry
    // match an earlier element than intended.
    EXPECT_TRUE(containsInOrder(lines, {
                                           "1 VEPU.RQInterface.ObtainInterface",
                                           "- ifName_in_ nubix.VEPU2",
                                           "- actualRev_out_ NULL",
                                           "- ifName_in_ NULL",
                                           "4 VEPUExecGetModes",
                                           "- actualNumOfModes_out_ 5",
                                           "- execModes_out__desiredNumber_",
                                           "- execMode",
                                           "- number VEPU_EXECMODE_Stop",
                                           "- execMode",
                                           "- number VEPU_EXECMODE_Run",
                                           "- return VEPU_STATUS_OK",
                                           "- execModes_out__actualNumber_",
                                           "- actualNumOfModes_out_ NULL",
                                           "- execModes_out_",
                                           "- reg_in_out__desiredNumber_",
                                           "- r1",
                                           "- bytes 00000000 00000000 00000000 00000011",
                                           "- r2",
                                           "- startAddress_in_",
                                           "- spaceName data",
                                           "- data_out__actualNumber_",
                                           "- value 0x00",
                                           "- value 0x01",
                                           "- unitSizeInBytes_in_ 0",
                                           "- data_out__actualNumber_",
                                           "- actualNumOfUnitsRead_out_ 3",
                                           "- data_in_",
                                           "- value 0xaa",
                                           "- value 0xbb",
                                           "- value 0xcc",
                                           "- actualNumOfUnitsWritten_out_ 3",
                                           "- filenamesOut_out_",
                                           "- parametersOut_out_",
                                           "- filenamesOut_out_ nnnn",
                                           "- parametersOut_out_ pppp",
                                           "- data_out_ unknown ChacheInfo",
                                           "- tags_out_ unknown ChacheInfo",
                                           "- is_dirty_out_",
                                           "- bool_array true",
                                           "- bool_array false",
                                           "- return VEPU_STATUS_GeneralError",
                                           "- addr_in_",
                                           "- return 0x0000000000001000",
                                       }));
    // Once the geometry is known, the second cache read shows no line contents.
    int unknownCaches = 0;
    for (const auto& line : lines) {
        unknownCaches += line.find("unknown ChacheInfo") != std::string::npos;
    }
    // Two texts, for data and tags, both from the first read. A count of 4 would mean that the
    // second read had not used what VEPUGetCacheInfo gave.
    EXPECT_EQ(unknownCaches, 2);
}

TEST_F(LoggerTest, TransfersLargerThanTheWriteBufferAreLoggedWhole) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    auto logger = makeLogger();
    constexpr uint32_t kUnits = 100'000;  // several times the piece size of the file writes
    std::vector<uint8_t> data(kUnits);
    uint32_t actual = 0;
    nubix::VEPUAddress_t address{0, {0, 0}};
    EXPECT_EQ(logger->VEPUMemRead(address, kUnits, 1, data.data(), &actual, 0), nubix::VEPU_STATUS_OK);
    std::vector<nubix::VEPURegInfo_t> registers(2000);
    logger->VEPURegGetMap(0, 0, 2000, &actual, registers.data());
    EXPECT_EQ(logger->VEPUGetPC(), 0x1000u);
    const std::string file = logger->logFileName();
    // The log is checked while the logger is still open: between calls the file on disk has to be
    // well-formed at any size. The second check, after the reset, covers the finished file.
    ASSERT_TRUE(xmllintAccepts(file));
    logger.reset();
    ASSERT_TRUE(xmllintAccepts(file));
    const auto lines = listElements(file);
    size_t values = 0;
    size_t registerNumbers = 0;
    for (const auto& line : lines) {
        // rfind with position 0 tests only the start of the line, and the resulting bool adds 0 or
        // 1. One value line per byte gives 100000, one regNumber line per register gives 2000.
        values += line.rfind("- value 0x", 0) == 0;
        registerNumbers += line.rfind("- regNumber ", 0) == 0;
    }
    EXPECT_EQ(values, kUnits);
    EXPECT_EQ(registerNumbers, 2000u);
    // The small call after the big ones must be the last thing in the log, so nothing was dropped
    // or written out of order behind the large transfers.
    EXPECT_EQ(lines.back().rfind("- return 0x0000000000001000", 0), 0u) << lines.back();
}

// Compares the whole text with a stored log instead of searching for elements, so indentation and
// line breaks count as well. It needs no host tools and therefore has no skip.
TEST_F(LoggerTest, CallbackDuringACallMatchesTheReviewedLog) {
    auto logger = makeLogger();
    RecordingCallback client;
    const uint8_t enable[16] = {1, 1, 1, 1, 1, 1};
    logger->VEPUXfaceAddCallback(&client, enable);
    // The target must receive the logger's substitute and not the client, or its callbacks would
    // bypass the log.
    EXPECT_NE(target_.lastAdded, &client);
    logger->VEPUExecContinue();
    // Continuing makes the target call back while the call is still open. The client must see that
    // mode exactly once, passed on by the substitute.
    EXPECT_EQ(client.modes, std::vector<uint32_t>{nubix::VEPU_EXECMODE_Bpt});
    logger->VEPUXfaceRemoveCallback(&client);
    const std::string file = logger->logFileName();
    logger.reset();

    const std::string expected = readFile(LOGGER_TEST_DIR "/data/callback_during_call.xml");
    // Only the new log is masked. The stored file already holds the fixed texts, such as PID, TID
    // and 0xADDRESS, so a new field that varies from run to run needs a mask as well.
    EXPECT_EQ(maskRunFacts(readFile(file)), expected);
}

// The parameter is the line end used in the parameter file. Parameterised test names contain
// slashes, so the test's directory is nested, which works because SetUp creates the parents too.
class ParameterFileTest : public LoggerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ParameterFileTest, SwitchesMethodsOffAndSetsTheWindow) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    const std::string lineEnd = GetParam();
    std::string text;
    // The lines mix valid entries with near misses. The window must start at 3, from the line with
    // text before the key, and not at 5 from the line beginning with #. The blank line must not
    // disturb the entries after it.
    for (const char* line : {"VEPUExecStop", "#fromCallNo=5", "x fromCallNo=3", "toCallNo=5", " VEPUExecContinue", "",
                             "VEPUExecGetExceptions", "VEPUExecGetModes ", "GetType", "ModeChange"}) {
        text += std::string(line) + lineEnd;
    }
    // writeFile writes in binary mode, so both kinds of line end reach the parser unaltered on
    // every platform.
    writeFile("params.txt", text);
    ::testing::internal::CaptureStdout();
    auto logger = makeLogger("params.txt");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The name is followed directly by the message, so with "\r\n" this also shows that the
    // carriage return was removed from the name.
    EXPECT_NE(out.find("VEPUExecGetExceptions does not represent a valid method identifier, unable to process the "
                       "line.\n"),
              std::string::npos)
        << out;
    // Two spaces: one is the trailing space kept as part of the name, the other belongs to the
    // message. Trailing blanks therefore make a name invalid, while the leading blank before
    // VEPUExecContinue brings no message.
    EXPECT_NE(out.find("VEPUExecGetModes  does not represent"), std::string::npos) << out;
    EXPECT_EQ(out.find("VEPUExecContinue"), std::string::npos) << out;

    // Stop takes numbers 1, 3 and 5 and VEPUGetPC takes 2, 4 and 6. Calls switched off here still
    // use up a number; without that the VEPUGetPC calls would be 1 to 3 and the result would be
    // call 3 instead of 4.
    for (int i = 0; i < 3; ++i) {
        logger->VEPUExecStop();
        logger->VEPUGetPC();
    }
    const std::string file = logger->logFileName();
    logger.reset();
    ASSERT_TRUE(xmllintAccepts(file));
    // Calls 1, 3 and 5 stop the target and are switched off; of the others only call 4 lies in the window 3..5.
    std::map<std::string, int> returns;
    std::string call;
    for (const auto& line : listElements(file)) {
        if (line[0] != '-') {
            // Elements with a call number begin with it and the others with a dash, so a return
            // line is credited to the number seen last.
            call = line.substr(0, line.find(' '));
        } else if (line.rfind("- return ", 0) == 0) {
            ++returns[call];
        }
    }
    EXPECT_EQ(returns, (std::map<std::string, int>{{"4", 1}}));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ParameterFileTest, ::testing::Values("\n", "\r\n"));

// Leading blanks and a sign are accepted and reading stops at the first character that is not a
// digit, so "  12abc" gives 12 and "x" gives 0. A minus wraps modulo 2^32, which turns -1 into
// 4294967295. Values that are too large stop at the maximum: 4294967296 gives 4294967295 and not
// 0.
TEST(ParameterFileValues, WindowValuesFollowNumberRulesWithoutOverflow) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"5", 5},
        {"  12abc", 12},
        {"+7", 7},
        {"-1", 4294967295u},
        {"-2", 4294967294u},
        {"x", 0},
        {"", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(VEPU2Logger::parseWindowValue(text), value) << text;
    }
}

TEST_F(LoggerTest, MissingFilesAreReportedAndCallsStillWork) {
    ::testing::internal::CaptureStderr();
    {
        // Neither the log's directory nor the parameter file exists. The inner scope destroys the
        // logger while stderr is still captured, so the destructor also runs without an open log.
        VEPULogger logger(&target_, "no/such/dir/VEPUlog-x", "missing.txt");
        EXPECT_EQ(logger.VEPUGetPC(), 0x1000u);
        EXPECT_EQ(logger.VEPUExecStop(), nubix::VEPU_STATUS_OK);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to open parameter file \"missing.txt\"\n"), std::string::npos) << err;
    // The searched text stops at the dash because the process id follows it.
    EXPECT_NE(err.find("VEPULogger: Unable to open logfile \"no/such/dir/VEPUlog-x-"), std::string::npos) << err;
    EXPECT_NE(err.find("    Error given by OS: "), std::string::npos) << err;
}

// The instance name ends up both in the file name and in the name of the root element, so it has
// to suit the file system and XML at once. The samples bring brackets, path separators, great
// length, and a leading dot and digit.
TEST_F(LoggerTest, HostileInstanceNamesGiveWellFormedLogsHere) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    for (const std::string& instance : {std::string("top.cpu[0]"), std::string("a/../../b"), std::string(1023, 'q'),
                                        std::string(".text"), std::string("9x")}) {
        std::string file;
        {
            VEPULogger logger(&target_, VEPU2Logger::logNameForInstance(instance), "");
            logger.VEPUExecStop();
            file = logger.logFileName();
        }
        // An empty parent path means that the name has no directory part, so "a/../../b" cannot
        // move the log out of the test's directory.
        EXPECT_EQ(std::filesystem::path(file).parent_path(), "") << file;
        EXPECT_TRUE(std::filesystem::exists(dir_ / file)) << file;
        EXPECT_TRUE(xmllintAccepts(dir_ / file)) << readFile(dir_ / file);
    }
}

// Both loggers are alive in one process, so name and process id are the same for both and the
// second needs a further suffix to avoid writing into the first one's file.
TEST_F(LoggerTest, TwoLoggersOfOneNameWriteTwoCompleteFiles) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    auto first = std::make_unique<VEPULogger>(&target_, "VEPUlog-twice", "");
    auto second = std::make_unique<VEPULogger>(&target_, "VEPUlog-twice", "");
    // Cuts the 4 characters of ".xml". The rest goes into the pattern unescaped, which works
    // because the name consists of letters, digits and dashes.
    const std::string base = first->logFileName().substr(0, first->logFileName().size() - 4);
    EXPECT_TRUE(std::regex_match(second->logFileName(), std::regex(base + "-2\\.xml"))) << second->logFileName();
    // Each logger gets a different call, so that the two files can be told apart by their
    // contents.
    first->VEPUExecStop();
    second->VEPUExecContinue();
    const std::string files[] = {first->logFileName(), second->logFileName()};
    first.reset();
    second.reset();
    for (const auto& file : files) {
        EXPECT_TRUE(xmllintAccepts(file));
    }
    EXPECT_NE(readFile(files[0]).find("VEPUExecStop"), std::string::npos);
    EXPECT_NE(readFile(files[1]).find("VEPUExecContinue"), std::string::npos);
}

// The client is declared before the logger and so outlives it. That matters here, because the
// substitute goes on forwarding to the client after the logger is gone.
TEST_F(LoggerTest, CallbackLoggersOutliveRemovalAndTheLogger) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    RecordingCallback client;
    auto logger = makeLogger();
    logger->VEPUXfaceAddCallback(&client, nullptr);
    // Kept as a raw pointer to compare identities and to play the part of a target that still
    // calls back later.
    nubix::VEPUCallbackObj* substitute = target_.lastAdded;
    // One client keeps one substitute, however often it is added. A null client is handed on as
    // null and gets no substitute.
    logger->VEPUXfaceAddCallback(&client, nullptr);
    EXPECT_EQ(target_.lastAdded, substitute);
    logger->VEPUXfaceAddCallback(nullptr, nullptr);
    EXPECT_EQ(target_.lastAdded, nullptr);

    logger->VEPUXfaceRemoveCallback(&client);
    // The caller removes its own object, but the target only knows the substitute, so the logger
    // has to translate the pointer.
    EXPECT_EQ(target_.lastRemoved, substitute);
    substitute->modeChange(1, 0);  // a callback that was already under way
    // Adding the client again after its removal must find the old substitute, which shows that
    // removal does not discard it.
    logger->VEPUXfaceAddCallback(&client, nullptr);
    EXPECT_EQ(target_.lastAdded, substitute);
    RecordingCallback stranger;
    logger->VEPUXfaceRemoveCallback(&stranger);
    // A client that was never added has no substitute, and the target is given null rather than
    // the unknown pointer.
    EXPECT_EQ(target_.lastRemoved, nullptr);

    const std::string file = logger->logFileName();
    logger.reset();
    // The target still holds the callback logger it accepted; it now only forwards.
    substitute->modeChange(2, 0);
    // Mode 1 was sent after the removal and mode 2 after the logger was destroyed; both must have
    // reached the client.
    EXPECT_EQ(client.modes, (std::vector<uint32_t>{1, 2}));
    const std::string log = readFile(file);
    EXPECT_TRUE(xmllintAccepts(file)) << log;
    EXPECT_EQ(log.find("VEPU_EXECMODE_Bpt"), std::string::npos);
}

TEST_F(LoggerTest, DisassemblerCallsAndTheirResultsAreLogged) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    writeFile("params.txt", "GetDisassembly\n");
    auto logger = makeLogger("params.txt");
    nubix::VEPUDisassembler* disassembler = logger->VEPUGetDisassembler();
    ASSERT_NE(disassembler, nullptr);
    // The caller gets a logging wrapper instead of the target's disassembler, and asking again
    // gives the same wrapper.
    EXPECT_NE(disassembler, &target_.disassembler);
    EXPECT_EQ(logger->VEPUGetDisassembler(), disassembler);

    CollectingReceiver receiver;
    disassembler->GetModeNames(&receiver);
    disassembler->GetModeNames(nullptr);
    nubix::VEPULocation_t next;
    EXPECT_EQ(disassembler->GetDisassembly(&receiver, {0, 0x100}, next, 0, 2), nubix::VEPU_DISASSEMBLER_STATUS_OK);
    // Two instructions of 4 bytes each from 0x100 lead to 0x108. The receiver holds three mode
    // names and not six, since the second GetModeNames call had no receiver.
    EXPECT_EQ(next.address, 0x108u);
    EXPECT_EQ(receiver.texts, (std::vector<std::string>{"mode0", "mode1", "mode2", "nop 0", "nop 1"}));
    // Sets a type without a known name. The log must then show the number in a message, and the
    // line break that ends the message appears as the four characters \x0a.
    target_.disassembler.type = 7;
    disassembler->GetType();
    target_.disassembler.instructionType = 2;
    uint32_t type = 0;
    // The same treatment for a value returned through a pointer; the call after it passes a null
    // pointer, which is logged as NULL.
    disassembler->GetInstructionType({0, 0}, &type);
    disassembler->GetInstructionType({0, 0}, nullptr);
    const std::string file = logger->logFileName();
    logger.reset();

    const std::string log = readFile(file);
    ASSERT_TRUE(xmllintAccepts(file)) << log;
    // Switching GetDisassembly off hides that call alone. The ReceiveDisassembly callbacks made
    // during it are still logged, as the last check shows.
    EXPECT_EQ(log.find("VEPUDisassembler.GetDisassembly"), std::string::npos);
    EXPECT_NE(log.find("<return>Invalid disassembler type: 0x7\\x0a</return>"), std::string::npos);
    EXPECT_NE(log.find("<insn_type_out_>Invalid disassembler instruction type: 0x2</insn_type_out_>"),
              std::string::npos);
    EXPECT_NE(log.find("<insn_type_out_>NULL</insn_type_out_>"), std::string::npos);
    // The two VEPUGetDisassembler calls took numbers 1 and 2. Call 3 is shown up to the point
    // where the target calls back, then come callbacks 4 to 6, and then call 3 appears again under
    // its own number with its results.
    EXPECT_TRUE(containsInOrder(listElements(file),
                                {
                                    "3 VEPUDisassembler.GetModeNames",
                                    "4 VEPUDisassemblerCB.ReceiveModeName",
                                    "- modename_out_ mode0",
                                    "6 VEPUDisassemblerCB.ReceiveModeName",
                                    "3 VEPUDisassembler.GetModeNames",
                                    "- callback_out_ 0x" + std::string(1, '0'),
                                }) ||
                containsInOrder(
                    listElements(file),
                    {"3 VEPUDisassembler.GetModeNames", "4 VEPUDisassemblerCB.ReceiveModeName", "- modename_out_ mode0",
                     "6 VEPUDisassemblerCB.ReceiveModeName", "3 VEPUDisassembler.GetModeNames"}));
    EXPECT_TRUE(
        containsInOrder(listElements(file), {"8 VEPUDisassemblerCB.ReceiveDisassembly", "- opcodes_out_ 13000000",
                                             "- disassembly_out_ nop 0", "9 VEPUDisassemblerCB.ReceiveDisassembly"}));
}

// The exception has to reach the caller unchanged, and the call's element must still be closed
// with a return time, or every later call would end up in a broken document.
TEST_F(LoggerTest, ExceptionThroughATargetClosesTheCallElement) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    auto logger = makeLogger();
    target_.whileStopping = [] { throw std::runtime_error("model failed"); };
    EXPECT_THROW(logger->VEPUExecStop(), std::runtime_error);
    // The hook would throw again otherwise; the second stop has to succeed to show that the logger
    // is still usable.
    target_.whileStopping = nullptr;
    logger->VEPUExecStop();
    const std::string file = logger->logFileName();
    logger.reset();
    ASSERT_TRUE(xmllintAccepts(file)) << readFile(file);
    EXPECT_TRUE(containsInOrder(listElements(file), {"1 VEPUExecStop", "- return_time", "2 VEPUExecStop",
                                                     "- return_time", "- return VEPU_STATUS_OK"}));
    // Call 1 must not have a return value. The first VEPU_STATUS_OK after it belongs to call 2,
    // and no "2 VEPUExecStop" follows that one, so the search must fail.
    EXPECT_FALSE(containsInOrder(listElements(file), {"1 VEPUExecStop", "- return VEPU_STATUS_OK", "2 VEPUExecStop"}));
}

TEST_F(LoggerTest, OverlappingCallsFromThreadsGetOneReturnTimeEach) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    auto logger = makeLogger();
    RecordingCallback client;
    logger->VEPUXfaceAddCallback(&client, nullptr);
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCallsPerThread; ++i) {
                logger->VEPUGetPC();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The target calls back on a thread of its own while a debugger thread runs it.
    target_.whileRunning = [&] { std::thread([&] { target_.callbacks.front()->refresh(1); }).join(); };
    logger->VEPUExecContinue();
    const std::string file = logger->logFileName();
    logger.reset();

    ASSERT_TRUE(xmllintAccepts(file));
    std::map<std::string, int> returnTimes;
    std::string call;
    for (const auto& line : listElements(file)) {
        if (line[0] != '-') {
            call = line.substr(0, line.find(' '));
        } else if (line.rfind("- return_time ", 0) == 0) {
            // A call interrupted by a callback repeats its number before its results, so the last
            // number seen is the right owner of the return time.
            ++returnTimes[call];
        }
    }
    // The threads make 4 times 100 calls. The other four are VEPUXfaceAddCallback,
    // VEPUExecContinue and the two callbacks during it, modeChange and refresh.
    EXPECT_EQ(returnTimes.size(), static_cast<size_t>(kThreads * kCallsPerThread + 4));
    for (const auto& [number, count] : returnTimes) {
        EXPECT_EQ(count, 1) << "call " << number;
    }
}

// The scenarios run in a child process, in the test's directory, and leave their logs there.
DOV_SCENARIO(KilledBetweenCalls) {
    FakeTarget target;
    VEPULogger logger(&target, "VEPUlog-between", "");
    logger.VEPUExecStop();
    logger.VEPUGetPC();
    // No destructor runs after this, so the log stays as the last completed call left it.
    dovtest::killThisProcess();
}

DOV_SCENARIO(KilledInsideACall) {
    FakeTarget target;
    VEPULogger logger(&target, "VEPUlog-inside", "");
    logger.VEPUGetPC();
    // VEPUGetPC is call 1 and is complete; the process ends while call 2 is with the target.
    target.whileStopping = [] { dovtest::killThisProcess(); };
    logger.VEPUExecStop();
}

// The process exits from inside a forwarded call; its static destructors destroy the logger, which finishes the log
// around the open call.
DOV_SCENARIO(ExitsInsideACall) {
    // std::exit destroys static objects but not automatic ones, so the logger has to be static for
    // its destructor to run. The target comes first because statics are destroyed in reverse
    // order, which keeps it alive as long as the logger.
    static FakeTarget target;
    static VEPULogger logger(&target, "VEPUlog-exiting", "");
    logger.VEPUGetPC();
    target.whileStopping = [] { std::exit(3); };
    logger.VEPUExecStop();
}

// The log that the child's logger of that name wrote.
std::string logOfChild(const std::string& name, const dovtest::ChildResult& child) {
    // The parent cannot ask the child's logger for its file name, so it rebuilds the name from the
    // child's process id. This holds as long as a scenario makes one logger per name, since a
    // second would get a suffix.
    return name + "-" + std::to_string(child.processId) + ".xml";
}

TEST_F(LoggerTest, LogOfAKilledProcessIsReadable) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    const dovtest::ChildResult between = dovtest::runScenario("KilledBetweenCalls");
    EXPECT_TRUE(between.killed()) << between.exitCode << "\n" << between.out << between.err;
    const std::string betweenLog = logOfChild("VEPUlog-between", between);
    ASSERT_TRUE(std::filesystem::exists(betweenLog)) << between.out << between.err;
    // Killed between calls, the log is already well-formed without any repair.
    EXPECT_TRUE(xmllintAccepts(betweenLog)) << readFile(betweenLog);

    const dovtest::ChildResult inside = dovtest::runScenario("KilledInsideACall");
    EXPECT_TRUE(inside.killed()) << inside.exitCode << "\n" << inside.out << inside.err;
    const std::string insideLog = logOfChild("VEPUlog-inside", inside);
    ASSERT_TRUE(std::filesystem::exists(insideLog)) << inside.out << inside.err;
    const std::string log = readFile(insideLog);
    // Killed inside a call, the log lacks the root's end tag. The element of the open call was
    // closed on disk before the call was forwarded, so adding that one tag must be enough.
    EXPECT_FALSE(xmllintAccepts(insideLog));
    EXPECT_NE(log.rfind("    </VEPUExecStop>\n"), std::string::npos) << log;
    writeFile("closed.xml", withRootClosed(log));
    EXPECT_TRUE(xmllintAccepts("closed.xml")) << readFile("closed.xml");
}

TEST_F(LoggerTest, ExitInsideACallLeavesACompleteLogNamingThatCall) {
    DOV_SKIP_WITHOUT_HOST_TOOLS();
    const dovtest::ChildResult child = dovtest::runScenario("ExitsInsideACall");
    // Exit code 3 comes from the hook, so the process did end inside the forwarded call.
    EXPECT_EQ(child.exitCode, 3) << child.out << child.err;
    const std::string file = logOfChild("VEPUlog-exiting", child);
    ASSERT_TRUE(std::filesystem::exists(file)) << child.out << child.err;
    EXPECT_TRUE(xmllintAccepts(file)) << readFile(file);
    const std::string log = readFile(file);
    const size_t stop = log.find("<VEPUExecStop call_num=\"2\"");
    ASSERT_NE(stop, std::string::npos) << log;
    const size_t end = log.find("    </VEPUExecStop>\n", stop);
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_EQ(log.find("return_time", stop), std::string::npos) << "the call never returned";
    // 20 is the length of the searched end tag line: 4 blanks, 15 characters of tag and the line
    // break. Only the root's end tag may follow it.
    EXPECT_EQ(log.substr(end + 20), "</VEPUlog-exiting-" + std::to_string(child.processId) + ">\n");
}

}  // namespace
}  // namespace logger_test
