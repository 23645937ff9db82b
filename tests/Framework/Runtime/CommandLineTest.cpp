/*
 * Checks how a word list becomes a command-line outcome: an error with its exact text, a help
 * request, or a set of requests for the later configuration. Most tests go through one helper,
 * which builds an argv, takes the option table from buildOptionList and hands both to
 * readCommandLine; a second helper also expects acceptance. Requests that must keep their order
 * sit in one list of variants, from which a template picks those of one type. The tests near the
 * end call the help printer and the program name lookup directly.
 */
#include "Framework/Runtime/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/util/GetOpt.h"

namespace dov::runtime {
namespace {

// Reads a command line whose first word is the program path "/opt/sim/host".
CommandLineOutcome read(std::vector<std::string> words, bool withSubsystems = true) {
    // The insertion has to come before the pointers are taken: it moves the strings, and a short
    // string may keep its characters inside the object, so earlier pointers would dangle.
    words.insert(words.begin(), "/opt/sim/host");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // The null ends the array as in main's argv, and the count passed below is words.size(), which
    // leaves it out.
    argv.push_back(nullptr);
    std::vector<JqGetOpt_option> options = buildOptionList(withSubsystems);
    // A new flag for each call keeps one read's warning from silencing the next; the trace plugin
    // test needs the flag to last and so calls readCommandLine itself.
    bool warned = false;
    return readCommandLine(static_cast<int>(words.size()), argv.data(), options.data(), warned);
}

// The expectation does not stop the test: on a refusal the reader's message is printed and the
// requests are returned as they stand.
CommandLineRequests accepted(std::vector<std::string> words) {
    CommandLineOutcome outcome = read(std::move(words));
    EXPECT_EQ(outcome.kind, CommandLineOutcome::Kind::Configure) << outcome.errorText;
    return outcome.requests;
}

// get_if yields null for a variant holding another type, so those entries are skipped. The copies
// keep the list's order, which makes an index count within one kind: the start PC at position 3 of
// the full list is at 0 here.
template <class T>
std::vector<T> immediateOf(const CommandLineRequests& requests) {
    std::vector<T> found;
    for (const ImmediateRequest& request : requests.immediate) {
        if (const T* typed = std::get_if<T>(&request)) {
            found.push_back(*typed);
        }
    }
    return found;
}

TEST(CommandLine, RefusesMalformedArgumentsWithTheirOwnMessage) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Short options are reported under their long names, -T as --timelimit. Several values lie
    // just past a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32, and 65536 is one above
    // the highest port. 09 fails because the leading zero means octal, which has no digit 9. In
    // the row with two --data options the first is valid, so one bad option refuses the whole
    // line. Where the faulty text is empty, the message still ends in a space before the newline.
    const std::vector<Case> cases = {
        {{"--cpulimit", "ten"}, "host: --cpulimit: invalid value.\n"},
        {{"--cpulimit", ""}, "host: --cpulimit: invalid value.\n"},
        {{"-T", "nan"}, "host: --timelimit: invalid value.\n"},
        {{"--simlimit", "1.5s"}, "host: --simlimit: invalid value.\n"},
        {{"--cyclelimit", "-1"}, "host: --cyclelimit: invalid value.\n"},
        {{"--cyclelimit", "18446744073709551616"}, "host: --cyclelimit: invalid value.\n"},
        {{"--cyclelimit", "0x10"}, "host: --cyclelimit: invalid value.\n"},
        {{"-C", "core.param"}, "host: --parameter: error in parameter specification, format is: INST.PARAM=VALUE.\n"},
        {{"-b", "core=@0x100"}, "host: --break: no memspace specified \n"},
        {{"-b", "x:0x100"}, "host: --break: invalid thread ID x\n"},
        {{"-b", "4294967296:0x100"}, "host: --break: invalid thread ID 4294967296\n"},
        {{"-b", ":0x100"}, "host: --break: invalid thread ID \n"},
        {{"-b", "core="}, "host: --break: invalid address value \n"},
        {{"-b", "0x1g"}, "host: --break: invalid address value 0x1g\n"},
        {{"--start", "core=09"}, "host: --start: invalid address value 09\n"},
        {{"--dump", "f.bin"}, "host: --dump: no address and size is given\n"},
        {{"--dump", "f.bin@ram:"}, "host: --dump: no address value is given\n"},
        {{"--dump", "f.bin@0x0"}, "host: --dump: no size value is given\n"},
        {{"--dump", "f.bin@0xz,4"}, "host: --dump: invalid address value 0xz\n"},
        {{"--dump", "f.bin@0x0,"}, "host: --dump: invalid size value \n"},
        {{"--data", "f.bin@0x10", "--data", "g.bin"}, "host: --data: no address value is given.\n"},
        {{"--data", "f.bin@ram:"}, "host: --data: no address value is given.\n"},
        {{"--kova-port-range", "100"}, "host: --kova-port-range: invalid format. Range should be MIN:MAX\n"},
        {{"--kova-port-range", "70000:70010"}, "host: --kova-port-range: invalid MIN value.\n"},
        {{"--kova-port-range", ":10"}, "host: --kova-port-range: invalid MIN value.\n"},
        {{"--kova-port-range", "10:65536"}, "host: --kova-port-range: invalid MAX value.\n"},
        {{"--kova-port", "70000"}, "host: --kova-port: invalid value.\n"},
        {{"--kova-port", ""}, "host: --kova-port: invalid value.\n"},
        {{"--cpi-file", "a.cpi;x=/lib/evil.so"}, "host: --cpi-file: invalid value.\n"},
        {{"--cpi-file", "a|b.cpi"}, "host: --cpi-file: invalid value.\n"},
        {{"--cpi-file", "/no/such/rates.cpi"}, "host: --cpi-file: file /no/such/rates.cpi does not exist\n"},
        {{"-f", "/no/such/params.cfg"}, "host: --config-file: file /no/such/params.cfg does not exist\n"},
        {{"--fast-ram", "/no/such/fastram.cfg"}, "host: --fast-ram: file /no/such/fastram.cfg does not exist\n"},
    };
    // Each row needs at least two words, since the failure text prints words[0] and words[1].
    for (const Case& c : cases) {
        CommandLineOutcome outcome = read(c.words);
        EXPECT_EQ(outcome.kind, CommandLineOutcome::Kind::Error) << c.words[0] << " " << c.words[1];
        EXPECT_EQ(outcome.errorText, c.message) << c.words[0] << " " << c.words[1];
        // A bad value does not ask to keep the console, unlike an option that the parser itself
        // rejects.
        EXPECT_FALSE(outcome.keepConsole);
    }
}

TEST(CommandLine, UnknownOptionsAndSubsystemRowsWithoutSubsystemPointToTheHelp) {
    // The first element spells out its type because the bare braces after it give the compiler
    // nothing to deduce from. The three fail differently: an unknown name, a known option without
    // its value, and an option whose row is left out of the table.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--no-such-option"}, {"--cpulimit"}, {"-I"}}) {
        // The parser writes its own complaint to standard error, while the outcome carries just
        // the hint, so the capture has to enclose the read.
        testing::internal::CaptureStderr();
        CommandLineOutcome outcome = read(words, false);
        std::string parserMessage = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.kind, CommandLineOutcome::Kind::Error) << words[0];
        EXPECT_EQ(outcome.errorText, "Try 'host --help' for more information.\n");
        EXPECT_TRUE(outcome.keepConsole);
        EXPECT_FALSE(parserMessage.empty());
    }
    // The same -I is accepted once the table has the subsystem rows, so the refusal above came
    // from the table.
    EXPECT_TRUE(accepted({"-I", "--kova-server"}).kovaServer);
}

