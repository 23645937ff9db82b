/*
 * Checks a logger by comparing what it writes to standard output, and its message summaries, with
 * exact text or patterns. Requests are built with the regular message writer and handed over as
 * words. The low flag values choose how much of a message is traced, from a one-line summary to a
 * full dump, while other flags add prefixes, shorten text or append raw words. Most cases change
 * the flags on one logger, so the order of the lines within a test matters.
 */
#include <gtest/gtest.h>

#include <regex>

#include "kova/codec/KovaError.h"
#include "kova/codec/KovaLogger.h"
#include "kova/codec/KovaMessage.h"

namespace kova::r0main {
namespace {

using W = std::vector<uint64_t>;

// The function passed in must not throw: the capture would then stay open. The test for damaged
// words, which expects an exception, therefore handles the capture itself.
template <class F>
std::string captured(F&& f) {
    ::testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// An id of 0 leaves the message a notification, and an empty argument adds no member. The inner
// scope completes the message before its words are read.
W request(const char* method, uint64_t target, uint64_t id, const std::string& argument = "") {
    KovaU64JsonWriter writer;
    {
        KovaRequestWriter r(writer, method, target);
        if (!argument.empty()) {
            r.params().member(KovaU64JsonStringConstant("text")).putString(argument);
        }
        if (id != 0) {
            r.setRequestId(id);
        }
    }
    return writer.words();
}

TEST(KovaLogger, DiagnosticLinesAndPrefixes) {
    KovaLogger logger("X");
    EXPECT_EQ(captured([&] { logger.info("%s\n", "hello"); }), "X:Info:hello\n");
    EXPECT_EQ(captured([&] { logger.warning("%d%%\n", 5); }), "X:Warning:5%\n");
    logger.setFlags(kova_log::kTimeOfDay | kova_log::kDeltaTime);
    const std::string lines = captured([&] {
        logger.error("a\n");
        logger.error("b\n");
    });
    // The time has three digits of seconds and six of fraction, and the time since the previous
    // line follows, padded with spaces. The values vary from run to run, so only their shape is
    // checked.
    EXPECT_TRUE(std::regex_match(lines, std::regex(R"(X:\d{3}\.\d{6}: *\d+:Error:a\nX:\d{3}\.\d{6}: *\d+:Error:b\n)")))
        << lines;
    logger.setFlags(kova_log::kProcessId | kova_log::kThreadId);
    EXPECT_TRUE(std::regex_match(captured([&] { logger.info("x\n"); }), std::regex(R"(X:pid=\d+:tid=\d+:Info:x\n)")));
    logger.setFlags(0);
    const std::string longText(9000, 'z');
    // Formatted text is cut after 8191 characters. The prefix is not counted in that limit.
    EXPECT_EQ(captured([&] { logger.info("%s", longText.c_str()); }), "X:Info:" + longText.substr(0, 8191));
}

TEST(KovaLogger, LevelRule) {
    // The level in the lowest digit only rises: 2 combined with 1 stays 2. Flags above it are
    // merged, so 0x13 with 0x20 gives 0x33. Bit 0x10000 replaces the old setting instead, so 0x33
    // with 0x10001 gives 0x1, without the bit itself.
    EXPECT_EQ(applyKovaLogLevel(0x2, 0x1), 0x2u);
    EXPECT_EQ(applyKovaLogLevel(0x1, 0x3), 0x3u);
    EXPECT_EQ(applyKovaLogLevel(0x13, 0x20), 0x33u);
    EXPECT_EQ(applyKovaLogLevel(0x33, 0x10001), 0x1u);
}

TEST(KovaLogger, MessageSummaries) {
    KovaLogger logger("L");
    logger.setFlags(1);
    EXPECT_EQ(logger.instanceName(0), "framework.GlobalInstance");
    EXPECT_EQ(logger.instanceName(7), "instance.7");
    logger.setInstanceNameCallback([](uint64_t id) { return id == 5 ? std::string("component.cpu0") : std::string(); });
    // An empty name from the callback means that it does not know the instance, and the numbered
    // default is used.
    EXPECT_EQ(logger.instanceName(7), "instance.7");

    const W read = request("memory_read", 5, 0x200000011);
    // The id 0x200000011 is shown in two parts: its upper half 2 names the sender, and its lower
    // half 0x11 is the request number 17. In the next request the upper half is 0, so no sender
    // appears before the arrow.
    EXPECT_EQ(captured([&] { logger.logMessage(read.data()); }),
              "L:REQ:17: instance.2 -> component.cpu0 memory_read(instId:5)\n");
    const W registration = request("instanceRegistry_registerInstance", 0, 3);
    EXPECT_EQ(logger.summarize(registration.data()),
              "REQ:3: -> framework.GlobalInstance instanceRegistry_registerInstance(instId:0)");
    const W notification = request("x", 5, 0);
    EXPECT_EQ(logger.summarize(notification.data()), "NOT: -> component.cpu0 x(instId:5)");

    KovaU64JsonWriter writer;
    writeErrorResponse(writer, 0x500000011, -176, "bad");
    // In a response the upper half of the id, here 5, names the instance that receives the answer.
    // The code -176 also appears as its 32-bit pattern 0xffffff50.
    EXPECT_EQ(logger.summarize(writer.data()),
              "RES:17: component.cpu0 <- error.code=E_u64json_encoding_error (0xffffff50), error.message=bad");
    EXPECT_EQ(logger.summarize(nullptr), "(null message)");

    logger.setFlags(1 | kova_log::kShorten);
    const W big = request("m", 5, 1, std::string(300, 'a'));
    const std::string summary = logger.summarize(big.data());
    const std::string params = summary.substr(summary.find('(') + 1);
    EXPECT_EQ(params.size(), 253u + 3 + 1);  // 253 characters, "...", and the closing parenthesis
    EXPECT_EQ(params.substr(250), "aaa...)");
}

TEST(KovaLogger, TraceLevelsAndDamage) {
    KovaLogger logger("T");
    const W words = request("m", 0, 1);
    logger.setFlags(4 | kova_log::kWordDump);
    const std::string dump = captured([&] { logger.logMessage(words.data()); });
    // rfind with position 0 can match only at the start, so this tests a prefix. The eight words
    // are header, id, target, method, and four for params with its one member.
    EXPECT_EQ(dump.rfind("T:U64JSON: size=8, data=0xe020000000000008", 0), 0u) << dump;
    logger.setFlags(2);
    EXPECT_EQ(captured([&] { logger.logMessage(words.data()); }),
              "T:{jsonrpc:\"2.0\", id:1, method:\"m\", params:{instId:0}}\n");
    logger.setFlags(3);
    EXPECT_EQ(captured([&] { logger.logMessage(words.data()); }).rfind("T:KovaMessage: {\n", 0), 0u);

    // A method name that runs past the message ends the trace before anything is written.
    W damaged = words;
    // Word 3 is the start of the method. The new value claims a string far longer than the rest of
    // the message.
    damaged[3] = 0x4000000000000040;
    logger.setFlags(1);
    bool threw = false;
    ::testing::internal::CaptureStdout();
    try {
        logger.logMessage(damaged.data(), damaged.size());
    } catch (const KovaErrorU64JsonEncodingError& error) {
        threw = error.getMessage() == "Out of data.";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(threw);
}

}  // namespace
}  // namespace kova::r0main