TEST(CommandLine, HelpStopsReadingAtOnce) {
    // The bad --cpulimit value stands after -h; had reading gone on, the outcome would be Error
    // and not Help.
    CommandLineOutcome help = read({"--start", "0x10", "-h", "--cpulimit", "bad"});
    EXPECT_EQ(help.kind, CommandLineOutcome::Kind::Help);
    EXPECT_FALSE(help.expertHelp);
    CommandLineOutcome expert = read({"--hhelp"});
    EXPECT_EQ(expert.kind, CommandLineOutcome::Kind::Help);
    EXPECT_TRUE(expert.expertHelp);
    // The parser starts afresh after an early stop.
    EXPECT_EQ(accepted({"--cyclelimit", "7"}).cycleLimit, 7u);
}

TEST(CommandLine, NumbersEqualTheirTexts) {
    // -1 is taken as the value of --simlimit although it starts with a dash, whereas --cyclelimit
    // refuses it. 18446744073709551615 is 2^64 - 1, the largest count that fits. The doubles can
    // be compared exactly because 20, 25 and -1 have exact binary forms.
    CommandLineRequests requests =
        accepted({"--cpulimit", "20", "-T", "2.5e1", "--simlimit", "-1", "--cyclelimit", "18446744073709551615",
                  "--kova-port-range", "0:65535", "--kova-port", "4464"});
    EXPECT_EQ(requests.cpuLimit, 20.0);
    EXPECT_EQ(requests.timeLimit, 25.0);
    EXPECT_EQ(requests.simLimit, -1.0);
    EXPECT_EQ(requests.cycleLimit, UINT64_MAX);
    std::vector<KovaPortRangeRequest> ranges = immediateOf<KovaPortRangeRequest>(requests);
    // A single --kova-port becomes a range with equal ends, so 4464 arrives as 4464 to 4464 behind
    // the explicit range. The assertion stops the test before a short list is indexed.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].minimum, 0);
    EXPECT_EQ(ranges[0].maximum, 65535);
    EXPECT_EQ(ranges[1].minimum, 4464);
    EXPECT_EQ(ranges[1].maximum, 4464);
}

TEST(CommandLine, BreakpointsStartPcsAndDumpsKeepTheirOrderAndParts) {
    // The separators differ by option: a breakpoint puts the thread before a colon and the memory
    // space before an at sign, while a dump puts the file before the at sign and the space before
    // the colon. So core=3:ram@010 is instance core, thread 3, space ram and octal 010, which is
    // 8.
    CommandLineRequests requests =
        accepted({"-b", "2:0x100", "-a", "core=x.elf", "-b", "core=0x100", "-b", "core=3:ram@010", "--start",
                  "cpu=0x8000", "--dump", "f.bin@ram:0x0,0x100", "--dump", "core=g.bin@16,4096"});
    std::vector<BreakpointRequest> breaks = immediateOf<BreakpointRequest>(requests);
    ASSERT_EQ(breaks.size(), 3u);
    EXPECT_EQ(breaks[0].instance, "");
    EXPECT_TRUE(breaks[0].hasThreadId);
    EXPECT_EQ(breaks[0].threadId, 2u);
    EXPECT_EQ(breaks[0].address, 0x100u);
    EXPECT_EQ(breaks[1].instance, "core");
    // A missing thread is told by this flag and not by a special thread number.
    EXPECT_FALSE(breaks[1].hasThreadId);
    EXPECT_EQ(breaks[1].memorySpace, "");
    EXPECT_EQ(breaks[2].threadId, 3u);
    EXPECT_EQ(breaks[2].memorySpace, "ram");
    EXPECT_EQ(breaks[2].address, 8u);

    std::vector<StartPcRequest> starts = immediateOf<StartPcRequest>(requests);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].instance, "cpu");
    EXPECT_EQ(starts[0].address, 0x8000u);

    std::vector<DumpRequest> dumps = immediateOf<DumpRequest>(requests);
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_EQ(dumps[0].instance, "");
    EXPECT_EQ(dumps[0].file, "f.bin");
    EXPECT_EQ(dumps[0].memorySpace, "ram");
    EXPECT_EQ(dumps[0].address, 0u);
    EXPECT_EQ(dumps[0].size, 0x100u);
    EXPECT_EQ(dumps[1].instance, "core");
    EXPECT_EQ(dumps[1].address, 16u);
    EXPECT_EQ(dumps[1].size, 4096u);

    // The immediate requests stay in command-line order across kinds.
    ASSERT_EQ(requests.immediate.size(), 6u);
    // The -a option is kept off this list, so positions 0 to 2 are the breakpoints, 3 is the start
    // PC, and 4 and 5 are the dumps.
    EXPECT_TRUE(std::holds_alternative<StartPcRequest>(requests.immediate[3]));
}

TEST(CommandLine, ApplicationsDataAndParametersGoOnTheirLists) {
    CommandLineRequests requests = accepted({"-a",     "*=x.elf",         "-a",      "*.*=y.elf",
                                             "-a",     "cpu*=z.elf",      "-a",      "w.elf",
                                             "--data", "d.bin@0x10",      "--data",  "*=e.bin@ram:0x20",
                                             "--data", "core=f.bin@0x30", "-C",      "core.name=\"quoted value\"",
                                             "-C",     "core.x='a'",      "-C",      "core.y=\"",
                                             "-C",     "core.z=a=b",      "app.elf", "extra.elf"});
    // The instances * and *.* mean the same as no instance, so those files join w.elf here in
    // command-line order. A partial pattern such as cpu* stays with its file as an instance entry.
    EXPECT_EQ(requests.allApplications, (std::vector<std::string>{"x.elf", "y.elf", "w.elf"}));
    ASSERT_EQ(requests.instanceApplications.size(), 1u);
    EXPECT_EQ(requests.instanceApplications[0].instance, "cpu*");
    EXPECT_EQ(requests.instanceApplications[0].file, "z.elf");
    EXPECT_TRUE(requests.hasApplicationOption);
    EXPECT_EQ(requests.plainArguments, (std::vector<std::string>{"app.elf", "extra.elf"}));

    ASSERT_EQ(requests.allData.size(), 2u);
    EXPECT_EQ(requests.allData[0].file, "d.bin");
    // The location stays text, with any memory space still in front of the address.
    EXPECT_EQ(requests.allData[0].location, "0x10");
    EXPECT_EQ(requests.allData[1].location, "ram:0x20");
    ASSERT_EQ(requests.instanceData.size(), 1u);
    EXPECT_EQ(requests.instanceData[0].instance, "core");

    // A matching pair of quotes is stripped, but a lone quote has no partner and stays. The name
    // ends at the first equals sign, so core.z=a=b leaves a=b as the value.
    ASSERT_EQ(requests.parameters.size(), 4u);
    EXPECT_EQ(requests.parameters[0].value, "quoted value");
    EXPECT_EQ(requests.parameters[1].value, "a");
    EXPECT_EQ(requests.parameters[2].value, "\"");
    EXPECT_EQ(requests.parameters[3].name, "core.z");
    EXPECT_EQ(requests.parameters[3].value, "a=b");
}

TEST(CommandLine, SwitchesAndEnvironmentRequests) {
    CommandLineRequests requests = accepted({"-ii", "-i", "-A", "--check-regs", "--list-set-params", "-",
                                             "--list-set-params", "log.txt", "-q", "-K", "-Ofast", "-X20,600"});
    // Every i counts, also within one word: -ii and -i add up to 3.
    EXPECT_EQ(requests.kovaLogLevel, 3);
    // No -I is on this line, so the server request must follow from another option.
    EXPECT_TRUE(requests.kovaServer);
    EXPECT_TRUE(requests.listRegs);
    EXPECT_TRUE(requests.checkRegs);
    std::vector<SetEnvironmentRequest> settings = immediateOf<SetEnvironmentRequest>(requests);
    // A dash as the --list-set-params value adds one setting, and a file name adds two, the switch
    // and the file. With the remote connection setting in front that makes 1 + 1 + 2 = 4.
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings[0].name, "KOVA_ALLOW_REMOTE_CONNECTION");
    EXPECT_EQ(settings[1].name, "KORRIN_LOGPARAMS");
    EXPECT_EQ(settings[2].name, "KORRIN_LOGPARAMS");
    EXPECT_EQ(settings[3].name, "KORRIN_LOGPARAMS_FILE");
    EXPECT_EQ(settings[3].value, "log.txt");
    EXPECT_EQ(immediateOf<QuietRequest>(requests).size(), 1u);
    EXPECT_EQ(immediateOf<KeepConsoleRequest>(requests).size(), 1u);
    // at(0) throws on an empty list, which fails the test, where plain indexing would be
    // undefined.
    EXPECT_EQ(immediateOf<OptLevelRequest>(requests).at(0).value, "fast");
    EXPECT_EQ(immediateOf<CodeCacheRequest>(requests).at(0).value, "20,600");
}

TEST(CommandLine, TracePluginWarnsOncePerProcess) {
    std::vector<JqGetOpt_option> options = buildOptionList(false);
    // Declared outside the loop so that it outlives a read: round 0 gives one warning for two
    // plugins, and round 1 gives none. The plugins are still recorded in both rounds.
    bool warned = false;
    for (int round = 0; round < 2; ++round) {
        std::string program = "host", option = "--trace-plugin", file = "t.so";
        char* argv[] = {program.data(), option.data(), file.data(), option.data(), file.data(), nullptr};
        CommandLineOutcome outcome = readCommandLine(5, argv, options.data(), warned);
        EXPECT_EQ(outcome.requests.plugins.size(), 2u);
        EXPECT_EQ(immediateOf<WarningRequest>(outcome.requests).size(), round == 0 ? 1u : 0u);
    }
}

TEST(CommandLine, HelpListsRowsByContextAndKind) {
    auto helpOf = [](bool withSubsystems, bool expert) {
        std::vector<JqGetOpt_option> options = buildOptionList(withSubsystems);
        testing::internal::CaptureStdout();
        printHelp("host", options.data(), helpTrailer("Trailer text", true), expert);
        return testing::internal::GetCapturedStdout();
    };
    std::string plain = helpOf(false, false);
    // Searching backwards from position 0 can match at the very start alone, so this tests a
    // prefix.
    EXPECT_EQ(plain.rfind("Usage: host [OPTION]... [APPLICATION]...\n\n", 0), 0u) << plain;
    EXPECT_NE(plain.find("-L, --vepu-log"), std::string::npos);
    EXPECT_NE(plain.find("    --cpulimit N"), std::string::npos);
    EXPECT_EQ(plain.find("-I, --kova-server"), std::string::npos);
    // This text is also the beginning of --data FILE@ADDRESS, so its absence rules out the longer
    // form too.
    EXPECT_EQ(plain.find("--data FILE"), std::string::npos);
    EXPECT_EQ(plain.find("--hhelp"), std::string::npos);
    EXPECT_EQ(plain.find("\x01"), std::string::npos);
    const std::string tail = "Trailer text\n\nTo stop running simulation press Ctrl+C\n\n";
    // Comparing the end, and not searching, proves that nothing is printed after the trailer.
    EXPECT_EQ(plain.substr(plain.size() - tail.size()), tail);

    std::string full = helpOf(true, true);
    size_t kovaServer = full.find("-I, --kova-server");
    // A row missing on the left gives npos, the largest size_t, so the comparison then fails as
    // well.
    EXPECT_LT(full.find("-S, --vepu-server"), kovaServer);
    EXPECT_LT(kovaServer, full.find("    --cpulimit N"));
    EXPECT_NE(full.find("-O, --opt-level N"), std::string::npos);
    EXPECT_LT(full.find("--kova-port PORT"), full.find("--data FILE@ADDRESS"));
    EXPECT_NE(full.find("    --cpi-file FILE"), std::string::npos);
    EXPECT_EQ(full.find("@Set"), std::string::npos);
}

TEST(CommandLine, ProgramNameIsTheLastPathComponent) {
    std::string path = "/opt/sim/host", bare = "host";
    char* withPath[] = {path.data(), nullptr};
    char* withoutPath[] = {bare.data(), nullptr};
    EXPECT_EQ(programNameOf(1, withPath), "host");
    EXPECT_EQ(programNameOf(1, withoutPath), "host");
    // With a count of 0 the array is not consulted, although it holds a path, and a fixed name is
    // returned.
    EXPECT_EQ(programNameOf(0, withPath), "dov_parse_and_configure()");
}

}  // namespace
}  // namespace dov::runtime
